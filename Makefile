# Front end for the CMake build: `make demo` cuts the bundled example, `make test` runs the suite.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test sanitize fuzz lint clean

all: build

deps:
	sh tools/install_deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Cuts a copy of examples/demo.mp3 in $(BUILD)/demo, so the pieces land beside it, not in the tree.
demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp examples/demo.mp3 $(BUILD)/demo/
	cd $(BUILD)/demo && ../korvane demo.mp3 >stdout.txt 2>stderr.txt; status=$$?; \
	  iconv -f cp866 -t utf-8 stdout.txt stderr.txt | tr -d '\r'; rm -f stdout.txt stderr.txt; \
	  ls -l; exit $$status

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

# Both fuzz targets, built with clang, libFuzzer and the sanitizers, for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	sh tools/install_deps.sh clang libclang-rt-dev
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON \
	  -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target decoder_fuzzer cut_fuzzer
	sh fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz

# clang-tidy's bug-prone checks and clang-format, over every source file.
SOURCES = $(wildcard driver/*.cpp pause/*.cpp decoder/*.cpp tests/*.cpp)
lint: build
	sh tools/install_deps.sh clang-tidy clang-format
	cmake -S . -B $(BUILD) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	clang-tidy --quiet -p $(BUILD) --warnings-as-errors='*' $(SOURCES)
	clang-format --dry-run --Werror $(SOURCES) $(wildcard driver/*.h pause/*.h decoder/*.h tests/*.h) \
	  $(wildcard fuzz/*.cpp)
