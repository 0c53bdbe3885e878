"""Programs that the tests run in a fresh interpreter, so that a crash fails
one test instead of ending the run, and so that each starts with the
interpreter's state untouched. Each is run as `python -m programs.<name>
ARGUMENTS`, ARGUMENTS being a JSON object (see frame_support.run_program),
and reports what it saw through `channel.report`."""
