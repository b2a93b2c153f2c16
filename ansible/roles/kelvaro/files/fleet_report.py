#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the fleet report from what each host gave, or judges one host.

Usage: fleet_report.py REPORT_DIR
       fleet_report.py --judge [FILE] < OUTCOME

REPORT_DIR/hosts/HOST.json holds, for each host of the run, one of:
  {"rc": N, "stdout": "...", "stderr": "...", "msg": "...",
   "past_bound": B, "bound": SECONDS}           kelvaro's run
  {"step": "...", "task": "...", "failure": "...", "stderr": "..."}
                                                a step that failed; step is
                                                become, query (dpkg-query
                                                failed), install, installed
                                                (kelvaro is not there),
                                                dependency (with "missing",
                                                the names apt cannot get),
                                                setup or run
  {"unreachable": "..."}                        the host could not be reached

Writes REPORT_DIR/fleet.json (host -> status, reason and kelvaro's document)
and REPORT_DIR/fleet.csv (one row per host and disk), then prints one line
of figures: hosts, disks, failing disks, disks at warn and at fail (by
kelvaro's health verdict), hosts stopped, hosts unreachable and hosts
failed otherwise.

With --judge, reads one outcome on standard input, as base64 of its JSON
(so that the play never reads a host's output as a template), writes it to
FILE when given, and prints "ok", or "STATUS: REASON" for a host that gave
no document.
"""

import base64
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
# What smartctl's run on the disk came to: its exit status, whether it ran
# past kelvaro's time limit, whether it says the disk is failing, and
# kelvaro's notes on it, one a line.
SMARTCTL_COLUMNS = ["exit_status", "timed_out", "failing", "notes"]
# kelvaro's health verdict on the disk and its reasons, one a line; empty
# from a kelvaro that gives none.
HEALTH_COLUMNS = ["health", "health_reasons"]
# An NVMe drive's namespaces, one a line, and its health log's values; empty
# for any other disk, and from a run without --nvme.
NVME_MEMBERS = ["namespaces", "critical_warning", "available_spare",
                "available_spare_threshold", "percentage_used",
                "media_errors", "unsafe_shutdowns", "num_err_log_entries",
                "temperature"]
COLUMNS = (["host", "status"] + DISK_COLUMNS +
           ["smartctl_" + c for c in SMARTCTL_COLUMNS] + HEALTH_COLUMNS +
           ["nvme_" + c for c in NVME_MEMBERS] + ["reason"])

# kelvaro's exit statuses when it stopped early (its one line on standard
# error then begins with ERROR_TAG) and when its command line was wrong.
STOPPED_STATUS = 1
USAGE_STATUS = 2
ERROR_TAG = "[ERROR] "

# A step that failed before kelvaro ran -> the host's status.
STEP_STATUS = {
    "become": "no-root",
    "install": "not-installed",
    "installed": "not-installed",
    "dependency": "missing-dependency",
    "setup": "failed",
    "run": "failed",
}


def first_line(*texts):
    """The first line that is not blank in the first text that has one: a
    reason is one line, and the whole text stays in hosts/HOST.json."""
    for text in texts:
        for line in (text or "").splitlines():
            if line.strip():
                return line.strip()
    return ""


def joined(*parts):
    return ": ".join(part for part in parts if part)


def judge_step(outcome):
    step = outcome.get("step", "")
    status = STEP_STATUS.get(step, "failed")
    if step == "installed":
        return status, "kelvaro is not installed"
    if step == "dependency":
        return status, "apt cannot get " + ", ".join(outcome.get("missing", []))
    why = first_line(outcome.get("failure"), outcome.get("stderr"))
    # Become's own message says it all; another step's names the task.
    if step == "become":
        return status, why
    return status, joined(outcome.get("task", ""), why)


def judge(outcome):
    """Returns (status, reason, document) for one host's outcome."""
    if "unreachable" in outcome:
        return "unreachable", first_line(outcome["unreachable"]), None
    if "step" in outcome:
        return judge_step(outcome) + (None,)
    rc = outcome.get("rc")
    stderr = outcome.get("stderr", "")
    if outcome.get("past_bound"):
        return ("run-timeout", "kelvaro ran past the bound of %s s" %
                outcome.get("bound"), None)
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
    if rc == USAGE_STATUS:
        return "usage-error", first_line(stderr), None
    # msg says why a program that could not be started did not run.
    return ("failed", joined("kelvaro exit status %s" % rc,
                             first_line(stderr, outcome.get("msg"))), None)


def cell(value):
    # A member that is null (or absent) is an empty cell, never 0 or "".
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, list):
        return "\n".join(cell(item) for item in value)
    return str(value)


def disk_row(host, entry, disk):
    smartctl = disk.get("smartctl") or {}
    health = disk.get("health") or {}
    nvme = disk.get("nvme") or {}
    return ([host, entry["status"]] +
            [cell(disk.get(c)) for c in DISK_COLUMNS] +
            [cell(smartctl.get(c)) for c in SMARTCTL_COLUMNS] +
            [cell(health.get("verdict")), cell(health.get("reasons"))] +
            [cell(nvme.get(c)) for c in NVME_MEMBERS] +
            [entry["reason"]])


def figures(fleet):
    statuses = [entry["status"] for entry in fleet.values()]
    disks = [disk for entry in fleet.values() if entry["document"]
             for disk in entry["document"]["disks"]]
    failing = sum(1 for disk in disks
                  if (disk.get("smartctl") or {}).get("failing") is True)
    verdicts = [(disk.get("health") or {}).get("verdict") for disk in disks]
    stopped = statuses.count("stopped")
    unreachable = statuses.count("unreachable")
    other = len(statuses) - statuses.count("ok") - stopped - unreachable
    return ("hosts: %d, disks: %d, failing disks: %d, disks at warn: %d, "
            "disks at fail: %d, hosts stopped: %d, hosts unreachable: %d, "
            "hosts failed otherwise: %d" %
            (len(statuses), len(disks), failing, verdicts.count("warn"),
             verdicts.count("fail"), stopped, unreachable, other))


def write_report(report_dir):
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
                writer.writerow(disk_row(host, entry, disk))

    print(figures(fleet))


def main():
    if sys.argv[1:2] == ["--judge"] and len(sys.argv) <= 3:
        outcome = json.loads(base64.b64decode(sys.stdin.read()))
        if len(sys.argv) == 3:
            with open(sys.argv[2], "w", encoding="utf-8") as f:
                json.dump(outcome, f, ensure_ascii=False)
                f.write("\n")
        status, reason, _ = judge(outcome)
        print("ok" if status == "ok" else "%s: %s" % (status, reason))
    elif len(sys.argv) == 2 and not sys.argv[1].startswith("-"):
        write_report(sys.argv[1])
    else:
        sys.exit("usage: fleet_report.py REPORT_DIR | --judge [FILE] < OUTCOME")


if __name__ == "__main__":
    main()
