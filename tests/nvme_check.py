#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Holds kelvaro's JSON document of a run with --nvme, whose one disk is an
NVMe drive read from one smartctl output, against what Python's JSON parser
finds in that output.

  nvme_check.py SMARTCTL_JSON KELVARO_JSON NAMESPACES...

Prints each value that differs, and exits with status 1 when one does: the
capacity is user_capacity's bytes (never nvme_total_capacity), the other
values as tests/json_fields.py reads them, the "nvme" object's namespaces
are NAMESPACES, and each of its health-log members is the member of
nvme_smart_health_information_log, or null where that holds none."""
import json
import sys

HEALTH = ["critical_warning", "available_spare", "available_spare_threshold",
          "percentage_used", "media_errors", "unsafe_shutdowns",
          "num_err_log_entries", "temperature"]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        out = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        doc = json.load(f)
    bad = []

    def same(what, got, want):
        if got != want or type(got) is not type(want):
            bad.append("%s: %r, not %r" % (what, got, want))

    disks = doc["disks"]
    if len(disks) != 1:
        print("%d disks, not 1" % len(disks))
        sys.exit(1)
    disk = disks[0]
    capacity = out.get("user_capacity", {}).get("bytes")
    if "capacity_text" in disk:
        same("capacity_text", disk["capacity_text"],
             None if capacity is None else str(capacity))
    else:
        same("capacity_bytes", disk["capacity_bytes"], capacity)
    same("model_name", disk["model_name"], out.get("model_name"))
    same("serial_number", disk["serial_number"], out.get("serial_number"))
    same("power_on_hours", disk["power_on_hours"],
         out.get("power_on_time", {}).get("hours"))
    counter = "spin_up_count" if "spin_up_count" in disk else \
        "power_cycle_count"
    same(counter, disk[counter], out.get("power_cycle_count"))
    nvme = disk["nvme"]
    same("nvme.namespaces", nvme["namespaces"], sys.argv[3:])
    log = out.get("nvme_smart_health_information_log", {})
    for name in HEALTH:
        value = log.get(name)
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            value = None
        same("nvme." + name, nvme[name], value)
    for line in bad:
        print(line)
    sys.exit(1 if bad else 0)


main()
