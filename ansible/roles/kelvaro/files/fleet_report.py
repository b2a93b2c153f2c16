#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the fleet report from what each host gave.

Usage: fleet_report.py REPORT_DIR

REPORT_DIR/hosts/HOST.json holds, for each host, one of:
  {"rc": N, "stdout": "...", "stderr": "...", "msg": "..."}  kelvaro's run
  {"task": "...", "failure": "...", "stderr": "..."}  a step that failed
  {"unreachable": "..."}                        the host could not be reached

Writes REPORT_DIR/fleet.json (host -> status, reason and kelvaro's document)
and REPORT_DIR/fleet.csv (one row per host and disk), then prints one line,
"HOST: STATUS: REASON", for each host that gave no document.
"""

import csv
import json
import os
import sys

# The disk members of kelvaro's document that the CSV shows, in the order of
# the text report's block; both editions' names, so that a fleet running
# both fits in one table (the other edition's columns stay empty).
DISK_COLUMNS = [
    "path", "model_family", "model_name", "capacity_bytes", "capacity_text",
    "serial_number", "power_on_hours", "power_cycle_count", "spin_up_count",
    "error_count",
]
COLUMNS = ["host", "status"] + DISK_COLUMNS + ["reason"]

# kelvaro's exit status when it stopped early; its one line on standard
# error then begins with ERROR_TAG.
STOPPED_STATUS = 1
ERROR_TAG = "[ERROR] "


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def judge(outcome):
    """Returns (status, reason, document) for one host's outcome."""
    if "unreachable" in outcome:
        return "unreachable", outcome["unreachable"], None
    if "task" in outcome:
        reason = outcome["task"] + ": " + outcome.get("failure", "")
        detail = last_line(outcome.get("stderr", ""))
        if detail:
            reason += ": " + detail
        return "failed", reason, None
    rc = outcome.get("rc")
    stderr = outcome.get("stderr", "")
    if rc == 0:
        try:
            document = json.loads(outcome.get("stdout", ""))
        except ValueError as error:
            return "failed", "kelvaro's output is not JSON: %s" % error, None
        if not isinstance(document, dict) or \
                not isinstance(document.get("disks"), list):
            return "failed", "kelvaro's output is not its document", None
        return "ok", "", document
    errors = [line for line in stderr.splitlines()
              if line.startswith(ERROR_TAG)]
    if rc == STOPPED_STATUS and errors:
        return "stopped", errors[-1], None
    reason = "kelvaro exit status %s" % rc
    # msg says why a program that could not be started did not run.
    detail = last_line(stderr) or outcome.get("msg", "")
    if detail:
        reason += ": " + detail
    return "failed", reason, None


def cell(value):
    # A member that is null (or absent) is an empty cell, never 0 or "".
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fleet_report.py REPORT_DIR")
    report_dir = sys.argv[1]
    hosts_dir = os.path.join(report_dir, "hosts")
    fleet = {}
    for name in sorted(os.listdir(hosts_dir)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(hosts_dir, name), encoding="utf-8") as f:
            outcome = json.load(f)
        status, reason, document = judge(outcome)
        fleet[name[:-len(".json")]] = {
            "status": status, "reason": reason, "document": document}

    with open(os.path.join(report_dir, "fleet.json"), "w",
              encoding="utf-8") as f:
        json.dump(fleet, f, indent=2, ensure_ascii=False)
        f.write("\n")

    with open(os.path.join(report_dir, "fleet.csv"), "w", encoding="utf-8",
              newline="") as f:
        writer = csv.writer(f)
        writer.writerow(COLUMNS)
        for host, entry in fleet.items():
            disks = entry["document"]["disks"] if entry["document"] else []
            # A host without disks still gets its row, to show its status.
            for disk in disks or [{}]:
                writer.writerow([host, entry["status"]] +
                                [cell(disk.get(c)) for c in DISK_COLUMNS] +
                                [entry["reason"]])

    for host, entry in fleet.items():
        if entry["status"] != "ok":
            print("%s: %s: %s" % (host, entry["status"], entry["reason"]))


if __name__ == "__main__":
    main()
