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
	rm -rf build build-asan build-tsan build-fuzz build-web/game build-web/site

# The game in a browser (README "In a browser"): the libraries from Debian's source packages
# (cached in $(WEB_BUILD)/deps, or $$TAPFOLD_WEB_DEPS), the desktop build's asset tree, the page in
# $(WEB_BUILD)/site; web-play serves it on http://127.0.0.1:$(PORT)/ with a local ranking service.
WEB_BUILD ?= build-web
PORT      ?= 8080
export NODE_PATH ?= /usr/share/nodejs

.PHONY: web web-play
web: configure
	@scripts/web-setup.sh
	@cmake --build $(BUILD) --target tapfold_assets -j $(JOBS)
	@deps=$$(JOBS=$(JOBS) scripts/web-deps.sh) && \
	  emcmake cmake -S . -B $(WEB_BUILD)/game -DCMAKE_BUILD_TYPE=Release -DTAPFOLD_WEB=ON \
	    -DTAPFOLD_WEB_DEPS=$$deps -DTAPFOLD_WEB_ASSETS=$(abspath $(BUILD))/assets \
	    -DTAPFOLD_WEB_SITE=$(abspath $(WEB_BUILD))/site \
	    $$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache) \
	    >/dev/null
	@cmake --build $(WEB_BUILD)/game -j $(JOBS)
	@scripts/web-compress.sh $(WEB_BUILD)/site

web-play: web
	@cmake --build $(BUILD) --target tapfold-rankd -j $(JOBS) >/dev/null
	@BUILD=$(abspath $(BUILD)) WEB_BUILD=$(abspath $(WEB_BUILD)) scripts/web-play.sh --port $(PORT)
