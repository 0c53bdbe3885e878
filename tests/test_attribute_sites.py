"""The module remembers, per place in its code, where a record's or the
resolver's attribute lives for a given class, and where an own method is.
Each case first resolves once with the plain classes, so that those caches are
filled, then changes a class or an instance the way Python code may, and
resolves again: the module must give what its twin gives (results, sources,
the exception), and each change must be seen at once."""

import gc

import pytest

from fakes import FakeIndexClient, RecordingLogger, Settings
from reference import twin
from support import outcome, run_now

# root 1.0 -> dep-a ==1.0, dep-b ==1.0; dep-a 1.0 -> dep-b ==2.0 (a conflict).
DEPENDENCIES = {
    ("root", "1.0"): [{"name": "dep-a", "version_spec": "==1.0"}, {"name": "dep-b", "version_spec": "==1.0"}],
    ("dep-a", "1.0"): [{"name": "dep-b", "version_spec": "==2.0"}],
}


def _resolver(module, dependencies=DEPENDENCIES, cls=None):
    client = FakeIndexClient(dependencies=dict(dependencies), default_versions=["1.0", "2.0", "3.0"])
    resolver = (cls or module.DependencyResolver)(Settings())
    resolver.client = client
    return resolver


def _settled_subclass(module):
    """A subclass of the resolver of its own, used once: its instances share
    keys no other test has added to."""
    cls = type("Resolver", (module.DependencyResolver,), {})
    run_now(_resolver(module, cls=cls).resolve([module.PackageSpec("root", "1.0")]))
    return cls


def _settle(module):
    """Resolve once with the classes as they are, filling the caches."""
    run_now(_resolver(module).resolve([module.PackageSpec("root", "1.0")]))


def _picture(module, resolver, specs):
    logger = RecordingLogger()
    module.logger = logger
    try:
        result = run_now(resolver.resolve(specs))
    except Exception as error:  # noqa: BLE001 - the exception is what is compared
        result = error
    return outcome(result), logger.records


def _both(monkeypatch, change):
    """`change(module, monkeypatch)` returns (resolver, specs) to resolve;
    the twin's and the module's pictures, in that order."""
    import importlib

    from support import MODULE_NAME

    dr = importlib.import_module(MODULE_NAME)
    pictures = []
    for module in (twin, dr):
        monkeypatch.setattr(module, "logger", module.logger)
        _settle(module)
        resolver, specs = change(module, monkeypatch)
        pictures.append(_picture(module, resolver, specs))
        monkeypatch.undo()
    return pictures


def _upper_name(module, monkeypatch, cls_attr="name"):
    """A property for `name` on PackageSpec that reads and writes the
    instance's own dict, answering upper case."""

    def get(self):
        return vars(self)[cls_attr].upper()

    def set_(self, value):
        vars(self)[cls_attr] = value

    monkeypatch.setattr(module.PackageSpec, cls_attr, property(get, set_), raising=False)


def _with_property(module, monkeypatch):
    _upper_name(module, monkeypatch)
    return _resolver(module), [module.PackageSpec("root", "1.0")]


def _with_getattribute(module, monkeypatch):
    def getattribute(self, name):
        value = object.__getattribute__(self, name)
        return value + ".0" if name == "version" else value

    monkeypatch.setattr(module.PackageSpec, "__getattribute__", getattribute, raising=False)
    dependencies = dict(DEPENDENCIES)
    dependencies[("root", "1.0.0")] = DEPENDENCIES[("root", "1.0")]
    dependencies[("dep-a", "1.0.0")] = DEPENDENCIES[("dep-a", "1.0")]
    return _resolver(module, dependencies), [module.PackageSpec("root", "1.0")]


def _deleted_attribute(module, monkeypatch):
    spec = module.PackageSpec("root", "1.0")
    del spec.version
    return _resolver(module), [spec]


def _deleted_with_getattr(module, monkeypatch):
    monkeypatch.setattr(module.PackageSpec, "__getattr__", lambda self, name: "fallback-" + name, raising=False)
    spec = module.PackageSpec("root", "1.0")
    del spec.name
    return _resolver(module), [spec]


def _dict_replaced(module, monkeypatch):
    spec = module.PackageSpec("root", "1.0")
    spec.__dict__ = {"name": "dep-a", "version": "1.0", "extras": [], "from_dist": False}
    return _resolver(module), [spec, module.PackageSpec("root", "1.0")]


def _dict_read_then_written(module, monkeypatch):
    spec = module.PackageSpec("root", "1.0")
    vars(spec)["name"] = "dep-a"
    vars(spec)[1] = "a key that is no attribute name"  # the dict stops sharing the instance's slots
    vars(spec)["name"] = "dep-b"
    return _resolver(module), [spec]


def _dict_read_then_replaced(module, monkeypatch):
    spec = module.PackageSpec("root", "1.0")
    vars(spec)
    spec.__dict__ = {"name": "dep-a", "version": "1.0", "extras": [], "from_dist": False}
    return _resolver(module), [spec]


def _subclass_interleaved(module, monkeypatch):
    class Loud(module.PackageSpec):
        @property
        def name(self):
            return vars(self)["name"].upper()

        @name.setter
        def name(self, value):
            vars(self)["name"] = value

    plain = module.PackageSpec
    return _resolver(module), [plain("dep-b", "1.0"), Loud("root", "1.0"), plain("dep-a", "1.0"), Loud("x", "1")]


def _class_changed_by_the_client(module, monkeypatch):
    dependencies = dict(DEPENDENCIES)

    def answer():
        _upper_name(module, monkeypatch)
        return DEPENDENCIES[("root", "1.0")]

    dependencies[("root", "1.0")] = answer
    return _resolver(module, dependencies), [module.PackageSpec("root", "1.0")]


def _resolver_cache_property(module, monkeypatch):
    from fakes import FakePackageCache

    resolver = _resolver(module)
    cache = FakePackageCache(paths={("dep-a", "1.0", ""): "/cache/dep-a.whl"})
    monkeypatch.setattr(module.DependencyResolver, "package_cache", property(lambda self: cache), raising=False)
    return resolver, [module.PackageSpec("root", "1.0")]


def _normalizer_on_the_instance(module, monkeypatch):
    resolver = _resolver(module, cls=_settled_subclass(module))
    resolver._normalize_name = lambda name: "one-name"
    return resolver, [module.PackageSpec("root", "1.0")]


def _normalizer_changed_by_the_client(module, monkeypatch):
    dependencies = dict(DEPENDENCIES)
    cls = _settled_subclass(module)

    def answer():
        cls._normalize_name = lambda self, name: "one-name"
        return DEPENDENCIES[("root", "1.0")]

    dependencies[("root", "1.0")] = answer
    return _resolver(module, dependencies, cls), [module.PackageSpec("root", "1.0"), module.PackageSpec("dep-b", "3.0")]


def _best_version_on_the_instance(module, monkeypatch):
    resolver = _resolver(module, cls=_settled_subclass(module))

    async def best(name, version_spec, extras=None):
        return "9.9", False

    resolver._resolve_best_version = best
    return resolver, [module.PackageSpec("root", "1.0")]


def _resolver_dict_replaced(module, monkeypatch):
    resolver = _resolver(module, cls=_settled_subclass(module))
    resolver.__dict__ = dict(vars(resolver), _normalize_name=lambda name: "one-name")
    return resolver, [module.PackageSpec("root", "1.0")]


@pytest.mark.parametrize("change", [
    _with_property, _with_getattribute, _deleted_attribute, _deleted_with_getattr, _dict_replaced,
    _dict_read_then_written, _dict_read_then_replaced, _subclass_interleaved, _class_changed_by_the_client, _resolver_cache_property,
    _normalizer_on_the_instance, _normalizer_changed_by_the_client, _best_version_on_the_instance,
    _resolver_dict_replaced,
], ids=lambda change: change.__name__.strip("_"))
def test_a_change_after_the_caches_are_filled_is_seen(monkeypatch, change):
    twin_picture, module_picture = _both(monkeypatch, change)
    assert module_picture == twin_picture


def test_a_class_collected_and_replaced_is_not_mistaken_for_the_old_one(dr):
    """Subclasses made and dropped one after another often reuse an address;
    alternate ones answer `name` through a property, so a cache that kept the
    old class's answer would read the wrong thing."""
    for round_ in range(40):
        namespace = {}
        if round_ % 2:
            namespace["name"] = property(lambda self: "dep-b", lambda self, value: None)
        cls = type("Spec", (dr.PackageSpec,), namespace)
        spec = cls("root", "1.0")
        if not round_ % 2:
            spec.name = "root"
        result = run_now(_resolver(dr).resolve([spec]))
        names = [package.spec.name for package in result.packages]
        assert names == (["dep-b"] if round_ % 2 else ["root", "dep-a", "dep-b"]), round_
        del cls, spec, result
        gc.collect()


class _CountingName(str):
    """A normalized name whose hashing and comparing are Python code, counted."""

    calls = []

    def __hash__(self):
        self.calls.append("hash")
        return str.__hash__(self)

    def __eq__(self, other):
        self.calls.append("eq")
        return str.__eq__(self, other)


def test_a_visit_key_whose_parts_run_python_code_is_hashed_and_compared_as_in_python(dr):
    """`key in visited` and `visited.add(key)` hash the key twice; a single
    insertion would be one hash fewer, which only plain strs may save."""
    counts = []
    for module in (twin, dr):
        _CountingName.calls = []
        cls = type("Resolver", (module.DependencyResolver,), {"_normalize_name": lambda self, name: _CountingName(name)})
        specs = [module.PackageSpec("root", "1.0"), module.PackageSpec("root", "1.0")]
        dependencies = {("root", "1.0"): [{"name": "dep-a", "version_spec": "==1.0"}]}  # no name met twice
        result = run_now(_resolver(module, dependencies, cls).resolve(specs))
        counts.append(([package.spec.name for package in result.packages], _CountingName.calls))
    assert counts[1] == counts[0]
    assert counts[0][1].count("hash") >= 6
