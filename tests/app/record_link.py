#!/usr/bin/env python3
"""A stand-in for the user's browser in the smoke test: the desktop's default handler of https addresses
in a test home. Appends its arguments after the record file's name, as one JSON list a line."""
import json
import sys

with open(sys.argv[1], "a") as record:
    record.write(json.dumps(sys.argv[2:]) + "\n")
