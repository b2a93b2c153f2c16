#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reads a JSON document as a strict reader would, and says what it holds.

  json_check.py leaves DOC
      Prints every leaf of DOC, one per line, as its path (member names and
      array indexes joined by dots), a blank and its value: null, true,
      false, a decimal integer, or a double quote followed by the text as
      it is. An empty object or array prints as {} or [].

  json_check.py report DOC OUTPUT EDITION
      OUTPUT is the standard output of a text run of the same edition
      ("power-cycle" or "spin-up") on the same disks. Prints each value of
      DOC's disks that is not what the report's block shows, once the
      report's bytes are read as below: a string as it is, a number in
      decimal, null as the report shows a value not found (empty text, or
      0 for a number).

  json_check.py strings INPUTS DOC
      DOC is an array of strings, INPUTS has one line per element: the bytes
      the element was written from, in hex. Prints each element that is not
      what the bytes give when every well-formed UTF-8 sequence is kept and
      every other byte stands for U+FFFD.

Either way the document must be strict: UTF-8 with nothing that is not
well-formed, no control character unescaped (U+007F to U+009F included), no
member named twice, no NaN or Infinity, no number with a fraction or an
exponent. Otherwise it says why and the exit status is 1."""
import json
import sys


def fail(why):
    print("not strict JSON: " + why)
    sys.exit(1)


def unique_members(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        fail("a member named twice in " + repr(names))
    return dict(pairs)


def no_constant(name):
    fail("the constant " + name)


def no_float(text):
    fail("a number with a fraction or an exponent: " + text)


def load(path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        fail(str(error))
    for char in text:
        if "\x7f" <= char <= "\x9f":
            fail("an unescaped control character U+%04X" % ord(char))
    try:
        return json.loads(text, strict=True, object_pairs_hook=unique_members,
                          parse_constant=no_constant, parse_float=no_float)
    except json.JSONDecodeError as error:
        fail(str(error))


def leaves(node, path, out):
    if isinstance(node, dict) or isinstance(node, list):
        items = node.items() if isinstance(node, dict) else enumerate(node)
        empty = True
        for key, value in items:
            empty = False
            leaves(value, path + [str(key)], out)
        if empty:
            out.append((path, "{}" if isinstance(node, dict) else "[]"))
        return
    if node is None:
        shown = "null"
    elif node is True or node is False:
        shown = "true" if node else "false"
    elif isinstance(node, int):
        shown = str(node)
    else:
        shown = '"' + node
    out.append((path, shown))


# Each member of a disk that the report shows, with the label of its line
# and what the line shows for null, as the power-cycle edition prints them.
REPORT_FIELDS = [
    ("path", "Path:          ", None),
    ("model_family", "ModelFamily:   ", ""),
    ("model_name", "ModelName:     ", ""),
    ("capacity_bytes", "Capacity:      ", "0"),
    ("serial_number", "Serial:        ", ""),
    ("power_on_hours", "PowerOnHours:  ", "0"),
    ("power_cycle_count", "PowerCycle:   ", "0"),
    ("error_count", "ErrorCount:    ", "0"),
]
# The spin-up edition keeps the capacity as text, and names the counter
# otherwise.
SPIN_UP_FIELDS = {
    "capacity_bytes": ("capacity_text", "Capacity:      ", ""),
    "power_cycle_count": ("spin_up_count", "SpinUpCount:   ", "0"),
}
OPENING_RULE = "------------DRIVES---------------"
CLOSING_RULE = "---------------------------------"


def report_blocks(path):
    """The report's blocks, each a list of its eight lines."""
    with open(path, "rb") as f:
        lines = replaced(f.read()).split("\n")
    start = lines.index(OPENING_RULE) + 1
    end = len(lines) - 1 - lines[::-1].index(CLOSING_RULE)
    body = lines[start:end]
    if len(body) % 9 != 0:
        fail("the report has %d lines between its rules" % len(body))
    return [body[i:i + 8] for i in range(0, len(body), 9)]


def compare_with_report(doc, output, edition):
    fields = REPORT_FIELDS
    if edition == "spin-up":
        fields = [SPIN_UP_FIELDS.get(field[0], field) for field in fields]
    blocks = report_blocks(output)
    disks = doc["disks"]
    if len(disks) != len(blocks):
        print("%d disks for %d report blocks" % (len(disks), len(blocks)))
        return
    for n, (disk, block) in enumerate(zip(disks, blocks)):
        for (member, label, when_null), line in zip(fields, block):
            value = disk[member]
            if value is None and when_null is not None:
                want = when_null
            elif isinstance(value, str):
                want = value
            elif isinstance(value, int) and not isinstance(value, bool):
                want = str(value)
            else:
                print("disk %d: %s is %r" % (n, member, value))
                continue
            if line != label + want:
                print("disk %d: %s is %r, the report shows %r"
                      % (n, member, value, line))


def replaced(data):
    """Each well-formed UTF-8 sequence kept, each other byte U+FFFD, by way
    of Python's own strict decoder: at each place, the one sequence of one
    to four bytes that decodes, or else the byte alone."""
    text = []
    i = 0
    while i < len(data):
        for length in range(1, 5):
            try:
                text.append(data[i:i + length].decode("utf-8", "strict"))
                i += length
                break
            except UnicodeDecodeError:
                continue
        else:
            text.append("\ufffd")
            i += 1
    return "".join(text)


def main():
    if sys.argv[1] == "leaves":
        out = []
        leaves(load(sys.argv[2]), [], out)
        for path, shown in out:
            print(".".join(path) + " " + shown)
        return
    if sys.argv[1] == "report":
        compare_with_report(load(sys.argv[2]), sys.argv[3], sys.argv[4])
        return
    with open(sys.argv[2]) as f:
        inputs = [bytes.fromhex(line.strip()) for line in f]
    strings = load(sys.argv[3])
    if len(strings) != len(inputs):
        fail("%d strings for %d inputs" % (len(strings), len(inputs)))
    for data, got in zip(inputs, strings):
        want = replaced(data)
        if got != want:
            print("bytes %s: got %r, want %r" % (data.hex(), got, want))


main()
