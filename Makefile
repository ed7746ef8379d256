# What a person types. Each target installs what is missing, builds, and runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

.PHONY: all deps deps-build deps-test build test test-asan fuzz demo bench package package-build install check-builds format clean

all: build

# The Debian packages every target below needs; each target asks only for its own
# (scripts/install-deps build, test, ...), so that building needs no root once the compile
# dependencies are present.
deps:
	@scripts/install-deps all

deps-build:
	@scripts/install-deps build

deps-test:
	@scripts/install-deps test

build: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAV_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

# Every test, PostgreSQL tests included, then the hostile-input tests under the sanitizers.
test: deps-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

# The program and its tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DAV_SANITIZE=ON -DAV_BENCH=OFF -DAV_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L sanitize --timeout 600

# Every fuzz target for FUZZ_SECONDS on all cores, built with clang, libFuzzer and the
# sanitizers; prints each target's executions, rate, coverage and findings.
fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAV_FUZZ=ON -DAV_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/fuzz-run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

demo: build
	@scripts/install-deps demo
	scripts/demo $(BUILD)

# The Debian package of the program and its man page, in $(PACKAGE_BUILD). That build has
# tests, benchmarks and fuzz replays off and compiles only the program, with the compiler
# and linker flags Debian builds its own packages with (dpkg-buildflags, every hardening
# feature on).
package: package-build
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Installs the program, stripped, and its man page under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: package-build
	cmake --install $(PACKAGE_BUILD) --prefix $(PREFIX) --strip

# Configures $(PACKAGE_BUILD) and builds in it the program, its man page and its changelog.
package-build: deps-build
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAV_WERROR=ON \
	  -DBUILD_TESTING=OFF -DAV_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  "-DCMAKE_C_FLAGS=$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target audit-verify av_man_page av_changelog

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# Compiles every build the project supports, warnings as errors: Release, RelWithDebInfo and
# Debug with GCC, and RelWithDebInfo with clang 19. Not part of `make test`.
check-builds:
	@scripts/install-deps clang
	scripts/check-builds

# Lays out the C++ files changed since the branch left main (or FILES="a.cc b.h") with
# clang-format and .clang-format. The rest of the tree is left as it is.
format:
	@scripts/install-deps format
	scripts/format $(FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) build-check
