# vorn: `make run` builds and starts the program, `make test` builds with sanitizers and runs every test.
JOBS      ?= $(shell nproc)
BUILD     ?= build
TESTBUILD ?= build-test
FUZZBUILD ?= build-fuzz
TSANBUILD ?= build-tsan
LAUNCHER  := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: all setup configure run build test unit fuzz-replay tsan bench clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: a first start does not wait for the tests, benchmarks and tools.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorn
	./$(BUILD)/vorn

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded ones under
# ThreadSanitizer, then one replay of each fuzz corpus.
test: setup
	@scripts/check-qt
	@scripts/check-layers
	@cmake -S . -B $(TESTBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON $(LAUNCHER) >/dev/null
	@cmake --build $(TESTBUILD) -j $(JOBS)
	@cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory tsan
	@$(MAKE) --no-print-directory fuzz-replay

# The test programs marked TSAN, built and run under ThreadSanitizer.
tsan: setup
	@cmake -S . -B $(TSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_TSAN=ON $(LAUNCHER) >/dev/null
	@cmake --build $(TSANBUILD) -j $(JOBS) --target tsan_check

fuzz-replay: setup
	@if command -v clang++ >/dev/null; then \
	  CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_FUZZ=ON $(LAUNCHER) >/dev/null && \
	  cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzzers && \
	  scripts/fuzz-replay $(FUZZBUILD); \
	else echo "fuzz-replay: no clang++, skipped"; fi

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(FUZZBUILD) $(TSANBUILD)
