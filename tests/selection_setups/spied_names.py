"""Stand-ins for the packaging names the module binds: subclasses of Version
and SpecifierSet that record each construction, and unrelated exception
classes. `spied()` hands over (and forgets) the constructions recorded so
far; `restore()` binds packaging's own objects in the module again."""

import importlib

import packaging.specifiers
import packaging.version

from support import MODULE_NAME

module = importlib.import_module(MODULE_NAME)
calls = []


class SpyVersion(packaging.version.Version):
    def __init__(self, text):
        calls.append(("Version", text))
        super().__init__(text)


class SpySpecifierSet(packaging.specifiers.SpecifierSet):
    def __init__(self, text):
        calls.append(("SpecifierSet", text))
        super().__init__(text)


class OtherInvalidVersion(Exception):
    pass


class OtherInvalidSpecifier(Exception):
    pass


def spied():
    found = list(calls)
    calls.clear()
    return found


def restore():
    module.Version = packaging.version.Version
    module.SpecifierSet = packaging.specifiers.SpecifierSet
    module.InvalidVersion = packaging.version.InvalidVersion
    module.InvalidSpecifier = packaging.specifiers.InvalidSpecifier
