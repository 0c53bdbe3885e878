"""Set-ups that selection_runner.py imports before it runs a request's
selections (the request names one as "setup"). A set-up's namespace is the
scope in which the request's `before`, `during` and `after` code runs, so
those snippets call what the set-up defines."""
