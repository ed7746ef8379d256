# What a person types. Each target installs what is missing, builds, and runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

.PHONY: all deps build test test-asan fuzz demo bench package install check-builds format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAV_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

# Every test, PostgreSQL tests included, then the hostile-input tests under the sanitizers.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

# The program and its tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DAV_SANITIZE=ON -DAV_BENCH=OFF -DAV_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L sanitize --timeout 600

# Every fuzz target for FUZZ_SECONDS on all cores, built with clang, libFuzzer and the
# sanitizers; prints each target's executions, rate, coverage and findings.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAV_FUZZ=ON -DAV_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/fuzz-run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

demo: build
	scripts/demo $(BUILD)

# The Debian package of the program and its man page, in $(BUILD).
package: build
	cmake --build $(BUILD) --target package

# Installs the program and its man page under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# Compiles every build the project supports, warnings as errors: Release, RelWithDebInfo and
# Debug with GCC, and RelWithDebInfo with clang 19. Not part of `make test`.
check-builds: deps
	scripts/check-builds

# Lays out the C++ files changed since the branch left main (or FILES="a.cc b.h") with
# clang-format and .clang-format. The rest of the tree is left as it is.
format: deps
	scripts/format $(FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-check
