#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Tests the fleet report's writer on hosts' outcomes written by hand.

Usage: report_test.py FLEET_REPORT_PY

Each host below is one way a host's run can end; the status, the reason,
the CSV rows and the lines printed for the play are worked out by hand.
"""

import base64
import csv
import io
import json
import os
import subprocess
import sys

from checks import check, finish

import tempfile


def document(disks, edition="power-cycle"):
    return json.dumps({"kelvaro": {"version": "1.1.0", "edition": edition},
                       "disks": disks, "left_out": []})


SMARTCTL = {"exit_status": 0, "notes": [], "timed_out": False,
            "failing": False}
# Nulls and zeros must stay apart; text with a comma, quotes and a line
# break must come back whole from a CSV reader.
DISK = {"path": "/dev/sdb", "model_family": None,
        "model_name": 'Disk "A", rev\n2', "serial_number": "S1",
        "capacity_bytes": 4000787030016, "power_on_hours": 0,
        "power_cycle_count": None, "error_count": 0, "smartctl": SMARTCTL,
        "health": {"verdict": "warn",
                   "reasons": ["attribute 5 (Reallocated_Sector_Ct) raw 8"]}}
# From a kelvaro that gives no health verdict: its cells stay empty.
SPINUP_DISK = {"path": "/dev/sdc", "model_family": "Fam",
               "model_name": "M", "serial_number": None,
               "capacity_text": "500107862016", "power_on_hours": 7,
               "spin_up_count": 3, "error_count": None, "smartctl": SMARTCTL}

FAILING = {"exit_status": 8, "notes": ["SMART status check returned "
                                       "\"DISK FAILING\"", "second note"],
           "timed_out": False, "failing": True}
HUNG = {"exit_status": None, "notes": ["smartctl ran past the time limit"],
        "timed_out": True, "failing": False}
FAILING_DISK = dict(DISK, path="/dev/sdd", smartctl=FAILING, health={
    "verdict": "fail",
    "reasons": ["smartctl exit status 8 (SMART status check returned "
                "\"DISK FAILING\")",
                "attribute 197 (Current_Pending_Sector) raw 878"]})
HUNG_DISK = dict(DISK, path="/dev/sdf", smartctl=HUNG, health={
    "verdict": "unknown", "reasons": ["smartctl ran past the time limit"]})
# From a run with --nvme: an NVMe drive of two namespaces whose health log
# lacks one value, and an sd disk, whose "nvme" is null.
NVME_DISK = dict(DISK, path="/dev/nvme1n2", nvme={
    "namespaces": ["/dev/nvme1n2", "/dev/nvme1n1"], "critical_warning": 0,
    "available_spare": 100, "available_spare_threshold": 10,
    "percentage_used": 3, "media_errors": 0, "unsafe_shutdowns": 12,
    "num_err_log_entries": 22, "temperature": None})
SD_DISK_WITH_NVME = dict(DISK, nvme=None)
APT_ERROR = ("E: Sub-process /usr/bin/dpkg returned an error code (1)\n"
             "dpkg: error processing archive kelvaro.deb\n")

OUTCOMES = {
    "ok": {"rc": 0, "stdout": document([DISK]), "stderr": "", "msg": "",
           "past_bound": False, "bound": 3600},
    "spinup": {"rc": 0, "stdout": document([SPINUP_DISK], "spin-up"),
               "stderr": "kelvaro: /dev/sdc: a note\n", "msg": ""},
    "nodisks": {"rc": 0, "stdout": document([]), "stderr": "", "msg": ""},
    "nvme": {"rc": 0, "stdout": document([NVME_DISK, SD_DISK_WITH_NVME]),
             "stderr": "", "msg": ""},
    "sick": {"rc": 0, "stdout": document([FAILING_DISK, HUNG_DISK]),
             "stderr": "", "msg": ""},
    "stopped": {"rc": 1, "stdout": "",
                "stderr": "kelvaro: ids differ\n"
                          "[ERROR] different uuid found than in ignore "
                          "file:/dev/sde\n", "msg": ""},
    "writeerror": {"rc": 1, "stdout": "",
                   "stderr": "kelvaro: write error: No space left on device\n",
                   "msg": ""},
    "usage": {"rc": 2, "stdout": "",
              "stderr": "kelvaro: unrecognized option '--jsn'\n"
                        "Try 'kelvaro --help' for more information.\n",
              "msg": ""},
    # timeout's statuses: kelvaro ended at the SIGTERM, or was killed.
    "bound": {"rc": 124, "stdout": "", "stderr": "", "msg": "",
              "past_bound": True, "bound": 3600},
    "killed": {"rc": 137, "stdout": "", "stderr": "", "msg": "",
               "past_bound": True, "bound": 60},
    # 124 from kelvaro itself, with no bound set, is no bound passed.
    "unbound": {"rc": 124, "stdout": "", "stderr": "", "msg": "",
                "past_bound": False, "bound": 0},
    "textreport": {"rc": 0, "stdout": "kelvaro\ncreated app\n", "stderr": "",
                   "msg": ""},
    "notadocument": {"rc": 0, "stdout": "[1, 2]", "stderr": "", "msg": ""},
    "install": {"step": "install", "task": "Install the package with apt",
                "failure": APT_ERROR, "stderr": ""},
    "notthere": {"step": "installed"},
    "nohwinfo": {"step": "dependency", "missing": ["hwinfo"],
                 "stdout": "smartmontools:\n  Installed: 7.3-1\n"},
    "nodeps": {"step": "dependency", "missing": ["hwinfo", "a | b"]},
    "noroot": {"step": "become", "task": "Look at the installed version",
               "failure": "Missing sudo password", "stderr": ""},
    "nodpkg": {"step": "query", "task": "Look at the installed version",
               "failure": "[Errno 2] No such file or directory: b'dpkg-query'",
               "stderr": ""},
    "nosetup": {"step": "setup", "task": "Make the working directory",
                "failure": "non-zero return code",
                "stderr": "kelvaro-setup: no lsblk\nmore\n"},
    "gone": {"unreachable": "ssh: connect to host 10.0.0.9 port 22: "
                            "No route to host\nsecond line\n"},
}

STOPPED_REASON = "[ERROR] different uuid found than in ignore file:/dev/sde"
NOT_JSON = "kelvaro's output is not JSON: Expecting value: line 1 column 1 " \
           "(char 0)"
EXPECTED = {
    "bound": ("run-timeout", "kelvaro ran past the bound of 3600 s"),
    "gone": ("unreachable",
             "ssh: connect to host 10.0.0.9 port 22: No route to host"),
    "install": ("not-installed", "Install the package with apt: E: "
                "Sub-process /usr/bin/dpkg returned an error code (1)"),
    "killed": ("run-timeout", "kelvaro ran past the bound of 60 s"),
    "nodeps": ("missing-dependency", "apt cannot get hwinfo, a | b"),
    "nodisks": ("ok", ""),
    "nodpkg": ("failed", "Look at the installed version: [Errno 2] No such "
                         "file or directory: b'dpkg-query'"),
    "nohwinfo": ("missing-dependency", "apt cannot get hwinfo"),
    "noroot": ("no-root", "Missing sudo password"),
    "nosetup": ("failed", "Make the working directory: non-zero return code"),
    "notadocument": ("failed", "kelvaro's output is not its document"),
    "notthere": ("not-installed", "kelvaro is not installed"),
    "nvme": ("ok", ""),
    "ok": ("ok", ""),
    "sick": ("ok", ""),
    "spinup": ("ok", ""),
    "stopped": ("stopped", STOPPED_REASON),
    "textreport": ("failed", NOT_JSON),
    "unbound": ("failed", "kelvaro exit status 124"),
    "usage": ("usage-error", "kelvaro: unrecognized option '--jsn'"),
    "writeerror": ("failed", "kelvaro exit status 1: kelvaro: write error: "
                             "No space left on device"),
}

HEADER = ["host", "status", "path", "model_family", "model_name",
          "capacity_bytes", "capacity_text", "serial_number",
          "power_on_hours", "power_cycle_count", "spin_up_count",
          "error_count", "smartctl_exit_status", "smartctl_timed_out",
          "smartctl_failing", "smartctl_notes", "health", "health_reasons",
          "nvme_namespaces", "nvme_critical_warning", "nvme_available_spare",
          "nvme_available_spare_threshold", "nvme_percentage_used",
          "nvme_media_errors", "nvme_unsafe_shutdowns",
          "nvme_num_err_log_entries", "nvme_temperature", "reason"]
NO_NVME = [""] * 9
EMPTY_DISK = [""] * 25
SDB_CELLS = ["", 'Disk "A", rev\n2', "4000787030016", "", "S1", "0", "", "",
             "0"]
DISK_ROWS = {
    "ok": [["ok", "ok", "/dev/sdb"] + SDB_CELLS +
           ["0", "false", "false", "", "warn",
            "attribute 5 (Reallocated_Sector_Ct) raw 8"] + NO_NVME + [""]],
    "spinup": [["spinup", "ok", "/dev/sdc", "Fam", "M", "", "500107862016", "",
                "7", "", "3", "", "0", "false", "false", "", "", ""] +
               NO_NVME + [""]],
    "nvme": [["nvme", "ok", "/dev/nvme1n2"] + SDB_CELLS +
             ["0", "false", "false", "", "warn",
              "attribute 5 (Reallocated_Sector_Ct) raw 8",
              "/dev/nvme1n2\n/dev/nvme1n1", "0", "100", "10", "3", "0", "12",
              "22", "", ""],
             ["nvme", "ok", "/dev/sdb"] + SDB_CELLS +
             ["0", "false", "false", "", "warn",
              "attribute 5 (Reallocated_Sector_Ct) raw 8"] + NO_NVME + [""]],
    "sick": [["sick", "ok", "/dev/sdd"] + SDB_CELLS +
             ["8", "false", "true",
              'SMART status check returned "DISK FAILING"\nsecond note',
              "fail",
              'smartctl exit status 8 (SMART status check returned "DISK '
              'FAILING")\nattribute 197 (Current_Pending_Sector) raw 878'] +
             NO_NVME + [""],
             ["sick", "ok", "/dev/sdf"] + SDB_CELLS +
             ["", "true", "false", "smartctl ran past the time limit",
              "unknown", "smartctl ran past the time limit"] + NO_NVME + [""]],
}


def judge(script, outcome, path=None):
    """Runs the writer's --judge on one outcome; returns what it printed."""
    encoded = base64.b64encode(json.dumps(outcome).encode()).decode()
    return subprocess.run([sys.executable, script, "--judge"] +
                          ([path] if path else []), input=encoded,
                          stdout=subprocess.PIPE, text=True,
                          check=True).stdout


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as report:
        os.mkdir(os.path.join(report, "hosts"))
        # The play hands each outcome to --judge, which files it.
        verdicts = {host: judge(script, outcome,
                                os.path.join(report, "hosts", host + ".json"))
                    for host, outcome in OUTCOMES.items()}
        with open(os.path.join(report, "hosts", "ok.json"),
                  encoding="utf-8") as f:
            filed = json.load(f)
        run = subprocess.run([sys.executable, script, report],
                             stdout=subprocess.PIPE, text=True, check=False)
        check("exit status", 0, run.returncode)
        with open(os.path.join(report, "fleet.json"), encoding="utf-8") as f:
            fleet = json.load(f)
        with open(os.path.join(report, "fleet.csv"), encoding="utf-8",
                  newline="") as f:
            rows = list(csv.reader(io.StringIO(f.read())))

    check("--judge files the outcome as it came", OUTCOMES["ok"], filed)
    check("--judge: ok, or the status and reason",
          {h: "ok\n" if s == "ok" else "%s: %s\n" % (s, r)
           for h, (s, r) in EXPECTED.items()}, verdicts)
    check("--judge without a file: the reason is standard error's first "
          "line, as text",
          "failed: kelvaro exit status 3: {{ 6 * 7 }}\n",
          judge(script, {"rc": 3, "stderr": "{{ 6 * 7 }}\n"}))
    for host, (status, reason) in EXPECTED.items():
        entry = fleet.get(host, {})
        check(host + ": status and reason", (status, reason),
              (entry.get("status"), entry.get("reason")))
    check("the documents of the hosts that gave one",
          {h: json.loads(OUTCOMES[h]["stdout"])
           for h in ("ok", "spinup", "nodisks", "nvme", "sick")},
          {h: e["document"] for h, e in fleet.items() if e["document"]})

    expected_rows = [HEADER]
    for host, (status, reason) in EXPECTED.items():
        expected_rows += DISK_ROWS.get(
            host, [[host, status] + EMPTY_DISK + [reason]])
    check("fleet.csv, hosts in name order", expected_rows, rows)

    check("the figures for the play",
          ["hosts: 21, disks: 6, failing disks: 1, disks at warn: 3, "
           "disks at fail: 1, hosts stopped: 1, hosts unreachable: 1, "
           "hosts failed otherwise: 14"],
          run.stdout.splitlines())

    finish()


if __name__ == "__main__":
    main()
