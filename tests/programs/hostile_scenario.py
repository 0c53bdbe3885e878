"""One scenario of hostile.py, run against each of `kinds` in turn (the twin
first by default: its outcome is the expectation, and it is reported before
the compiled module gets a chance to crash), with a silent module logger.
Reports the scenario's outcome once per kind. With `give_up_after` (seconds)
the program dumps its threads' stacks and exits with an error once that
time is up, so that a scenario that never ends fails instead of running on."""

import faulthandler

import hostile
import support
from programs.channel import arguments, report


def main(scenario, args=(), kinds=("twin", "compiled"), give_up_after=None):
    if give_up_after is not None:
        faulthandler.dump_traceback_later(give_up_after, exit=True)
    for kind in kinds:
        module = hostile.load_module(kind)
        module.logger = support.SilentLogger()
        report(getattr(hostile, scenario)(module, *args))


if __name__ == "__main__":
    main(**arguments())
