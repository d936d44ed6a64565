# Set-up, build, tests and demo on a Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-ordinary sanitized-build test-sanitized fuzz demo bench crash-sweep clean

all: build

deps:
	scripts/install-deps

# BUILD_TESTING is named each time: `make demo` configures the same build
# directory without the tests, and `make build` (and so `make test`) with them.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)

# The ordinary build's tests, and the same tests in a build under
# AddressSanitizer and UndefinedBehaviorSanitizer ($(SANITIZED_BUILD)). That
# build is made while the ordinary build is made and its tests run, at a
# lower priority (nice), so that they keep the cores they use and its
# compilers take what they leave; its output is in $(SANITIZED_BUILD)/build.log.
# Its tests run after. Each run of tests prints its wall time, the sum of
# its tests' times and the space free for the tests' files (scripts/timed-ctest). The packages are installed first,
# once: two installs at a time would contend for dpkg's lock.
SANITIZED_BUILD ?= $(BUILD)-asan

test: deps
	$(MAKE) --no-print-directory -j2 test-ordinary sanitized-build
	scripts/timed-ctest $(SANITIZED_BUILD) $(JOBS)

test-ordinary: build
	scripts/timed-ctest $(BUILD) $(JOBS)

sanitized-build: deps
	cmake -S . -B $(SANITIZED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWATHNOTE_SANITIZE=ON -DBUILD_TESTING=ON \
	    >/dev/null
	@echo "building $(SANITIZED_BUILD) (nice; output in $(SANITIZED_BUILD)/build.log)"
	@start=$$(date +%s); \
	if nice -n 10 cmake --build $(SANITIZED_BUILD) -j $(JOBS) >$(SANITIZED_BUILD)/build.log 2>&1; then \
	    echo "built $(SANITIZED_BUILD) in $$(( $$(date +%s) - start )) s (wall)"; \
	else \
	    tail -n 60 $(SANITIZED_BUILD)/build.log; echo "building $(SANITIZED_BUILD) failed"; exit 1; \
	fi

test-sanitized: sanitized-build
	scripts/timed-ctest $(SANITIZED_BUILD) $(JOBS)

# The demo needs only some of the packages (scripts/install-deps demo), and of
# the build only the tool, its worker and the fixture's product writer: it
# is configured without the tests, which look for the others
# (tests/demo/demo_test.sh shows it).
demo:
	scripts/install-deps demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target swathnote swathnote-worker make_product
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
	cd $(BUILD) && SWATHNOTE_CRASH_STATES=$(CRASH_STATES) ./tests/safety_test --gtest_filter='Sweep/CrashTest.*'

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

# MAINTAINER="Name <address>" names whoever builds the package in its
# Maintainer field (by default DEBEMAIL and DEBFULLNAME, as Debian's tools
# take them; without either the field says no address is set).
package: build
	$(if $(MAINTAINER),cmake -S . -B $(BUILD) -DSWATHNOTE_MAINTAINER="$(MAINTAINER)" >/dev/null)
	cmake --build $(BUILD) --target package
