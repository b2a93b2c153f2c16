#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Counts the report fields that kelvaro leaves empty or 0 although the
smartctl output it read holds the fact.

usage: bench/missing-facts.py KELVARO SMARTCTL_JSON...

Runs the built program KELVARO once per file, in a scratch working directory
whose ./hwinfo lists one disk and whose ./smartctl prints the file, and
compares the report block with what tests/json_fields.py (Python's json
module) finds in the same file at each field's place or, when there is
none, elsewhere. A field counts as missing when the report shows
empty text or 0 while the JSON holds a non-empty text or a number other than
0. Prints one line per missing field and a total per field.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
JSON_FIELDS = os.path.join(HERE, "..", "tests", "json_fields.py")
# The report's labels in the order json_fields.py prints the values.
LABELS = ["ModelFamily", "ModelName", "Serial", "Capacity", "ErrorCount",
          "PowerOnHours", "Counter"]
COUNTER_LABELS = ("PowerCycle", "SpinUpCount")


def json_values(sample):
    """What json_fields.py finds in `sample`, one list of texts per label:
    one text for a value at its place, each one found elsewhere otherwise,
    none when the JSON has no such member."""
    out = subprocess.run([sys.executable, JSON_FIELDS, sample],
                         stdout=subprocess.PIPE, check=True).stdout
    values = {}
    for label, line in zip(LABELS, out.decode("utf-8").split("\n")):
        if line.startswith("\x1e"):
            values[label] = line[1:].split("\x1e")
        else:
            values[label] = [line] if line else []
    return values


def report_fields(kelvaro, sample):
    """{label: value text} of the one report block kelvaro prints."""
    with tempfile.TemporaryDirectory() as work:
        for tool, body in (("hwinfo", "printf '  /dev/sda  disk\\n'\n"),
                           ("smartctl", 'cat "$KELVARO_SAMPLE"\n')):
            path = os.path.join(work, tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        out = subprocess.run([kelvaro], cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL,
                             env=dict(os.environ, KELVARO_SAMPLE=sample),
                             check=True).stdout.decode("utf-8",
                                                       "surrogateescape")
    lines = out.split("\n")
    start = lines.index("Path:          /dev/sda")
    fields = {}
    for line in lines[start + 1:start + 8]:
        label, _, value = line.partition(":")
        if label in COUNTER_LABELS:
            label = "Counter"
        fields[label] = value.lstrip(" ")
    return fields


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n\n")[1])
        return 2
    kelvaro = os.path.abspath(argv[1])
    totals = {label: 0 for label in LABELS}
    for sample in argv[2:]:
        sample = os.path.abspath(sample)
        fields = report_fields(kelvaro, sample)
        for label, values in json_values(sample).items():
            facts = [value for value in values if value not in ("", "0")]
            if facts and fields[label] in ("", "0"):
                totals[label] += 1
                print("%s: %s is %r, the JSON has %r"
                      % (os.path.basename(sample), label, fields[label],
                         " or ".join(facts)))
    print("missing: %d in %d files (%s)"
          % (sum(totals.values()), len(argv) - 2,
             ", ".join("%s %d" % kv for kv in totals.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
