"""One scenario of hostile.py, run against each of `kinds` in turn (the twin
first by default: its outcome is the expectation, and it is reported before
the compiled module gets a chance to crash), with a silent module logger.
Reports the scenario's outcome once per kind."""

import hostile
import support
from programs.channel import arguments, report


def main(scenario, args=(), kinds=("twin", "compiled")):
    for kind in kinds:
        module = hostile.load_module(kind)
        module.logger = support.SilentLogger()
        report(getattr(hostile, scenario)(module, *args))


if __name__ == "__main__":
    main(**arguments())
