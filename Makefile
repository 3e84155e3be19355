# The two commands of the README. Both install what is missing first.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: run test deps build unit e2e bench clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./scripts/run-demo.sh $(BUILD_DIR)

unit: build
	./scripts/run-tests.sh $(BUILD_DIR)

test: build
	./scripts/run-tests.sh $(BUILD_DIR)

bench: build
	./scripts/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf build
