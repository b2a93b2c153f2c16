#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Tests the fleet report's writer on hosts' outcomes written by hand.

Usage: report_test.py FLEET_REPORT_PY

Each host below is one way a host's run can end; the status, the reason,
the CSV rows and the lines printed for the play are worked out by hand.
"""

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
        "power_cycle_count": None, "error_count": 0, "smartctl": SMARTCTL}
SPINUP_DISK = {"path": "/dev/sdc", "model_family": "Fam",
               "model_name": "M", "serial_number": None,
               "capacity_text": "500107862016", "power_on_hours": 7,
               "spin_up_count": 3, "error_count": None, "smartctl": SMARTCTL}

OUTCOMES = {
    "ok": {"rc": 0, "stdout": document([DISK]), "stderr": "", "msg": ""},
    "spinup": {"rc": 0, "stdout": document([SPINUP_DISK], "spin-up"),
               "stderr": "kelvaro: /dev/sdc: a note\n", "msg": ""},
    "nodisks": {"rc": 0, "stdout": document([]), "stderr": "", "msg": ""},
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
    "missing": {"rc": 2, "stdout": "", "stderr": "",
                "msg": "[Errno 2] No such file or directory: b'kelvaro'"},
    "textreport": {"rc": 0, "stdout": "kelvaro\ncreated app\n", "stderr": "",
                   "msg": ""},
    "notadocument": {"rc": 0, "stdout": "[1, 2]", "stderr": "", "msg": ""},
    "install": {"task": "Install the package",
                "failure": "dpkg --force-confdef -i kelvaro.deb failed",
                "stderr": "dpkg: error: dpkg frontend lock is locked\n"},
    "gone": {"unreachable": "ssh: connect to host 10.0.0.9 port 22: "
                            "No route to host"},
}

STOPPED_REASON = "[ERROR] different uuid found than in ignore file:/dev/sde"
NOT_JSON = "kelvaro's output is not JSON: Expecting value: line 1 column 1 " \
           "(char 0)"
EXPECTED = {
    "gone": ("unreachable",
             "ssh: connect to host 10.0.0.9 port 22: No route to host"),
    "install": ("failed", "Install the package: dpkg --force-confdef -i "
                          "kelvaro.deb failed: dpkg: error: dpkg frontend "
                          "lock is locked"),
    "missing": ("failed", "kelvaro exit status 2: [Errno 2] No such file or "
                          "directory: b'kelvaro'"),
    "nodisks": ("ok", ""),
    "notadocument": ("failed", "kelvaro's output is not its document"),
    "ok": ("ok", ""),
    "spinup": ("ok", ""),
    "stopped": ("stopped", STOPPED_REASON),
    "textreport": ("failed", NOT_JSON),
    "usage": ("failed", "kelvaro exit status 2: Try 'kelvaro --help' for "
                        "more information."),
    "writeerror": ("failed", "kelvaro exit status 1: kelvaro: write error: "
                             "No space left on device"),
}

HEADER = ["host", "status", "path", "model_family", "model_name",
          "capacity_bytes", "capacity_text", "serial_number",
          "power_on_hours", "power_cycle_count", "spin_up_count",
          "error_count", "reason"]
EMPTY_DISK = [""] * 10

def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as report:
        os.mkdir(os.path.join(report, "hosts"))
        for host, outcome in OUTCOMES.items():
            with open(os.path.join(report, "hosts", host + ".json"), "w",
                      encoding="utf-8") as f:
                json.dump(outcome, f)
        run = subprocess.run([sys.executable, script, report],
                             stdout=subprocess.PIPE, text=True, check=False)
        check("exit status", 0, run.returncode)
        with open(os.path.join(report, "fleet.json"), encoding="utf-8") as f:
            fleet = json.load(f)
        with open(os.path.join(report, "fleet.csv"), encoding="utf-8",
                  newline="") as f:
            rows = list(csv.reader(io.StringIO(f.read())))

    for host, (status, reason) in EXPECTED.items():
        entry = fleet.get(host, {})
        check(host + ": status and reason", (status, reason),
              (entry.get("status"), entry.get("reason")))
    check("the documents of the hosts that gave one",
          {"ok": json.loads(OUTCOMES["ok"]["stdout"]),
           "spinup": json.loads(OUTCOMES["spinup"]["stdout"]),
           "nodisks": json.loads(OUTCOMES["nodisks"]["stdout"])},
          {h: e["document"] for h, e in fleet.items() if e["document"]})

    expected_rows = [HEADER]
    for host, (status, reason) in EXPECTED.items():
        if host == "ok":
            expected_rows.append(
                ["ok", "ok", "/dev/sdb", "", 'Disk "A", rev\n2',
                 "4000787030016", "", "S1", "0", "", "", "0", ""])
        elif host == "spinup":
            expected_rows.append(
                ["spinup", "ok", "/dev/sdc", "Fam", "M", "", "500107862016",
                 "", "7", "", "3", "", ""])
        else:
            expected_rows.append([host, status] + EMPTY_DISK + [reason])
    check("fleet.csv, hosts in name order", expected_rows, rows)

    check("the lines for the play: each host without a document",
          ["%s: %s: %s" % (h, s, r) for h, (s, r) in EXPECTED.items()
           if s != "ok"], run.stdout.splitlines())

    finish()


if __name__ == "__main__":
    main()
