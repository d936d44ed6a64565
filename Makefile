# Set-up, build, tests and demo on a Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench crash-sweep clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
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

clean:
	rm -rf $(BUILD) demo

# Installation (PREFIX, default /usr/local; DESTDIR for a staging tree) and the
# Debian package (left in the build directory).
PREFIX ?= /usr/local
.PHONY: install package

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cmake --build $(BUILD) --target package
