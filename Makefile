# Front end for the CMake build: `make demo` cuts the bundled example, `make test` runs the suite.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test sanitize fuzz lint clean install uninstall deb package-check lintian \
	windows-test i386-test trixie-test

all: build

# Quiet when nothing is missing.
deps:
	@sh tools/install_deps.sh

# The configuration and the build show one line; their output goes to $(BUILD_LOG), whose end a
# failure shows.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
BUILD_LOG = $(BUILD)/build.log
QUIET_BUILD = sh tools/quiet_build.sh $(BUILD_LOG) "$(CONFIGURE)"

build: deps
	@$(QUIET_BUILD) "cmake --build $(BUILD) -j $(JOBS)"

# Builds korvane and its decoder library only, no test program, and cuts a copy of
# examples/demo.mp3 in $(BUILD)/demo, so the pieces land beside it, not in the tree. The texts,
# caught in files as code page 866, are shown in UTF-8 with plain line ends.
demo: deps
	@$(QUIET_BUILD) "cmake --build $(BUILD) -j $(JOBS) --target korvane decoder"
	@rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp examples/demo.mp3 $(BUILD)/demo/
	@echo "$$ cd $(BUILD)/demo && ../korvane demo.mp3"
	@cd $(BUILD)/demo && ../korvane demo.mp3 >stdout.txt 2>stderr.txt; status=$$?; \
	  iconv -f cp866 -t utf-8 stdout.txt stderr.txt | tr -d '\r'; rm -f stdout.txt stderr.txt; \
	  echo "Exit status $$status; the pieces, beside demo.mp3:"; ls -l *.mp3; exit $$status

# The suite, then how many tests passed, were skipped and failed, and why each skip.
test: build
	@sh tools/run_tests.sh $(BUILD) $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	sh tools/run_tests.sh $(BUILD)-sanitize $(JOBS)

# The fuzz targets, built with clang, libFuzzer and the sanitizers, for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	sh tools/install_deps.sh clang libclang-rt-dev
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON \
	  -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target decoder_fuzzer cut_fuzzer parallel_fuzzer
	sh fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf --one-file-system $(BUILD) $(BUILD)-sanitize $(BUILD)-deb $(BUILD)-fuzz $(BUILD)-bench \
	  $(BUILD)-windows-x86_64 $(BUILD)-windows-i686 $(BUILD)-i386 $(I386_ROOT) \
	  $(BUILD)-trixie $(TRIXIE_ROOT)

# clang-tidy's bug-prone checks and clang-format, over every source file.
SOURCES = $(wildcard driver/*.cpp scan/*.cpp pause/*.cpp decoder/*.cpp tests/*.cpp)
lint: build
	sh tools/install_deps.sh clang-tidy clang-format
	cmake -S . -B $(BUILD) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	clang-tidy --quiet -p $(BUILD) --warnings-as-errors='*' $(SOURCES)
	clang-format --dry-run --Werror $(SOURCES) $(wildcard driver/*.h scan/*.h pause/*.h decoder/*.h tests/*.h) \
	  $(wildcard fuzz/*.cpp)

# Installs bin/korvane, lib/korvane/libdecoder.so and the manual page under $(PREFIX), below
# $(DESTDIR) when given; korvane finds the library through its RUNPATH, whatever the prefix.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes the files that the latest install from $(BUILD) put down, then the library's folder;
# give the same DESTDIR as to the install (the list holds the paths without it).
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "Nothing installed from $(BUILD)." >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -fv --
	sed -n 's|^\(.*\)/libdecoder[^/]*$$|$(DESTDIR)\1|p' $(BUILD)/install_manifest.txt | \
	  xargs -r -d '\n' rmdir --ignore-fail-on-non-empty --
	rm -f $(BUILD)/install_manifest.txt

# The Debian package $(BUILD)-deb/korvane_<version>-1_<arch>.deb, built with Debian's hardening
# flags; dpkg-dev's dpkg-shlibdeps finds its dependencies.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb: deps
	sh tools/install_deps.sh dpkg-dev
	cmake -S . -B $(BUILD)-deb -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build $(BUILD)-deb -j $(JOBS)
	rm -f $(BUILD)-deb/*.deb
	cd $(BUILD)-deb && cpack -G DEB

# The package's fields and files and its korvane run from a scratch root; then an install into
# a staging folder, whose korvane must start, and an uninstall, which must leave no file. That
# staging install must not cost an install made before it its list of files: one is made into
# $(INSTALLED) first and uninstalled last, which must leave no file either. The list of a real
# install from $(BUILD) is set aside meanwhile and put back.
STAGING = $(CURDIR)/$(BUILD)/staging
INSTALLED = $(CURDIR)/$(BUILD)/installed
MANIFEST = $(BUILD)/install_manifest.txt
package-check: deb
	sh tools/install_deps.sh groff-base
	sh tools/check_package.sh $(BUILD)-deb/korvane_*.deb
	rm -rf $(STAGING) $(INSTALLED) $(MANIFEST).kept
	test ! -f $(MANIFEST) || mv $(MANIFEST) $(MANIFEST).kept
	status=0; \
	  $(MAKE) -s install DESTDIR=$(INSTALLED) >/dev/null && \
	  $(MAKE) -s staging-check && \
	  $(MAKE) -s uninstall DESTDIR=$(INSTALLED) >/dev/null && \
	  test -z "$$(find $(INSTALLED) ! -type d)" && rm -rf $(INSTALLED) || status=1; \
	  rm -f $(MANIFEST); test ! -f $(MANIFEST).kept || mv $(MANIFEST).kept $(MANIFEST); exit $$status

# The install into $(STAGING) and its uninstall, keeping the list of the install before.
.PHONY: staging-check
staging-check:
	cp $(MANIFEST) $(MANIFEST).before
	$(MAKE) -s install DESTDIR=$(STAGING) >/dev/null
	$(STAGING)$(PREFIX)/bin/korvane >/dev/null 2>&1; test $$? -eq 2
	$(MAKE) -s uninstall DESTDIR=$(STAGING) >/dev/null
	test -z "$$(find $(STAGING) ! -type d)" && rm -rf $(STAGING)
	mv $(MANIFEST).before $(MANIFEST)

# Lintian's verdict on the package: no errors allowed.
lintian: deb
	sh tools/install_deps.sh lintian
	lintian --fail-on error $(BUILD)-deb/korvane_*.deb

# korvane.exe and decoder.dll for 64-bit and 32-bit Windows in $(BUILD)-windows-<arch>, cross-built
# with MinGW-w64 against a static libmpg123 that tools/build_mingw_mpg123.sh makes from Debian's
# source in $(MINGW_CACHE) (once). The 64-bit build's tests run under wine, whose prefix is kept
# there too; the 32-bit build's under the 32-bit wine of an i386 root, through qemu-user
# (tools/i386_root.sh, whose tarball is kept there as well).
# wine's first run starts its services with the caller's standard error, which ctest would then
# wait on: a lasting wine server and a first run, all detached, come before the tests. A new
# prefix is waited for until its server has ended and written it whole (its registry, with the
# PATH that finds chcp): a server killed before that leaves a prefix without it.
MINGW_CACHE ?= $(HOME)/.cache/korvane-mingw
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 dpkg-dev
I386_PACKAGES = debootstrap zstd
I386_ROOT = $(BUILD)-i386-root
I386_RUN = KORVANE_MINGW_CACHE=$(MINGW_CACHE) bash tools/i386_root.sh $(I386_ROOT)
windows-test:
	sh tools/install_deps.sh $(WINDOWS_PACKAGES) $(I386_PACKAGES)
	KORVANE_MINGW_CACHE=$(MINGW_CACHE) bash tools/build_mingw_mpg123.sh
	for arch in x86_64 i686; do \
	  cmake -S . -B $(BUILD)-windows-$$arch -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$$arch-w64-mingw32.cmake \
	    -DMPG123_PREFIX=$(MINGW_CACHE)/mingw-$$arch/prefix && \
	  cmake --build $(BUILD)-windows-$$arch -j $(JOBS) || exit 1; \
	done
	$(I386_RUN) sh -c 'tools/i386_exec.sh env WINEPREFIX=/root/.wine wineserver -p </dev/null >/dev/null 2>&1; \
	  tools/i386_wine.sh $(BUILD)-windows-i686/korvane.exe </dev/null >/dev/null 2>&1; \
	  cd $(BUILD)-windows-i686 && ctest --output-on-failure -j $(JOBS)'
	export WINEPREFIX=$(abspath $(MINGW_CACHE))/wineprefix WINEDEBUG=-all; unset DISPLAY; \
	  test -d "$$WINEPREFIX/drive_c" || { wineboot --init </dev/null >/dev/null 2>&1; wineserver -w; }; \
	  wineserver -p </dev/null >/dev/null 2>&1; \
	  wine $(BUILD)-windows-x86_64/korvane.exe </dev/null >/dev/null 2>&1; \
	  cd $(BUILD)-windows-x86_64 && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  wineserver -k; exit $$status

# The whole Linux suite built and run as i386 in $(BUILD)-i386, inside the i386 root of
# windows-test (tools/i386_root.sh), its programs run through qemu-user: its time limits are
# multiplied by I386_TIME_FACTOR.
I386_TIME_FACTOR ?= 20
i386-test:
	sh tools/install_deps.sh $(I386_PACKAGES)
	$(I386_RUN) tools/i386_exec.sh sh -ec '\
	  cmake -S . -B $(BUILD)-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TIME_FACTOR=$(I386_TIME_FACTOR); \
	  cmake --build $(BUILD)-i386 -j $(JOBS); \
	  cd $(BUILD)-i386 && ctest --output-on-failure -j $(JOBS)'

# The whole suite on Debian 13 (trixie) and its libmpg123 1.32: `make test` in $(BUILD)-trixie,
# run inside a trixie root for amd64 that tools/trixie_root.sh makes with debootstrap (its tarball
# kept in $(MINGW_CACHE) beside the i386 root's, and unpacked afresh for each run).
TRIXIE_ROOT = $(BUILD)-trixie-root
TRIXIE_RUN = KORVANE_MINGW_CACHE=$(MINGW_CACHE) bash tools/trixie_root.sh $(TRIXIE_ROOT)
trixie-test:
	sh tools/install_deps.sh $(I386_PACKAGES)
	$(TRIXIE_RUN) make test BUILD=$(BUILD)-trixie JOBS=$(JOBS)

# The benchmark (bench/run.sh): korvane against the decoding floor and the tools users would pick
# instead, written into bench/RESULTS.md. About 20 minutes; not part of the suite, not run by CI.
.PHONY: bench
bench:
	bash bench/run.sh
