#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prints what a JSON parser finds in one smartctl --json output for the seven
values kelvaro reports, one per line, in this order: model family, model name,
serial number, capacity in bytes, self-test error count, power-on hours,
power cycles. An absent value prints as an empty line.

Each value is read from the place smartctl's JSON gives it (user_capacity.bytes,
power_on_time.hours, ...; for a SCSI disk, scsi_model_name and
scsi_start_stop_cycle_counter.accumulated_start_stop_cycles). Some drives
report a value only elsewhere, inside a vendor log: no place then says which
of the members of that name is the drive's, so the line is every value of
such a member, in the output's order, each after an ASCII record separator
(0x1e), and any of them will do."""
import json
import sys

SEPARATOR = "\x1e"


def every_member(node, name, found):
    if isinstance(node, dict):
        for key, value in node.items():
            if key == name and not isinstance(value, (dict, list)):
                found.append(value)
            every_member(value, name, found)
    elif isinstance(node, list):
        for value in node:
            every_member(value, name, found)
    return found


def at(node, *path):
    for key in path:
        if not isinstance(node, dict) or key not in node:
            return None
        node = node[key]
    return node


def first_of(*values):
    for value in values:
        if value is not None:
            return value
    return None


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    log = at(doc, "ata_smart_self_test_log") or {}
    places = [
        (("model_family",), at(doc, "model_family")),
        (("model_name", "scsi_model_name"),
         first_of(at(doc, "model_name"), at(doc, "scsi_model_name"))),
        (("serial_number",), at(doc, "serial_number")),
        (("bytes",), at(doc, "user_capacity", "bytes")),
        (("error_count_total",),
         first_of(at(log, "standard", "error_count_total"),
                  at(log, "extended", "error_count_total"))),
        (("hours",), at(doc, "power_on_time", "hours")),
        (("power_cycle_count", "accumulated_start_stop_cycles"),
         first_of(at(doc, "power_cycle_count"),
                  at(doc, "scsi_start_stop_cycle_counter",
                     "accumulated_start_stop_cycles"))),
    ]
    for names, value in places:
        if value is not None:
            print(value)
            continue
        elsewhere = []
        for name in names:
            every_member(doc, name, elsewhere)
        print("".join(SEPARATOR + str(v) for v in elsewhere))


main()
