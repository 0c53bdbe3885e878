"""The hostile-collaborator harness: generated programs in which the index
client, the package cache, the logger and the exceptions passed around run
Python code that re-enters the coroutine under test (send, throw, close),
collects garbage or starts another query on the same resolver, while the
caller sends, throws, closes and collects from outside. Each program runs
against the compiled module and against its plain-Python twin; the traces
(collaborator calls, log lines, callback and step outcomes, unraisable
exceptions) must be equal. hostile_program.py has the details.

Programs run in a worker process that is restarted after a crash, so a
program that crashes the compiled module fails as an ordinary example that
Hypothesis can shrink, and the rest of the run goes on. The number of
examples is fixed and the generation derandomized, so every run tries the
same programs; the explicit examples are the faults seen so far.
"""

import json
import os
import select
import subprocess
import sys
import tempfile
import time

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from hostile import CHILD_PATH, TESTS
from hostile_program import (
    ACTIONS, CHAINS, DELIVERIES, DRIVERS, ENTRIES, HOOK_POINTS, INNER_THROWS, PACKAGES, SELF_AWAIT, STEPS,
)

PROGRAM_TIMEOUT = 30  # seconds for one program, both implementations
EXAMPLES = 200


class Worker:
    """A child interpreter that runs programs (hostile_program.py as a
    script) and is started again after it died."""

    def __init__(self):
        self.process = None

    def start(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([*map(str, CHILD_PATH), env.get("PYTHONPATH", "")])
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [sys.executable, str(TESTS / "hostile_program.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=env, bufsize=0)
        self.pending = b""

    def stop(self):
        if self.process is None:
            return None
        process, self.process = self.process, None
        if process.poll() is None:
            process.kill()
        process.stdin.close()
        process.stdout.close()
        returncode = process.wait()
        self.stderr.seek(0)
        tail = self.stderr.read()[-4000:].decode(errors="replace")
        self.stderr.close()
        return returncode, tail

    def _line(self, deadline):
        """One line from the worker: bytes, b"" when it closed its end, None
        on timeout."""
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], remaining)
            if ready:
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    return b""
                self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def run(self, program):
        """{"twin": trace, "compiled": trace}, or the twin's trace with
        "failure" describing how the worker died or hung."""
        if self.process is None:
            self.start()
        traces = {}
        line = b""
        deadline = time.monotonic() + PROGRAM_TIMEOUT
        try:
            self.process.stdin.write(json.dumps(program).encode() + b"\n")
            for _ in range(2):
                line = self._line(deadline)
                if not line:
                    break
                traces.update(json.loads(line))
        except BrokenPipeError:
            pass
        if len(traces) < 2:
            if line is None:
                returncode, stderr = self.stop()
                traces["failure"] = f"hung for {PROGRAM_TIMEOUT} s\n{stderr}"
            else:
                try:
                    self.process.wait(timeout=PROGRAM_TIMEOUT)
                except subprocess.TimeoutExpired:
                    pass  # closed its output but lives on: stop() kills it
                returncode, stderr = self.stop()
                traces["failure"] = f"exit status {returncode}\n{stderr}"
        return traces


@pytest.fixture(scope="module")
def worker():
    running = Worker()
    yield running
    running.stop()


def weighted(choices, common, weight=3):
    """Choices with the common ones offered `weight` times as often;
    shrinking goes towards the first."""
    return st.sampled_from([choice for choice in choices for _ in range(weight if choice in common else 1)])


def hooks():
    return st.lists(
        st.tuples(st.sampled_from(HOOK_POINTS), weighted(ACTIONS, {"send", "throw", "close"}), st.integers(1, 3)),
        min_size=1, max_size=4, unique_by=lambda hook: hook[0])


def deliveries():
    return st.fixed_dictionaries(
        {name: weighted(DELIVERIES, {"instant", "pause", "iterator"}) for name in PACKAGES})


# The first step starts the coroutine; most later ones resume it.
steps = st.lists(weighted(STEPS, {"send"}, 8), min_size=2, max_size=12).map(lambda later: ["send", *later])

programs = st.fixed_dictionaries({
    "entry": weighted(ENTRIES, {"resolve"}),
    "deliveries": st.fixed_dictionaries({"get_dependencies": deliveries(), "get_versions": deliveries()}),
    "inner_throw": st.sampled_from(INNER_THROWS),
    "cache": st.booleans(),
    "dist_answer": st.sampled_from(["none", "falsy-object"]),
    "deps_container": st.sampled_from(["list", "hostile-list"]),
    "hooks": hooks(),
    "steps": steps,
    "chain": weighted(CHAINS, {"none"}),
    "driver": weighted(DRIVERS, {"direct"}),
})


def explicit(entry="resolve", dependencies="instant", versions="instant", inner_throw="reraise", hooks=(),
             steps=("send",) * 6, cache=False, dist_answer="none", deps_container="list", chain="none",
             driver="direct"):
    """An explicit program: every package's answers delivered alike."""
    return {
        "entry": entry,
        "deliveries": {"get_dependencies": dict.fromkeys(PACKAGES, dependencies),
                       "get_versions": dict.fromkeys(PACKAGES, versions)},
        "inner_throw": inner_throw, "cache": cache, "dist_answer": dist_answer, "deps_container": deps_container,
        "hooks": [list(hook) for hook in hooks], "steps": list(steps), "chain": chain, "driver": driver,
    }


@settings(max_examples=EXAMPLES, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(programs)
@example(explicit("_get_all_versions", versions="iterator", hooks=[("inner-del", "send", 1)]))
@example(explicit("_get_all_versions", versions="iterator", hooks=[("inner-throw-lookup", "close", 1)],
                 steps=["send", "throw"]))
@example(explicit("_get_all_versions", versions="pause", hooks=[("throw-init", "send", 1)],
                 steps=["send", "throw-class"]))
@example(explicit("_get_all_versions", versions="iterator", inner_throw="stop-iteration",
                 hooks=[("stop-value", "close", 1)], steps=["send", "throw"]))
@example(explicit("_get_all_versions", versions=SELF_AWAIT))
@example(explicit("_get_all_versions", versions="iterator", inner_throw="stop-iteration", steps=["send", "throw"]))
@example(explicit("_get_all_versions", versions="iterator", steps=["send", "throw-class"]))
@example(explicit("get_package_dependencies", dependencies="not-awaitable"))
@example(explicit(dependencies="pause", hooks=[("client-finally", "close", 1)]))
@example(explicit(dependencies="raise", hooks=[("error-str", "throw", 1), ("logger", "close", 2)]))
@example(explicit(dependencies="generator", versions="generator", cache=True, dist_answer="falsy-object",
                 deps_container="hostile-list",
                 hooks=[("cache-bool", "send", 1), ("dist-bool", "nested", 1), ("deps-bool", "gc", 1)]))
@example(explicit(dependencies="pause", steps=["send", "gc", "send", "throw", "send", "close"]))
# Re-entry from the `throw` look-up of an iterator awaited by a nested method.
@example(explicit(dependencies="iterator", hooks=[("inner-throw-lookup", "throw", 1)], steps=["send", "throw"]))
# The iterator's throw fails after a re-entrant send moved the walk on to
# another await: the failure lands there (a StopIteration as its value).
@example(explicit("get_package_dependencies", dependencies="iterator", versions="iterator",
                  inner_throw="stop-iteration", hooks=[("inner-throw-lookup", "send", 1)],
                  steps=["send", "throw-class"]))
# A profiler switched on while a selection awaits the index, off in the next
# one; packaging changed in place while a selection awaits.
@example(explicit("_resolve_best_version", versions="pause", hooks=[("client-call", "monitor-on", 1)]))
@example(explicit(versions="pause", hooks=[("client-call", "monitor-on", 2), ("logger", "monitor-off", 3)]))
@example(explicit(versions="pause", hooks=[("client-call", "mutate-packaging", 2)]))
# The own methods reached through instance and class attributes, with the
# walk looked at from a callback and between steps.
@example(explicit(dependencies="pause", versions="iterator", chain="instance-attributes",
                  hooks=[("client-call", "inspect", 2), ("inner-del", "inspect", 1)],
                  steps=["inspect", "send", "inspect", "send", "throw", "inspect"]))
@example(explicit("get_package_dependencies", versions="pause", chain="subclass-attributes",
                  hooks=[("logger", "inspect", 1)], steps=["send", "inspect", "close", "inspect"]))
# A chain without end, from the versions query and from a whole walk.
@example(explicit("_get_latest_version", chain="endless", hooks=[("logger", "inspect", 1)]))
@example(explicit(chain="endless", steps=["send", "inspect"]))
# Driven through a generator that delegates with `yield from coro.__await__()`.
@example(explicit(dependencies="pause", versions="iterator", driver="delegated",
                  steps=["send", "send-value", "throw-class", "send", "throw", "close"]))
@example(explicit(dependencies="pause", driver="delegated", hooks=[("client-finally", "send", 1)],
                  steps=["send", "inspect", "send", "send"]))
def test_compiled_module_behaves_like_the_twin(worker, program):
    traces = worker.run(program)
    assert "failure" not in traces, (
        f"the worker died or hung on this program:\n{json.dumps(program)}\n{traces['failure']}")
    assert traces["compiled"] == traces["twin"]
