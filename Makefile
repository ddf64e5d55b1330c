# Front end for the CMake build: `make demo` cuts the bundled example, `make test` runs the suite.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test clean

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

clean:
	rm -rf $(BUILD)
