#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the fleet test's run: check.py TMP PLAY_STATUS DEB_VERSION.

TMP holds play.log (ansible-playbook's output), report/ (fleet.json, fleet.csv), direct/ (each reachable host's
own kelvaro --json: HOST.stdout, HOST.stderr, HOST.rc), hosts/ (the working
directories) and foxtrot-ignore-before. The disks each host must report,
and what it must leave out, are worked out by hand from the stand-in tools
that tests/fleet/run gives it; the values must be the ones that host's own
run gives.
"""

import csv
import json
import os
import subprocess
import sys

from checks import check, finish


def left(path, ptuuid):
    return {"path": path, "ignore_entry": path, "ptuuid": ptuuid}


SDA_ID = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba"
SDF_ID = "4d4fe391-d328-468c-ba10-ad45f6f592c3"

# Host -> (status, the disks in hwinfo's recorded order less those left
# out, the disks left out).
EXPECTED = {
    "alpha": ("ok", ["/dev/sdf", "/dev/sde"], [left("/dev/sda", SDA_ID)]),
    "bravo": ("ok", ["/dev/sdk", "/dev/sdz", "/dev/sdg", "/dev/sdaa"], []),
    "charlie": ("ok", ["/dev/sdb", "/dev/sdg"], [left("/dev/sdf", SDF_ID)]),
    "delta": ("stopped", None, None),
    "echo": ("unreachable", None, None),
    "foxtrot": ("ok", ["/dev/sdk"], [left("/dev/sda", SDA_ID)]),
}
DELTA_ERROR = "[ERROR] different uuid found than in ignore file:/dev/sde"
ECHO_ADDRESS = "192.0.2.15"
DELTA_LINE = "delta: stopped: " + DELTA_ERROR
ECHO_LINE = "echo: unreachable: "

DISK_COLUMNS = [
    "path", "model_family", "model_name", "capacity_bytes", "capacity_text",
    "serial_number", "power_on_hours", "power_cycle_count", "spin_up_count",
    "error_count",
]
COLUMNS = ["host", "status"] + DISK_COLUMNS + ["reason"]


def cell(value):
    return "" if value is None else str(value)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    tmp, play_status, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    # 2 is ansible-playbook's status when a task failed: the report's last.
    check("the play fails: a host stopped and one is unreachable",
          2, play_status)
    log = read(os.path.join(tmp, "play.log"))
    check("the play names the hosts that gave no document, with why", [],
          [line for line in (DELTA_LINE, ECHO_LINE) if line not in log])

    installed = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Version}", "kelvaro"],
        stdout=subprocess.PIPE, text=True).stdout
    check("the play installed the package's version", version, installed)

    with open(os.path.join(tmp, "report", "fleet.json"), encoding="utf-8") as f:
        fleet = json.load(f)
    with open(os.path.join(tmp, "report", "fleet.csv"), encoding="utf-8",
              newline="") as f:
        rows = list(csv.reader(f))
    check("fleet.json: one entry per host", sorted(EXPECTED), sorted(fleet))
    check("fleet.csv: the header", COLUMNS, rows[0] if rows else None)
    rows_of = {}
    for row in rows[1:]:
        rows_of.setdefault(row[0], []).append(row)

    for host, (status, paths, left_out) in EXPECTED.items():
        entry = fleet.get(host, {})
        check(host + ": status", status, entry.get("status"))
        if status != "ok":
            check(host + ": no document", None, entry.get("document"))
            check(host + ": one CSV row, with the reason",
                  [[host, status] + [""] * len(DISK_COLUMNS) +
                   [entry.get("reason")]], rows_of.get(host))
            continue
        direct = os.path.join(tmp, "direct", host)
        check(host + ": its own run's exit status", "0",
              read(direct + ".rc").strip())
        own = json.loads(read(direct + ".stdout"))
        check(host + ": its own run's disks",
              paths, [d["path"] for d in own["disks"]])
        check(host + ": its own run's left-out disks", left_out,
              own["left_out"])
        check(host + ": fleet.json holds its own document", own,
              entry.get("document"))
        check(host + ": no reason", "", entry.get("reason"))
        check(host + ": fleet.csv rows, one per disk of its own run",
              [[host, "ok"] + [cell(d.get(c)) for c in DISK_COLUMNS] + [""]
               for d in own["disks"]], rows_of.get(host))

    delta = fleet.get("delta", {})
    check("delta: the reason is its [ERROR] line", DELTA_ERROR,
          delta.get("reason"))
    direct = os.path.join(tmp, "direct", "delta")
    check("delta: its own run stops with 1", "1", read(direct + ".rc").strip())
    check("delta: its own run prints no document", "",
          read(direct + ".stdout"))
    check("delta: its own run's [ERROR] line", [DELTA_ERROR],
          [line for line in read(direct + ".stderr").splitlines()
           if line.startswith("[ERROR] ")])

    bravo = (fleet.get("bravo", {}).get("document") or {}).get("disks", [])
    check("bravo: a model name written as a template is kept as text",
          ["{{ 6 * 7 }} Samsung SSD 860 EVO 500GB"],
          [d.get("model_name") for d in bravo if d.get("path") == "/dev/sdg"])

    reason = fleet.get("echo", {}).get("reason", "")
    check("echo: the reason names its address", True, ECHO_ADDRESS in reason)

    hosts = os.path.join(tmp, "hosts")
    check("charlie: kelvaro-setup wrote the ignore file",
          "/dev/sdf:" + SDF_ID + "\n",
          read(os.path.join(hosts, "charlie", "work", "ignoreDrives.conf")))
    check("charlie: kelvaro-setup linked the tools",
          [os.path.join(hosts, "charlie", "tools", t)
           for t in ("hwinfo", "blkid", "smartctl")],
          [os.readlink(os.path.join(hosts, "charlie", "work", t))
           for t in ("hwinfo", "blkid", "smartctl")])
    check("foxtrot: kelvaro-setup kept the ignore file",
          read(os.path.join(tmp, "foxtrot-ignore-before")),
          read(os.path.join(hosts, "foxtrot", "work", "ignoreDrives.conf")))

    finish()
    print("fleet test passed")


if __name__ == "__main__":
    main()
