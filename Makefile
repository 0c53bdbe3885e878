# The README's commands. Each target sets up everything it needs on a fresh machine.
PYTHON313 := $(shell scripts/find-python.sh)
VENV      := .venv
PY        := $(VENV)/bin/python

.PHONY: build test demo clean

$(VENV)/.ready: requirements-dev.txt scripts/ensure-headers.sh
	scripts/ensure-headers.sh $(PYTHON313)
	$(PYTHON313) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements-dev.txt
	touch $@

build: $(VENV)/.ready
	$(PY) -m pip install -q --no-build-isolation --no-deps --force-reinstall .

test: build
	$(PY) -m pytest -q

demo: build
	$(PY) examples/resolve_example.py $(ARGS)

clean:
	rm -rf build $(VENV)

.PHONY: bench
bench: build
	$(PY) benchmarks/bench.py $(ARGS)

.PHONY: asan-test
asan-test:
	scripts/sanitize-test.sh $(ARGS)

# ---- version engine: a million generated versions and a million containment
# questions per known packaging release, compared with the release itself.
.PHONY: versions-million
versions-million: $(VENV)/.ready
	$(PY) tests/versions_million.py $(ARGS)
