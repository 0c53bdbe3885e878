"""How a program and the test that runs it talk: the test's arguments as one
JSON object in argv[1], and one `REPORT <json>` line on stdout per report."""

import json
import sys


def arguments():
    return json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}


def report(value):
    sys.stdout.write("REPORT " + json.dumps(value) + "\n")
    sys.stdout.flush()
