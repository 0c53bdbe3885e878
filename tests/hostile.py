"""Collaborators that misbehave the way host code sometimes does, and the
scenarios that drive them, shared by the regression tests and the hostile
harness.

Every scenario takes the module to run against, the compiled one or its
plain-Python twin (reference/twin.py, the same resolver written with
`async def` methods), and returns a JSON-able outcome, so that a scenario
that may still crash the compiled module can run in a child process and
report what it saw. The twin's outcome is the expectation: it is what the
running interpreter itself does with the same code.
"""

import sys
import warnings

from support import MODULE_NAME, ROOT, TESTS, Pause, YieldsOnce

# What a child interpreter running these scenarios needs on its path.
CHILD_PATH = (TESTS, ROOT)


def load_twin():
    from reference import twin

    return twin


def load_module(kind):
    """"compiled" or "twin"."""
    if kind == "twin":
        return load_twin()
    import importlib

    return importlib.import_module(MODULE_NAME)


def described(exc):
    return ["raised", type(exc).__name__, str(exc)]


def outcome_of(call):
    """What calling a coroutine method gave: a value it yielded, the value it
    returned (as StopIteration) or the exception it raised."""
    try:
        value = call()
    except StopIteration as finished:
        return ["returned", repr(finished.value)]
    except BaseException as exc:  # noqa: B036 - GeneratorExit and the like are outcomes too
        return described(exc)
    return ["yielded", repr(value)]


def poke(coroutine, action):
    """One send, throw or close on a coroutine; returns its outcome."""
    calls = {
        "send": lambda: coroutine.send(None),
        "throw": lambda: coroutine.throw(KeyError("re-entered")),
        "close": coroutine.close,
    }
    return outcome_of(calls[action])


# --- re-entry ---------------------------------------------------------------

# Where Python code runs while a send, throw or close of the coroutine is in
# progress, and from where that code re-enters the same coroutine.
REENTRY_FAULTS = [
    "inner-finalizer-after-send",   # __del__ of the inner iterator, dropped when it returned
    "inner-finalizer-after-throw",  # __del__ of the inner iterator, dropped when it raised
    "throw-attribute-lookup",       # the look-up of the inner iterator's `throw`
    "exception-constructor",        # __init__ of the class given to throw(E, value)
    "stop-iteration-value",         # the `value` property of a StopIteration subclass
]
REENTRY_ACTIONS = ["send", "throw", "close"]
# The coroutine driven from outside: the one awaiting the inner iterator
# itself, or one that awaits it through another method of the resolver (in
# Python, the outer coroutine is then running while the inner one forwards).
REENTRY_ENTRIES = ["_get_all_versions", "_get_latest_version"]


def reentry(module, fault, action, entry="_get_all_versions"):
    """Suspend `entry` on an inner iterator, trigger `fault` with a second
    call from outside, and re-enter the coroutine once from the Python code
    that the fault runs.

    Returns what the re-entrant call gave and what the outside call gave."""
    box = {"armed": True, "seen": None}

    def reenter():
        if box["armed"]:
            box["armed"] = False
            box["seen"] = poke(box["coroutine"], action)

    class ValueProperty(StopIteration):
        @property
        def value(self):
            reenter()
            return ["from the property"]

    class Reentering(Exception):
        def __init__(self, *args):
            super().__init__(*args)
            if fault == "exception-constructor":
                reenter()

    class Inner(YieldsOnce):
        """Yields once, then returns ["1.0"]; re-raises what is thrown in."""

        def _throw(self, exc, *rest):
            if fault == "stop-iteration-value":
                raise ValueProperty(["1.0"])
            raise exc

        @property
        def throw(self):
            if fault == "throw-attribute-lookup":
                reenter()
            if fault == "inner-finalizer-after-throw":
                # Raises what it is given from a frame of its own: the
                # traceback keeps no frame of this iterator alive, so the
                # iterator dies as soon as the coroutine lets go of it.
                return (_ for _ in ()).throw
            return self._throw

        def __del__(self):
            if fault.startswith("inner-finalizer"):
                reenter()

    def generator_inner():
        yield "suspended"
        return ["1.0"]

    class Answer:
        def __await__(self):
            # A generator's throw() builds the exception from the class itself.
            return generator_inner() if fault == "exception-constructor" else Inner()

    class Client:
        def get_versions(self, name):
            return Answer()

    resolver = module.DependencyResolver(None)
    resolver.client = Client()
    coroutine = box["coroutine"] = getattr(resolver, entry)("pkg")
    first = poke(coroutine, "send")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # throw(type, value)
        if fault == "inner-finalizer-after-send":
            outer = poke(coroutine, "send")
        elif fault == "exception-constructor":
            outer = outcome_of(lambda: coroutine.throw(Reentering, "thrown"))
        else:
            outer = outcome_of(lambda: coroutine.throw(LookupError("thrown")))
    box["coroutine"] = None
    coroutine.close()
    return {"first": first, "reentered": box["seen"], "outer": outer}


# --- recursion --------------------------------------------------------------

class SelfAwaitingClient:
    """A host bug: the client answers with the resolver's own coroutine, so
    every await leads to another one, without end."""

    def __init__(self):
        self.resolver = None

    def get_versions(self, name):
        return self.resolver._get_all_versions(name)

    def get_dependencies(self, name, version):
        return self.resolver.get_package_dependencies(name, version)

    def check_specifier_in_dist(self, *args):
        return None


def self_awaiting(module, entry, small_stack=False):
    """`entry` is "versions" (await _get_all_versions directly) or "resolve"
    (the error lands in result.errors). With small_stack the chain runs in a
    thread with a 256 KiB stack."""

    def scenario():
        resolver = module.DependencyResolver(None)
        client = resolver.client = SelfAwaitingClient()
        client.resolver = resolver
        if entry == "versions":
            outcome = outcome_of(lambda: resolver._get_all_versions("pkg").send(None))
            # The message may name what was being called; the class is what matters.
            return outcome[:2]
        coroutine = resolver.resolve([module.PackageSpec("A", "1.0")])
        try:
            coroutine.send(None)
        except StopIteration as finished:
            result = finished.value
            return ["returned", result.success, [error.split(": ", 1)[0] for error in result.errors],
                    [error.split(": ", 1)[1].startswith("maximum recursion depth exceeded")
                     for error in result.errors]]
        except BaseException as exc:
            return described(exc)
        coroutine.close()
        return ["suspended"]

    return in_small_stack_thread(scenario) if small_stack else scenario()


def in_small_stack_thread(scenario):
    """scenario() run in a thread with a 256 KiB stack; its outcome."""
    import threading

    outcomes = []
    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=lambda: outcomes.append(scenario()))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    return outcomes[0]


# The resolver's own methods awaiting each other without end, with no
# client in between: through an instance attribute, through a subclass's
# class attribute, and through a subclass whose version choice is the
# dependency fetch (each level also asks the client for dependencies).
OWN_METHOD_CHAINS = ["instance-attribute", "class-attribute", "through-dependencies"]


class EndlessClient:
    """Every package depends on package A; no versions are known. `levels`
    counts the dependency queries: one per level of the chain."""

    def __init__(self):
        self.levels = 0

    async def get_dependencies(self, name, version):
        self.levels += 1
        return [{"name": "A", "version_spec": ""}]

    async def get_versions(self, name):
        return None

    def check_specifier_in_dist(self, *args):
        return None


def chained_resolver(module, shape):
    """A resolver whose methods form the chain `shape`, and the call that starts it."""
    base = module.DependencyResolver
    if shape == "instance-attribute":
        resolver = base(None)
        resolver._get_all_versions = resolver._get_latest_version
        return resolver, lambda: resolver._get_latest_version("pkg")

    class Chained(base):
        if shape == "class-attribute":
            _get_all_versions = base._get_latest_version
        else:
            _resolve_best_version = base.get_package_dependencies

    resolver = Chained(None)
    resolver.client = EndlessClient()
    if shape == "class-attribute":
        return resolver, lambda: resolver._get_latest_version("pkg")
    return resolver, lambda: resolver.resolve([module.PackageSpec("A", "1.0")])


def own_method_chain(module, shape, small_stack=False):
    """Runs the chain to its end. The outcome is what the first send gave
    (for a resolution: its errors, cut to their prefix and whether the reason
    is the recursion limit) and the peak of memory traced meanwhile, in
    whole MiB."""
    import tracemalloc

    def scenario():
        _, start = chained_resolver(module, shape)
        coroutine = start()
        tracemalloc.start()
        try:
            outcome = chain_outcome(coroutine)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        return {"outcome": outcome, "peak_mib": peak // 2**20}

    return in_small_stack_thread(scenario) if small_stack else scenario()


def chain_outcome(coroutine):
    try:
        value = coroutine.send(None)
    except StopIteration as finished:
        result = finished.value
        return ["returned", result.success, [error.split(": ", 1)[0] for error in result.errors],
                [error.split(": ", 1)[1].startswith("maximum recursion depth exceeded") for error in result.errors]]
    except BaseException as exc:  # noqa: B036 - KeyboardInterrupt is an outcome too
        # The recursion message may name what was being called.
        return described(exc)[:2]
    coroutine.close()
    return ["yielded", repr(value)]


def interrupted_chain(module, shape, after=0.05):
    """A chain under a recursion limit too high to stop it, interrupted as by
    Ctrl-C (SIGINT's default handler, run for SIGALRM `after` seconds in)."""
    import signal

    resolver, start = chained_resolver(module, shape)
    coroutine = start()
    limit = sys.getrecursionlimit()
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    sys.setrecursionlimit(10**8)
    try:
        signal.setitimer(signal.ITIMER_REAL, after)
        return chain_outcome(coroutine)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        sys.setrecursionlimit(limit)
        signal.signal(signal.SIGALRM, previous)


# --- the garbage collector ----------------------------------------------------

class ClosingClient:
    """get_dependencies suspends until closed, and notes the closing."""

    def __init__(self, closed):
        self.closed = closed

    async def get_dependencies(self, name, version):
        try:
            await Pause()
        finally:
            self.closed.append(name)
        return []


def abandoned_in_cycles(module, holder, count=1000):
    """Starts `count` resolutions, each suspended in its client's query and
    kept alive only by a reference cycle through `holder` ("client" or
    "request", the caller's PackageSpec), and lets go of them. Returns the
    traced memory still held after gc.collect() and how many client queries
    were closed."""
    import gc
    import tracemalloc

    closed = []

    def abandon():
        resolver = module.DependencyResolver(None)
        resolver.client = ClosingClient(closed)
        request = module.PackageSpec("A", "1.0")
        coroutine = resolver.resolve([request])
        if holder == "client":
            resolver.client.resolution = coroutine
        else:
            request.resolution = coroutine
        coroutine.send(None)

    abandon()  # first use fills the caches that stay
    gc.collect()
    closed.clear()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(count):
            abandon()
        gc.collect()
        kept = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    return {"kept_bytes": kept, "closed": len(closed)}


# --- Python code that pulls the ground from under the walk -------------------

def emptied_during_finishing(module):
    """A ResolvedPackage whose `is_direct` read, while the walk sorts its
    packages, empties the walk's own dict of resolved packages (found through
    gc.get_referrers, as any host code could)."""
    import gc

    armed = [True]

    class Emptying(module.ResolvedPackage):
        def __getattribute__(self, name):
            if name == "is_direct" and armed[0]:
                armed[0] = False
                for holder in gc.get_referrers(self):
                    if type(holder) is dict and any(value is self for value in holder.values()):
                        holder.clear()
            return super().__getattribute__(name)

    class Client:
        async def get_dependencies(self, name, version):
            return [{"name": "B", "version_spec": ""}, {"name": "C", "version_spec": ""}] if name == "A" else []

        async def get_versions(self, name):
            return ["1.0"]

        def check_specifier_in_dist(self, *args):
            return None

    original = module.ResolvedPackage
    module.ResolvedPackage = Emptying
    try:
        resolver = module.DependencyResolver(None)
        resolver.client = Client()
        resolver.resolve([module.PackageSpec("A", "1.0")]).send(None)
    except StopIteration as finished:
        return ["returned", len(finished.value.packages)]
    except Exception as exc:
        return described(exc)
    finally:
        module.ResolvedPackage = original
    return ["suspended"]


def poked_while_releasing(module, ending):
    """While the walk's locals are released at its end (`ending`: "return",
    or "error": the closing log line raises), a package's finalizer sends to
    the walk's coroutine; what the send gave."""
    from fakes import RaisingLogger

    seen = []
    walk = []

    class Poking(module.ResolvedPackage):
        def __del__(self):
            if walk:
                seen.append(outcome_of(lambda: walk.pop().send(None)))

    class Client:
        async def get_dependencies(self, name, version):
            return []

        async def get_versions(self, name):
            return ["1.0"]

        def check_specifier_in_dist(self, *args):
            return None

    original = module.ResolvedPackage
    original_logger = module.logger
    module.ResolvedPackage = Poking
    if ending == "error":
        module.logger = RaisingLogger("info", LookupError("log down"))
    try:
        resolver = module.DependencyResolver(None)
        resolver.client = Client()
        coroutine = resolver.resolve([module.PackageSpec("A", "1.0")])
        walk.append(coroutine)
        ended = outcome_of(lambda: coroutine.send(None))
    finally:
        module.ResolvedPackage = original
        module.logger = original_logger
    # A returned result still holds the package: let it go.
    ended = ended[:1] if ended[0] == "returned" else ended
    import gc

    gc.collect()
    return {"ended": ended, "poked": seen}
