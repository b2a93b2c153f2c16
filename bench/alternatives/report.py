#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""kelvaro's job done the way a user might write it in Python: the tools are
started without a shell (subprocess with an argument list) and smartctl's
output is read with the json module instead of line by line.

Prints the same lines as kelvaro for the benchmark's working directories:
the start-up lines, one tagged line per member named like one of the seven
keys in document order, then the report, where a SCSI disk's
scsi_model_name and accumulated_start_stop_cycles stand in for an absent
model_name and power_cycle_count. Run it in the working directory.
"""
import json
import subprocess
import sys

TAGS = {
    "model_family": "ModelFamily",
    "model_name": "ModelName",
    "serial_number": "Serial",
    "bytes": "Capacity",
    "error_count_total": "ErrorCount",
    "hours": "PowerOnHours",
    "power_cycle_count": "PowerCycle",
}
# Members that print nothing but stand in for a usual one that is absent.
FALLBACKS = {
    "model_name": "scsi_model_name",
    "power_cycle_count": "accumulated_start_stop_cycles",
}
U64, U32, I32 = 2**64 - 1, 2**32 - 1, 2**31 - 1
out = sys.stdout


def run(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE).stdout.decode(
        "utf-8", "surrogateescape")


def text(v):
    if isinstance(v, str):
        return v
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, dict):
        return "{"
    if isinstance(v, list):
        return "["
    return json.dumps(v)


def number(v, top):
    """Leading decimal digits, 0 when there are none or the value is
    negative, the field's maximum when it is too large."""
    s = text(v).lstrip(" \t\n\v\f\r")
    if s[:1] == "-":
        return 0
    if s[:1] == "+":
        s = s[1:]
    digits = len(s) - len(s.lstrip("0123456789"))
    return min(int(s[:digits]), top) if digits else 0


def members(node):
    """(name, value) of every object member, in document order."""
    if isinstance(node, dict):
        for name, value in node.items():
            yield name, value
            yield from members(value)
    elif isinstance(node, list):
        for item in node:
            yield from members(item)


def main():
    for line in ("kelvaro", "created app", "app logic", "search drives ..."):
        print(line, file=out)
    disks = []
    for line in run(["./hwinfo", "--short", "--disk"]).splitlines():
        if "/dev/sd" in line:
            rest = line[2:]
            end = min((i for i in map(rest.find, " \t\r\n") if i >= 0),
                      default=len(rest))
            disks.append(rest[:end])

    try:
        with open("ignoreDrives.conf", encoding="utf-8",
                  errors="surrogateescape", newline="") as f:
            entries = f.read().split("\n")
    except OSError:
        entries = []
    for line in entries:
        if "/dev/sd" not in line or ":" not in line:
            continue
        head, _, uuid = line.rpartition(":")
        path = head.rpartition(":")[2]
        kept = []
        for disk in disks:
            if disk != path:
                kept.append(disk)
                continue
            found = ""
            for tline in run(["./blkid", disk]).splitlines():
                if 'PTUUID="' in tline:
                    found = tline.split('PTUUID="', 1)[1].split('"', 1)[0]
            if found != uuid:
                print("[ERROR] different uuid found than in ignore file:" + disk,
                      file=out)
                sys.exit(1)
        disks = kept

    records = []
    for disk in disks:
        try:
            doc = json.loads(run(["./smartctl", "--json", "-a", disk]))
        except ValueError:
            doc = {}
        first = {}
        stand_in = {}
        for name, value in members(doc):
            if name in TAGS:
                print("%s |%s|" % (TAGS[name], text(value)), file=out)
                first.setdefault(name, value)
            elif name in FALLBACKS.values():
                stand_in.setdefault(name, value)
        for name, fallback in FALLBACKS.items():
            if name not in first and fallback in stand_in:
                first[name] = stand_in[fallback]
        records.append((disk, first))

    print("------------DRIVES---------------", file=out)
    for disk, r in records:
        print("Path:          " + disk, file=out)
        print("ModelFamily:   " + text(r.get("model_family", "")), file=out)
        print("ModelName:     " + text(r.get("model_name", "")), file=out)
        print("Capacity:      %d" % number(r.get("bytes", ""), U64), file=out)
        print("Serial:        " + text(r.get("serial_number", "")), file=out)
        print("PowerOnHours:  %d" % number(r.get("hours", ""), U32), file=out)
        print("PowerCycle:   %d" % number(r.get("power_cycle_count", ""), U32),
              file=out)
        print("ErrorCount:    %d" % number(r.get("error_count_total", ""), I32),
              file=out)
        print("", file=out)
    print("---------------------------------", file=out)


if __name__ == "__main__":
    sys.stdout.reconfigure(errors="surrogateescape")
    main()
