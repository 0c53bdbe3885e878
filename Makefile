# The README's commands. Each target sets up what it needs on a fresh machine,
# says on standard error what it is doing, and redoes a step only when that
# step's inputs changed. Standard output carries only what the command itself
# prints, so `make demo ARGS=--json | jq .` works with or without -s.
MAKEFLAGS += --no-print-directory

PYTHON313 = $(shell scripts/find-python.sh)
VENV      := .venv
PY        := $(VENV)/bin/python
# Extra pip -C settings of the module's build; the variant builds (clang,
# sanitizers) use their own environment, build folder and settings.
BUILD_FLAGS :=

MODULE_STUB   := python/tarnwel_master/business_layer/dependency_resolver.pyi python/tarnwel_master/business_layer/py.typed
# Folders count too: deleting a source file changes its folder.
MODULE_INPUTS := CMakeLists.txt pyproject.toml $(MODULE_STUB) $(shell find src -type f -o -type d)
HOST_INPUTS   := $(shell find python -name __pycache__ -prune -o \( -type f -o -type d \) -print)

.PHONY: build test demo clean clang-test wheel-smoke serve-index

$(VENV)/.tools: requirements-dev.txt scripts/ensure-headers.sh
	@echo "==> checking that $(PYTHON313) and $${CXX:-the C++ compiler} can build the extension" >&2
	@scripts/ensure-headers.sh $(PYTHON313)
	@echo "==> creating $(VENV)" >&2
	@$(PYTHON313) -m venv $(VENV)
	@echo "==> installing the build and test tools (requirements-dev.txt)" >&2
	@$(PY) -m pip install -q --upgrade pip >&2
	@$(PY) -m pip install -q -r requirements-dev.txt >&2
	@touch $@

$(VENV)/.host: $(VENV)/.tools $(HOST_INPUTS)
	@echo "==> installing the stand-in host package (python/) into $(VENV)" >&2
	@$(PY) -m pip install -q --no-build-isolation ./python >&2
	@touch $@

# Developer builds turn warnings into errors (DR_WERROR); `pip install .` does not.
$(VENV)/.module: $(VENV)/.tools $(MODULE_INPUTS)
	@echo "==> building the extension module into $(VENV) (a first build takes a minute or two)" >&2
	@$(PY) -m pip install -q --no-build-isolation --no-deps --force-reinstall -C cmake.define.DR_WERROR=ON $(BUILD_FLAGS) . >&2
	@touch $@

build: $(VENV)/.module $(VENV)/.host

test: build
	@echo "==> running the test suite" >&2
	@$(PY) -m pytest -q $(ARGS)

demo: build
	@$(PY) examples/resolve_example.py $(ARGS)

# The suite against a clang++ build in its own environment, so that code that
# only g++ accepts is caught. The slow tests (wheels, make) are left out:
# they do not depend on the compiler of this build.
clang-test:
	@$(MAKE) build VENV=.venv-clang CXX=clang++ BUILD_FLAGS="-C build-dir=build/clang"
	@echo "==> running the test suite against the clang++ build" >&2
	@.venv-clang/bin/python -m pytest -q -m "not slow" $(ARGS)

wheel-smoke: build
	@scripts/wheel-smoke.sh $(ARGS)

# Serves examples/index as a package index (Simple API, JSON form) on
# 127.0.0.1; ARGS="--port N" picks the port.
serve-index: build
	@$(PY) examples/serve_index.py $(ARGS)

clean:
	rm -rf build dist $(VENV) .venv-asan .venv-clang

.PHONY: bench
bench: build
	$(PY) benchmarks/bench.py $(ARGS)

# The resolve command against pip and uv over a loopback index with 50 ms per
# request (ARGS="--delay S --repeat N"). pip and uv come from
# requirements-bench.txt, installed here only: the tests do not need them.
$(VENV)/.bench-tools: $(VENV)/.tools requirements-bench.txt
	@echo "==> installing the installers the index benchmark compares with (requirements-bench.txt)" >&2
	@$(PY) -m pip install -q -r requirements-bench.txt >&2
	@touch $@

.PHONY: bench-index
bench-index: build $(VENV)/.bench-tools
	@$(PY) benchmarks/bench_index.py $(ARGS)

.PHONY: asan-test
asan-test:
	scripts/sanitize-test.sh $(ARGS)

# ---- version engine: a million generated versions and a million containment
# questions per known packaging release, compared with the release itself
# (ARGS="--count N --release X.Y" for a shorter run).
.PHONY: versions-million
versions-million: $(VENV)/.tools
	@echo "==> comparing the version engine with every known packaging release" >&2
	@PYTHONPATH=. $(PY) tests/versions_million.py $(ARGS)
