# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks for the fleet tests: check() compares and prints "ok: NAME" or
"FAIL: NAME" with both values; finish() exits 1 when any check failed."""

import sys

failures = []


def check(name, expected, actual):
    if expected == actual:
        print("ok: " + name)
    else:
        failures.append(name)
        print("FAIL: %s\n--- expected\n%r\n--- actual\n%r" %
              (name, expected, actual))


def finish():
    if failures:
        print("%d checks failed: %s" % (len(failures), ", ".join(failures)))
        sys.exit(1)
