"""What the tests and the benchmarks share: the plain-Python twin of the
compiled resolver (`twin`, and `checked`, the twin with the compiled
module's type checks), synthetic dependency graphs with instant index
clients (`graphs`), and the set-up of packaging releases and of the version
engine's switch (`releases`).

Tests and benchmarks import from here and never from each other; both put
the project root on sys.path (the tests in tests/support.py, the
benchmark scripts themselves)."""

# Import name of the compiled module inside the host package.
MODULE_NAME = "tarnwel_master.business_layer.dependency_resolver"
