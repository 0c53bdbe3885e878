"""Stand-ins for the resolver's collaborators that record what they were asked.

Every fake appends to one shared ``calls`` journal, so a test can check the
order of index queries and cache look-ups across collaborators.
"""

import asyncio


class RecordingLogger:
    """Keeps every log call as (level, message, args) in call order."""

    def __init__(self):
        self.records = []

    def _record(self, level, message, args, kwargs):
        if kwargs:
            args = args + (kwargs,)
        self.records.append((level, message, args))

    def debug(self, message, *args, **kwargs):
        self._record("debug", message, args, kwargs)

    def info(self, message, *args, **kwargs):
        self._record("info", message, args, kwargs)

    def warning(self, message, *args, **kwargs):
        self._record("warning", message, args, kwargs)

    def error(self, message, *args, **kwargs):
        self._record("error", message, args, kwargs)

    def lines(self):
        """(level, message) pairs; fails loudly if a call passed extra arguments."""
        extra = [record for record in self.records if record[2]]
        assert not extra, f"log calls with arguments besides the message: {extra}"
        return [(level, message) for level, message, _ in self.records]


class RaisingLogger(RecordingLogger):
    """Raises the given exception from every call at one level."""

    def __init__(self, level, exc):
        super().__init__()
        self.failing_level = level
        self.exc = exc

    def _record(self, level, message, args, kwargs):
        super()._record(level, message, args, kwargs)
        if level == self.failing_level:
            raise self.exc


def _answer(value):
    """An exception instance stored as an answer is raised instead of returned;
    a function stored as an answer is called and its result returned."""
    if isinstance(value, BaseException):
        raise value
    if callable(value):
        return value()
    return value


class FakeIndexClient:
    """Answers index and environment questions from dictionaries.

    dependencies: (name, version) -> dependency data (default: no dependencies)
    versions:     name -> version list (default: ``default_versions``, itself None)
    dist:         (name, version_spec) -> installed version (default: None)
    An exception instance as an answer is raised, a function is called. With ``suspend`` every awaited
    query yields to the event loop once before answering.
    """

    def __init__(self, dependencies=None, versions=None, dist=None, suspend=False, calls=None,
                 default_versions=None):
        self.dependencies = dependencies or {}
        self.versions = versions or {}
        self.default_versions = default_versions
        self.dist = dist or {}
        self.suspend = suspend
        self.calls = [] if calls is None else calls

    async def get_dependencies(self, *args, **kwargs):
        self.calls.append(("get_dependencies",) + args + ((kwargs,) if kwargs else ()))
        if self.suspend:
            await asyncio.sleep(0)
        return _answer(self.dependencies.get(args, []))

    async def get_versions(self, *args, **kwargs):
        self.calls.append(("get_versions",) + args + ((kwargs,) if kwargs else ()))
        if self.suspend:
            await asyncio.sleep(0)
        return _answer(self.versions.get(args[0], self.default_versions))

    def check_specifier_in_dist(self, *args, **kwargs):
        self.calls.append(("check_specifier_in_dist",) + args + ((kwargs,) if kwargs else ()))
        return _answer(self.dist.get(args[:2]))

    def names(self):
        """Just the operation names of the journal, in order."""
        return [call[0] for call in self.calls]


class FakePackageCache:
    """Answers get_cached_package from a dict keyed by (name, version, extras_key)."""

    def __init__(self, paths=None, calls=None):
        self.paths = paths or {}
        self.calls = [] if calls is None else calls

    def get_cached_package(self, *args, **kwargs):
        self.calls.append(("get_cached_package",) + args + ((kwargs,) if kwargs else ()))
        return _answer(self.paths.get(args))


class FalsyPackageCache(FakePackageCache):
    """A cache whose truth value is false (an empty container, say)."""

    def __len__(self):
        return 0


class ReadRecordingRecord(dict):
    """A dependency record that notes every key read through get or subscription."""

    def __init__(self, reads, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.reads = reads

    def get(self, key, *default):
        self.reads.append(("get", key) + default)
        return super().get(key, *default)

    def __getitem__(self, key):
        self.reads.append(("getitem", key))
        return super().__getitem__(key)


class Settings:
    """Opaque settings manager: the resolver only hands it to the index client."""
