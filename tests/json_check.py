#!/usr/bin/env python3
"""Reads a JSON document as a strict reader would, and says what it holds.

  json_check.py leaves DOC
      Prints every leaf of DOC, one per line, as its path (member names and
      array indexes joined by dots), a blank and its value: null, true,
      false, a decimal integer, or a double quote followed by the text as
      it is. An empty object or array prints as {} or [].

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
