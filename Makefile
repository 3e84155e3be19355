# The two commands of the README. Both install what is missing first.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
# Lets ccache reuse objects between clones of the repository.
export CCACHE_BASEDIR := $(CURDIR)
# Debug info names the build folder; leave it out of the hash so clones share objects.
export CCACHE_NOHASHDIR := 1

.PHONY: run test test-asan deps build unit e2e bench windows test-windows clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./scripts/run-demo.sh $(BUILD_DIR)

# The GoogleTest suites and the view's unit tests (CTest), without a browser.
unit: build
	./scripts/run-tests.sh $(BUILD_DIR) unit

# The browser end-to-end tests alone.
e2e: build
	./scripts/run-tests.sh $(BUILD_DIR) e2e

# Both legs, each with its time: the Linux till (build, unit, desktop and
# browser tests), then the Windows till (cross build, its suites, programs and
# installer under wine, and browser tests against it under wine).
test:
	@start=$$(date +%s); $(MAKE) --no-print-directory build && ./scripts/run-tests.sh $(BUILD_DIR); \
	  status=$$?; echo "make test: the Linux leg took $$(($$(date +%s) - start)) s"; exit $$status
	@start=$$(date +%s); $(MAKE) --no-print-directory windows && \
	  TALLIX_LINUX_BUILD_DIR=$(BUILD_DIR) ./scripts/run-windows-tests.sh build/windows; \
	  status=$$?; echo "make test: the Windows leg took $$(($$(date +%s) - start)) s"; exit $$status

# The unit and integration suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/asan (slow; not part of `make test`).
# GCC leaves a double converted outside its integer type out of "undefined";
# the preset names that check too.
test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	TALLIX_SANITIZERS=1 ./scripts/run-tests.sh build/asan unit

# Builds only the benchmark programs, optimised as a release is.
bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./scripts/run-bench.sh build/bench

# The Windows build, cross-compiled in build/windows: first the dependency
# prefix (built from Debian's sources once, then cached outside the clone).
windows: deps
	./scripts/windows-deps.sh
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# The Windows build's tests, each program under wine.
test-windows: windows
	./scripts/run-windows-tests.sh build/windows

clean:
	rm -rf build
