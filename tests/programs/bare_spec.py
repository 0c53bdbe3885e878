"""Creates and runs the module through _imp from a spec object that has
nothing but `name` and `origin`, plus `attributes`, with each attribute in
`failing` raising when read; with `origin_missing`, reads of origin after
the loader's own one raise AttributeError. Reports the error, or what the
module got of the spec and whether it works."""

import _imp
import importlib.util
import sys
import warnings

from programs.channel import arguments, report
from reference import MODULE_NAME


def spec_class(path, origin_missing):
    class Spec:
        name = MODULE_NAME
        origin_reads = 0

        @property
        def origin(self):
            # the extension loader itself reads origin once to find the file
            Spec.origin_reads += 1
            if origin_missing and Spec.origin_reads > 1:
                raise AttributeError("origin")
            return path

    return Spec


def failing_read(spec):
    return 1 / 0


def main(attributes, failing, origin_missing):
    warnings.simplefilter("ignore", ImportWarning)  # no parent package named: falls back on __name__
    path = importlib.util.find_spec(MODULE_NAME).origin
    Spec = spec_class(path, origin_missing)
    for key in failing:
        setattr(Spec, key, property(failing_read))
    spec = Spec()
    for key, value in attributes.items():
        setattr(spec, key, value)
    try:
        module = _imp.create_dynamic(spec)
        _imp.exec_dynamic(module)
    except Exception as exc:
        report(dict(error=[type(exc).__name__, str(exc)]))
        return
    namespace = vars(module)
    report(dict(
        file=namespace["__file__"] == path if "__file__" in namespace else "absent",
        path=namespace.get("__path__", "absent"),
        package=namespace.get("__package__"),
        loader=repr(namespace.get("__loader__")),
        registered=sys.modules.get(MODULE_NAME) is module,
        works=module.DependencyResolver(None)._normalize_name("X_Y"),
    ))


if __name__ == "__main__":
    main(**arguments())
