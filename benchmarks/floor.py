"""The floor under a resolution: its collaborator calls and nothing else.

One resolution is run with its index client and logger wrapped by recorders
that journal every call (method, arguments, answer) in order and pass it on.
Replaying the journal calls the same client and logger methods with the same
arguments, in the same order, from one plain coroutine with nothing in
between: what any resolver making those calls has to pay. The difference
between a resolver's time and the floor is the resolver's own work.
"""

_CLIENT_CALLS = {  # method name -> whether its answer is awaited
    "get_dependencies": True,
    "get_versions": True,
    "check_specifier_in_dist": False,
}
_LOG_LEVELS = ("debug", "info", "warning", "error")


class _Journal:
    def __init__(self):
        self.calls = []  # [target, method name, args, awaited, answer, raised]

    def note(self, target, method, args, awaited):
        """Journals a call as it is made; the answer is filled in when it returns or raises."""
        entry = [target, method, args, awaited, None, False]
        self.calls.append(entry)
        return entry

    async def call_async(self, target, method, inner, args):
        entry = self.note(target, method, args, True)
        try:
            entry[4] = await inner(*args)
        except Exception as error:
            entry[4], entry[5] = error, True
            raise
        return entry[4]

    def call(self, target, method, inner, args):
        entry = self.note(target, method, args, False)
        try:
            entry[4] = inner(*args)
        except Exception as error:
            entry[4], entry[5] = error, True
            raise
        return entry[4]


class _RecordingClient:
    """Passes each index-client call on to `inner` and journals it with its answer."""

    def __init__(self, inner, journal):
        self._inner = inner
        self._journal = journal

    async def get_dependencies(self, name, version):
        return await self._journal.call_async("client", "get_dependencies", self._inner.get_dependencies,
                                              (name, version))

    async def get_versions(self, name):
        return await self._journal.call_async("client", "get_versions", self._inner.get_versions, (name,))

    def check_specifier_in_dist(self, name, version_spec, extras):
        return self._journal.call("client", "check_specifier_in_dist", self._inner.check_specifier_in_dist,
                                  (name, version_spec, extras))


class _RecordingLogger:
    """Passes each log call on to `inner` and journals it."""

    def __init__(self, inner, journal):
        for level in _LOG_LEVELS:
            setattr(self, level, self._recorder(inner, journal, level))

    @staticmethod
    def _recorder(inner, journal, level):
        method = getattr(inner, level)

        def record(message):
            return journal.call("logger", level, method, (message,))

        return record


class Replay:
    """One resolution's collaborator calls, ready to be made again."""

    def __init__(self, calls, client, logger):
        self.calls = calls  # [target, method name, args, awaited, answer, raised], in call order
        targets = {"client": client, "logger": logger}
        # Bound once here, so a replay pays for the calls and not for finding them.
        self._steps = [(getattr(targets[target], method), args, awaited, raised)
                       for target, method, args, awaited, _, raised in calls]

    def signature(self):
        """The calls without their answers: what two resolvers must agree on."""
        return [(target, method, args) for target, method, args, _, _, _ in self.calls]

    async def run(self):
        for method, args, awaited, raised in self._steps:
            if raised:
                try:
                    await method(*args) if awaited else method(*args)
                except Exception:
                    pass
            elif awaited:
                await method(*args)
            else:
                method(*args)

    async def answers(self):
        """What the replayed calls answer, in order: the answer, or the type of
        what they raised (to check a replay against its journal)."""
        found = []
        for method, args, awaited, _ in self._steps:
            try:
                found.append(await method(*args) if awaited else method(*args))
            except Exception as error:
                found.append(type(error))
        return found

    def journal_answers(self):
        return [type(answer) if raised else answer for _, _, _, _, answer, raised in self.calls]


def record(impl, resolver, specs, run):
    """Run `resolver.resolve(specs)` with `run`, journaling its client and
    `impl.logger` calls; returns the Replay over the resolver's own client
    and logger."""
    client, logger = resolver.client, impl.logger
    journal = _Journal()
    resolver.client = _RecordingClient(client, journal)
    impl.logger = _RecordingLogger(logger, journal)
    try:
        run(resolver.resolve(specs))
    finally:
        resolver.client, impl.logger = client, logger
    return Replay(journal.calls, client, logger)
