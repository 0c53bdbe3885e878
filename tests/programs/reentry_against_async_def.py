"""Python code that re-enters a coroutine while the coroutine works on its
behalf, run against the module's `_get_all_versions` (or `_get_latest_version`,
which awaits it: `nested`) and against an `async def` doing the same awaits.

Each scenario puts the code at one point: the finalizer of the iterator the
coroutine is done with, the look-up of that iterator's `throw`, its `throw`
or `close`, the __init__ of an exception class given to throw(type, value),
the `value` of a StopIteration subclass. The code sends to, throws into or
closes the same coroutine; for each of the three the program reports what the
re-entry, the outer call and a later send gave, for both coroutines.

The scenario "closed by the collector" instead leaves a suspended coroutine
in a cycle whose awaited iterator sends to it when the collector closes it,
and reports what that send gave."""

import gc
import warnings

from programs.channel import arguments, report
from support import YieldsOnce
from tarnwel_master.business_layer import dependency_resolver as dr


class Client:
    def __init__(self, answer):
        self.answer = answer

    def get_versions(self, name):
        return self.answer(name)


def module_coroutine(answer, nested):
    resolver = dr.DependencyResolver(object())
    resolver.client = Client(answer)
    if nested:
        return resolver._get_latest_version("pkg")
    return resolver._get_all_versions("pkg")


async def twin_body(client, name):
    versions = await client.get_versions(name)
    if versions is not None and type(versions) is not list:
        raise TypeError(f"Expected list, got {type(versions).__name__:.200}")
    return versions


async def twin_latest(client, name):
    # what _get_latest_version does with the one stable version ["1.0"]
    versions = await twin_body(client, name)
    return versions[0] if versions else None


def twin_coroutine(answer, nested):
    if nested:
        return twin_latest(Client(answer), "pkg")
    return twin_body(Client(answer), "pkg")


def outcome(call):
    try:
        return ["returned", repr(call())]
    except StopIteration as stop:
        return ["StopIteration", repr(stop.value)]
    except BaseException as exc:  # noqa: B036 - GeneratorExit and the like are outcomes too
        return [type(exc).__name__, str(exc)]


class Awaitable:
    """Hands over its iterator and keeps no reference to it."""

    def __init__(self, it):
        self.it = it

    def __await__(self):
        it, self.it = self.it, None
        return it


class Probe:
    """Runs `op` on the coroutine in holder[0] each time it is called."""

    def __init__(self, op):
        self.op, self.holder, self.seen = op, [None], []

    def __call__(self):
        target = self.holder[0]
        if self.op == "send":
            self.seen.append(outcome(lambda: target.send(None)))
        elif self.op == "throw":
            self.seen.append(outcome(lambda: target.throw(KeyError("re-entered"))))
        else:
            self.seen.append(outcome(target.close))


class Iterator(YieldsOnce):
    """Yields once, then returns ["1.0"]; no throw, no close."""

    def __init__(self, probe):
        super().__init__()
        self.probe = probe


class OnDel(Iterator):
    def __del__(self):
        self.probe()


class OnThrowLookup(Iterator):
    def __getattr__(self, name):
        if name == "throw":
            self.probe()
        raise AttributeError(name)


class OnThrow(Iterator):
    def throw(self, *args):
        self.probe()
        raise args[0](*args[1:2]) if isinstance(args[0], type) else args[0]


class OnClose(Iterator):
    def close(self):
        self.probe()


class Reraising(Iterator):
    def throw(self, *args):
        raise args[0](*args[1:2]) if isinstance(args[0], type) else args[0]


def error_class(probe):
    class E(Exception):
        def __init__(self, *args):
            probe()
            super().__init__(*args)
    return E


def stop_raising(probe):
    class Stop(StopIteration):
        @property
        def value(self):
            probe()
            return ["property"]

    class Inner(Iterator):
        def throw(self, *args):
            raise Stop(["field"])
    return Inner


SCENARIOS = {
    # name: (iterator class or maker, start it first, the outer call)
    "finalizer after send": (OnDel, True, lambda c, p: c.send(None)),
    "finalizer after throw": (OnDel, True, lambda c, p: c.throw(ValueError("thrown"))),
    "finalizer after close": (OnDel, True, lambda c, p: c.close()),
    "throw look-up": (OnThrowLookup, True, lambda c, p: c.throw(ValueError("thrown"))),
    "inner throw": (OnThrow, True, lambda c, p: c.throw(ValueError("thrown"))),
    "inner close": (OnClose, True, lambda c, p: c.close()),
    "inner close for GeneratorExit": (OnClose, True, lambda c, p: c.throw(GeneratorExit)),
    "exception __init__ before start": (Iterator, False, lambda c, p: c.throw(error_class(p), "v")),
    "exception __init__, iterator without throw": (Iterator, True, lambda c, p: c.throw(error_class(p), "v")),
    "exception __init__ in the iterator's throw": (Reraising, True, lambda c, p: c.throw(error_class(p), "v")),
    "StopIteration subclass value": (None, True, lambda c, p: c.throw(KeyError)),
}


def run(make, scenario, op, nested):
    inner_class, start, outer_call = SCENARIOS[scenario]
    probe = Probe(op)
    inner_class = inner_class or stop_raising(probe)
    coroutine = make(lambda name: Awaitable(inner_class(probe)), nested)
    probe.holder[0] = coroutine
    if start:
        coroutine.send(None)
    result = outcome(lambda: outer_call(coroutine, probe))
    after = outcome(lambda: coroutine.send(None))
    probe.holder[0] = None
    del coroutine
    gc.collect()
    return {"seen": probe.seen, "result": result, "after": after}


def closed_by_the_collector(make):
    probe = Probe("send")
    coroutine = make(lambda name: Awaitable(OnClose(probe)), False)
    probe.holder[0] = coroutine  # coroutine -> iterator -> probe -> coroutine
    coroutine.send(None)
    seen = probe.seen
    del coroutine, probe
    gc.collect()
    return seen


def main(scenario, nested=False):
    warnings.simplefilter("ignore", DeprecationWarning)
    if scenario == "closed by the collector":
        report({"twin": closed_by_the_collector(twin_coroutine), "module": closed_by_the_collector(module_coroutine)})
        return
    for op in ("send", "throw", "close"):
        report({"op": op, "twin": run(twin_coroutine, scenario, op, nested),
                "module": run(module_coroutine, scenario, op, nested)})


if __name__ == "__main__":
    main(**arguments())
