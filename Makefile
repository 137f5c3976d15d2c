# The two commands for a fresh machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: run test deps build-release build-test clean

deps:
	@bash scripts/install-deps.sh

build-release: deps
	@cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_TESTS=OFF >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build-release
	@if [ -x build/release/bin/brackwen ]; then \
	  exec build/release/bin/brackwen; \
	else \
	  echo "Built build/release. Programs there to run:"; ls -1 build/release/bin 2>/dev/null || true; \
	fi

build-test: deps
	@cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DBRACKWEN_SANITIZE=ON -DBRACKWEN_WERROR=ON -DBRACKWEN_TEST_HOOKS=ON >/dev/null
	@cmake --build build/test -j $(JOBS)

test: build-test
	@bash scripts/run-tests.sh

clean:
	rm -rf build dist
