# Selvaro — every target installs what it needs first (scripts/setup.sh is quick when all is there).
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI turns warnings into errors.
ifneq ($(CI),)
CMAKE_FLAGS += -DSELVARO_WERROR=ON
endif

.PHONY: all setup wasm client native build run serve test test-native test-unit test-service \
        test-e2e test-desktop bench eval lint format clean package deb

all: build

setup:
	@bash scripts/setup.sh

# The analysis engine compiled to WebAssembly, loaded by the interface and the song service.
wasm: setup
	@bash scripts/build-wasm.sh

# The interface, built by Vite into client/dist (the shell embeds whatever is there).
client: wasm
	@npx vite build --logLevel warn

native: client
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build: native

run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display here (DISPLAY is not set); run 'make serve' and open http://127.0.0.1:3000 in a browser instead."; \
	  exit 1; fi
	@$(MAKE) --no-print-directory build
	@./$(BUILD)/selvaro

serve: client
	@node server/index.js

test: build
	@$(MAKE) --no-print-directory test-native test-unit test-service test-e2e test-desktop

test-native:
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-unit:
	@npx vitest run

# node 20's test runner takes files, not globs: list them here. The service suite runs on
# both engines: SQLite, then PostgreSQL in a throwaway cluster started for the run.
test-service:
	@files=$$(find server -name '*.test.js' -not -path '*/node_modules/*' 2>/dev/null | sort); \
	if [ -z "$$files" ]; then echo "test-service: no suites yet"; exit 0; fi; \
	echo "test-service: SQLite"; node --test --test-concurrency=1 $$files && \
	echo "test-service: PostgreSQL" && SELVARO_TEST_ENGINE=postgres node server/test/postgres-cluster.js -- node --test --test-concurrency=1 $$files

test-e2e:
	@files=$$(find tests/e2e -name '*.test.js' 2>/dev/null | sort); \
	if [ -n "$$files" ]; then node --test --test-concurrency=1 $$files; else echo "test-e2e: no suites yet"; fi

test-desktop:
	@if [ -x scripts/test-desktop.sh ]; then bash scripts/test-desktop.sh $(BUILD); \
	  else echo "test-desktop: no suites yet"; fi

# A signed release of the built shell and its feed, in dist/ (see scripts/package.sh).
package: build
	@bash scripts/package.sh $(BUILD)

# The Debian package, in dist/ (see scripts/deb.sh): its own shell build in build-deb/.
deb: client
	@bash scripts/deb.sh

bench: build
	@bash scripts/bench.sh $(BUILD)

# Analysis accuracy on our MIDI-rendered corpus beside essentia.js and aubio (also part of bench).
eval: build
	@bash bench/eval.sh $(BUILD)

lint: setup
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs -r clang-format --dry-run --Werror
	@CI=1 cmake -S . -B $(BUILD)-lint -G Ninja -DSELVARO_WERROR=ON >/dev/null && cmake --build $(BUILD)-lint -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-lint client/dist engine/js/engine.wasm
