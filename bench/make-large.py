#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Builds fixtures/smartctl-large.json, a smartctl --json -a output of about
40 KB, out of the real records in fixtures/smartctl-sde.json.

The ATA disk's output is 7 KB. A drive with a long history prints far more
(a full self-test log, many attributes), so the large output is the same
capture with two of its tables grown from their own entries, copied line
for line, in their original order:

  1. ata_smart_self_test_log.standard.table: its 3 entries are repeated up
     to 21, the number of entries the standard self-test log holds;
  2. ata_smart_attributes.table: its 7 entries are repeated until the file
     reaches 40 KB.

Every other line stays as captured, so each of the seven keys the report
uses still occurs exactly once and where it did; the result is valid JSON
in smartctl's layout (one member per line, two blanks per level).

Usage: make-large.py SOURCE TARGET
"""
import json
import sys

SELF_TEST_LOG_ENTRIES = 21
TARGET_BYTES = 40 * 1024


def table_span(lines, owner):
    """Index of the '"table": [' line inside the member named owner, and
    of the line that closes that array."""
    start = next(i for i, l in enumerate(lines) if l.strip() == f'"{owner}": {{')
    open_ = next(i for i in range(start, len(lines))
                 if lines[i].strip() == '"table": [')
    indent = lines[open_][: len(lines[open_]) - len(lines[open_].lstrip())]
    close = next(i for i in range(open_ + 1, len(lines))
                 if lines[i].rstrip("\n") in (indent + "]", indent + "],"))
    return open_, close, indent + "  "


def entries(body, indent):
    """Splits the lines between '[' and ']' into one list of lines per
    entry, each without its separating comma."""
    out, cur = [], []
    for line in body:
        cur.append(line)
        if line.rstrip("\n").rstrip(",") == indent + "}":
            cur[-1] = indent + "}\n"
            out.append(cur)
            cur = []
    assert not cur, "table entry not closed"
    return out


def grown(lines, owner, count):
    open_, close, indent = table_span(lines, owner)
    own = entries(lines[open_ + 1: close], indent)
    body = []
    for i in range(count):
        entry = list(own[i % len(own)])
        if i + 1 < count:
            entry[-1] = indent + "},\n"
        body += entry
    return lines[: open_ + 1] + body + lines[close:]


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as f:
        lines = f.readlines()
    lines = grown(lines, "ata_smart_self_test_log", SELF_TEST_LOG_ENTRIES)
    open_, close, indent = table_span(lines, "ata_smart_attributes")
    count = len(entries(lines[open_ + 1: close], indent))
    while len("".join(grown(lines, "ata_smart_attributes", count))) < TARGET_BYTES:
        count += 1
    lines = grown(lines, "ata_smart_attributes", count)
    text = "".join(lines)
    json.loads(text)
    with open(target, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
