# One-command entry points. Every target does its own set-up on a fresh Debian machine.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all setup configure build test bench asan tsan fuzz play install package clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DTAPFOLD_ASAN=ON -DTAPFOLD_BENCH=OFF"

tsan:
	@$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DTAPFOLD_TSAN=ON -DTAPFOLD_BENCH=OFF"

# Builds the libFuzzer targets with clang in $(FUZZ_BUILD) and runs each for FUZZ_SECONDS.
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DTAPFOLD_FUZZ=ON -DTAPFOLD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_all -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# make play ARGS="--lang en --gold 5000" passes options to the game (docs/tapfold.md). Its build
# tells only what changed.
play: configure
	@scripts/build-quiet.sh $(BUILD) $(JOBS)
	@BUILD=$(abspath $(BUILD)) scripts/play.sh $(ARGS)

# make install PREFIX=/opt/tapfold DESTDIR=/tmp/stage: the game, its tools and the service in an FHS
# tree under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The two Debian packages, tapfold and tapfold-rankd, in $(BUILD)/packages/.
package: build
	@cd $(BUILD) && cpack --config CPackConfig.cmake
	@ls -1 $(BUILD)/packages/*.deb

clean:
	rm -rf build build-asan build-tsan build-fuzz
