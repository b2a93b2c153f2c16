#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prints what a JSON parser finds in one smartctl --json output for the seven
values kelvaro reports, one per line, in this order: model family, model name,
serial number, capacity in bytes, self-test error count, power-on hours,
power cycles. An absent number prints as an empty line.

Each value is taken from its usual place (user_capacity.bytes,
power_on_time.hours, ...). When that place is absent, the first member of the
same name anywhere in the output stands for it: some drives report their serial
and counters only inside a vendor log. When there is no member of that name at
all, a SCSI disk's model name is its first scsi_model_name, and its counter
its first accumulated_start_stop_cycles (smartctl's start-stop cycle
counter)."""
import json
import sys


def first_member(node, name):
    if isinstance(node, dict):
        for key, value in node.items():
            if key == name and not isinstance(value, (dict, list)):
                return value
            found = first_member(value, name)
            if found is not None:
                return found
    elif isinstance(node, list):
        for value in node:
            found = first_member(value, name)
            if found is not None:
                return found
    return None


def at(node, *path):
    for key in path:
        if not isinstance(node, dict) or key not in node:
            return None
        node = node[key]
    return node


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    log = at(doc, "ata_smart_self_test_log") or {}
    errors = at(log, "standard", "error_count_total")
    if errors is None:
        errors = at(log, "extended", "error_count_total")
    places = [
        ("model_family", at(doc, "model_family")),
        ("model_name", at(doc, "model_name")),
        ("serial_number", at(doc, "serial_number")),
        ("bytes", at(doc, "user_capacity", "bytes")),
        ("error_count_total", errors),
        ("hours", at(doc, "power_on_time", "hours")),
        ("power_cycle_count", at(doc, "power_cycle_count")),
    ]
    fallbacks = {
        "model_name": "scsi_model_name",
        "power_cycle_count": "accumulated_start_stop_cycles",
    }
    for name, value in places:
        if value is None:
            value = first_member(doc, name)
        if value is None and name in fallbacks:
            value = first_member(doc, fallbacks[name])
        print("" if value is None else value)


main()
