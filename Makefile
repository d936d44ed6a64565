# Set-up, build, tests and demo on a Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-sanitized fuzz demo bench crash-sweep clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The ordinary build's tests, then the same tests in a build under
# AddressSanitizer and UndefinedBehaviorSanitizer ($(SANITIZED_BUILD)).
SANITIZED_BUILD ?= $(BUILD)-asan

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitized

test-sanitized: deps
	cmake -S . -B $(SANITIZED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWATHNOTE_SANITIZE=ON
	cmake --build $(SANITIZED_BUILD) -j $(JOBS)
	cd $(SANITIZED_BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo needs only some of the packages, and only the tool and the
# fixture's product writer of the build, not the tests.
demo:
	scripts/install-deps demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target swathnote make_product
	scripts/demo $(BUILD)

# Figures of a run against the bare library work, on real-size products
# (about 1.5 GB in $(BUILD)/bench-data).
bench: build
	cmake --build $(BUILD) --target bench -j $(JOBS)
	$(BUILD)/bench/bench $(BUILD)/bench-data

# The power-loss test with far more crash states drawn at each point than
# `make test` draws (SWATHNOTE_CRASH_STATES, 16 there).
CRASH_STATES ?= 256
crash-sweep: build
	cd $(BUILD) && SWATHNOTE_CRASH_STATES=$(CRASH_STATES) ./tests/safety_test --gtest_filter='CrashTest.*'

# Each fuzz target for FUZZ_SECONDS, built with Clang's libFuzzer in
# $(FUZZ_BUILD); the corpus grows in $(BUILD)/fuzz-corpus/<target>, and what
# breaks a target is left in $(BUILD)/fuzz-findings/<target>.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 60

fuzz: deps
	scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWATHNOTE_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	scripts/fuzz $(FUZZ_BUILD) $(BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZED_BUILD) $(FUZZ_BUILD) demo

# Installation (PREFIX, default /usr/local; DESTDIR for a staging tree) and the
# Debian package (left in the build directory).
PREFIX ?= /usr/local
.PHONY: install package

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cmake --build $(BUILD) --target package
