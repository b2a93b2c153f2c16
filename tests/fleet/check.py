#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the fleet test's runs: check.py TMP VERSION OLD_VERSION RELEASE.

TMP holds, for each run of the play (check, first, second, limit, batches),
NAME.log (ansible-playbook's output), NAME.status (its exit status) and
NAME.report (the report folder after it, when there was one); before,
after-check, after-first and after-second (each host's installed kelvaro,
working directories, textfile collector's directory and timer link at that
time); direct/ (each host's own kelvaro --json: HOST.stdout, HOST.stderr,
HOST.rc); the files kelvaro-setup left; and metrics-service.rc,
metrics-service.out and metrics.prom, from the timer's service run by hand
on metrics.
VERSION is the package's, RELEASE the version of the release host's; a
package built after the release must sort after it and upgrade that host.
The disks each host must report, and what it must leave out, are worked
out by hand from the stand-in tools that tests/fleet/run gives it; the
values must be the ones that host's own run gives.
"""

import csv
import json
import os
import re
import subprocess
import sys

from checks import check, finish


def left(path, ptuuid):
    return {"path": path, "ignore_entry": path, "ptuuid": ptuuid}


SDA_ID = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba"
SDF_ID = "4d4fe391-d328-468c-ba10-ad45f6f592c3"
STOPS_ERROR = "[ERROR] different uuid found than in ignore file:/dev/sde"

# Host -> (status, the disks it reports, in hwinfo's recorded order, and
# the disks it leaves out). The disks of a host that gives no document are
# None.
EXPECTED = {
    "fresh": ("ok", ["/dev/sdb", "/dev/sdg"], [left("/dev/sdf", SDF_ID)]),
    "current": ("ok", ["/dev/sdf", "/dev/sde"], [left("/dev/sda", SDA_ID)]),
    "old": ("ok", ["/dev/sdk", "/dev/sdz", "/dev/sdg", "/dev/sdaa"], []),
    "stops": ("stopped", None, None),
    "hangs": ("ok", ["/dev/sdf", "/dev/sdg", "/dev/sde"], []),
    "stuck": ("run-timeout", None, None),
    "sudoer": ("ok", ["/dev/sdk"], [left("/dev/sda", SDA_ID)]),
    "nosudo": ("no-root", None, None),
    "nohwinfo": ("missing-dependency", None, None),
    "gone": ("unreachable", None, None),
    "metrics": ("ok", ["/dev/sdb", "/dev/sde"], []),
    "release": ("ok", ["/dev/sdg", "/dev/sde"], []),
}
# The reasons known in full; the others are checked for one line and a word.
REASONS = {
    "stops": STOPS_ERROR,
    "stuck": "kelvaro ran past the bound of 3 s",
    "nohwinfo": "apt cannot get hwinfo",
}
REASON_WORDS = {"nosudo": "sudo", "gone": "192.0.2.20"}
# What check mode must say on each host it reaches.
CHECK_SAYS = {
    "fresh": ["would install kelvaro {new}",
              "would make the working directory /var/lib/kelvaro with "
              "kelvaro-setup (it lacks hwinfo, blkid, smartctl)"],
    "current": ["kelvaro {new} is installed: nothing to do",
                "the working directory /var/lib/kelvaro has its tools: "
                "nothing to do"],
    "old": ["would upgrade kelvaro from {old} to {new}",
            "the working directory /var/lib/kelvaro has its tools: "
            "nothing to do"],
    "release": ["would upgrade kelvaro from {release} to {new}",
                "the working directory /var/lib/kelvaro has its tools: "
                "nothing to do"],
    "sudoer": ["would install kelvaro {new}",
               "would make the working directory /var/lib/kelvaro with "
               "kelvaro-setup (it lacks hwinfo, blkid, smartctl)"],
}
MAKE_WORKDIR = ("would make the working directory %s with kelvaro-setup "
                "(it lacks hwinfo, blkid, smartctl)")
CHECK_SAYS["metrics"] = ["would install kelvaro {new}",
                         MAKE_WORKDIR % "/srv/kelvaro",
                         MAKE_WORKDIR % "/var/lib/kelvaro",
                         "would enable kelvaro-textfile.timer"]
TIMER_LINK = "/lib/systemd/system/kelvaro-textfile.timer"
# A host of the --limit run (--tags run) -> its status.
LIMITED = {"fresh": "ok", "stops": "stopped", "nohwinfo": "not-installed"}

DISK_COLUMNS = [
    "path", "model_family", "model_name", "capacity_bytes", "capacity_text",
    "serial_number", "power_on_hours", "power_cycle_count", "spin_up_count",
    "error_count",
]
SMARTCTL_COLUMNS = ["exit_status", "timed_out", "failing", "notes"]
HEALTH_COLUMNS = ["health", "health_reasons"]
NVME_MEMBERS = ["namespaces", "critical_warning", "available_spare",
                "available_spare_threshold", "percentage_used",
                "media_errors", "unsafe_shutdowns", "num_err_log_entries",
                "temperature"]
COLUMNS = (["host", "status"] + DISK_COLUMNS +
           ["smartctl_" + c for c in SMARTCTL_COLUMNS] + HEALTH_COLUMNS +
           ["nvme_" + c for c in NVME_MEMBERS] + ["reason"])


def cell(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, list):
        return "\n".join(value)
    return str(value)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def recap(log):
    """Host -> {"ok": N, "changed": N, ...} from the play's recap."""
    hosts = {}
    for line in log[log.find("PLAY RECAP"):].splitlines()[1:]:
        match = re.match(r"(\S+)\s*:\s*(.*)", line)
        if match:
            hosts[match.group(1)] = {
                k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", match.group(2))}
    return hosts


def failures(log):
    """Host -> the message of its failed task, from "fatal: [HOST]: FAILED!
    => {...}" lines."""
    found = {}
    for line in log.splitlines():
        match = re.match(r"fatal: \[([^]]+)\]: FAILED! => (\{.*\})$", line)
        if match:
            found[match.group(1)] = json.loads(match.group(2)).get("msg")
    return found


def debug_messages(log):
    """Host -> the messages its debug tasks printed."""
    found = {}
    pattern = r'^(?:ok|changed): \[([^]]+)\] => \{\n    "msg": (".*")\n\}'
    for match in re.finditer(pattern, log, re.M):
        found.setdefault(match.group(1), []).append(json.loads(match.group(2)))
    return found


def report(tmp, name):
    folder = os.path.join(tmp, name + ".report")
    with open(os.path.join(folder, "fleet.json"), encoding="utf-8") as f:
        fleet = json.load(f)
    with open(os.path.join(folder, "fleet.csv"), encoding="utf-8",
              newline="") as f:
        rows = list(csv.reader(f))
    return fleet, rows


def own_runs(tmp):
    """Host -> its own kelvaro --json document, for the hosts that give one."""
    own = {}
    for host, (status, _, _) in EXPECTED.items():
        direct = os.path.join(tmp, "direct", host)
        if status == "ok":
            check(host + ": its own run's exit status", "0",
                  read(direct + ".rc").strip())
            own[host] = json.loads(read(direct + ".stdout"))
    return own


def check_own_runs(own, tmp):
    for host, document in own.items():
        _, paths, left_out = EXPECTED[host]
        check(host + ": its own run's disks", paths,
              [d["path"] for d in document["disks"]])
        check(host + ": its own run's left-out disks", left_out,
              document["left_out"])
    hung = [d["smartctl"]["timed_out"] for d in own["hangs"]["disks"]]
    check("hangs: its own run gives up on /dev/sdf alone",
          [True, False, False], hung)
    direct = os.path.join(tmp, "direct", "stops")
    check("stops: its own run stops with 1", "1", read(direct + ".rc").strip())
    check("stops: its own run's [ERROR] line", [STOPS_ERROR],
          [line for line in read(direct + ".stderr").splitlines()
           if line.startswith("[ERROR] ")])


def check_report(name, fleet, rows, own, statuses):
    check(name + ": fleet.json holds the run's hosts", sorted(statuses),
          sorted(fleet))
    check(name + ": fleet.csv's header", COLUMNS, rows[0] if rows else None)
    rows_of = {}
    for row in rows[1:]:
        rows_of.setdefault(row[0], []).append(row)
    for host, status in statuses.items():
        entry = fleet.get(host, {})
        check("%s: %s: status" % (name, host), status, entry.get("status"))
        if status == "ok":
            check("%s: %s: fleet.json holds its own document" % (name, host),
                  own[host], entry.get("document"))
            check("%s: %s: fleet.csv, a row a disk of its own run" %
                  (name, host),
                  [[host, "ok"] + [cell(d.get(c)) for c in DISK_COLUMNS] +
                   [cell(d["smartctl"][c]) for c in SMARTCTL_COLUMNS] +
                   [cell((d.get("health") or {}).get("verdict")),
                    cell((d.get("health") or {}).get("reasons"))] +
                   [cell((d.get("nvme") or {}).get(c)) for c in NVME_MEMBERS] +
                   [""]
                   for d in own[host]["disks"]], rows_of.get(host))
            continue
        reason = entry.get("reason", "")
        check("%s: %s: no document" % (name, host), None,
              entry.get("document"))
        check("%s: %s: one CSV row, with the reason" % (name, host),
              [[host, status] + [""] * (len(COLUMNS) - 3) + [reason]],
              rows_of.get(host))
        check("%s: %s: the reason is one line" % (name, host),
              [reason.strip()] if reason else [], reason.splitlines())
        if host in REASONS and status == EXPECTED[host][0]:
            check("%s: %s: the reason" % (name, host), REASONS[host], reason)
        if host in REASON_WORDS:
            check("%s: %s: the reason names %s" % (name, host,
                                                  REASON_WORDS[host]),
                  True, REASON_WORDS[host] in reason)


def check_failures(name, log, fleet):
    """Each host that gave no document fails with its status and reason,
    and no other host fails."""
    check(name + ": the failed hosts, each with its status and reason",
          {h: "%s: %s" % (e["status"], e["reason"])
           for h, e in fleet.items() if e["status"] != "ok"},
          failures(log))


def host_state(text):
    """A host_state file's lines: the installed version, the listings of
    /var/lib/kelvaro and /srv/kelvaro, the collector's directory's mode, and
    the target of the timer's link."""
    return dict(zip(["package", "var_lib", "srv", "collector", "timer"],
                    text.split("\n")))


def check_textfile(tmp, state, new):
    tools = "blkid hwinfo ignoreDrives.conf smartctl "
    check("first: metrics has both working directories, the collector's "
          "directory and the timer enabled",
          {"package": "installed " + new, "var_lib": tools, "srv": tools,
           "collector": "755", "timer": TIMER_LINK},
          host_state(state["after-first"]["metrics"]))
    check("first: the hosts without kelvaro_textfile have no collector's "
          "directory and no timer",
          {h: ("", "") for h in EXPECTED if h not in ("gone", "metrics")},
          {h: (host_state(s)["collector"], host_state(s)["timer"])
           for h, s in state["after-first"].items() if h != "metrics"})
    check("second: every host as the first run left it", state["after-first"],
          state["after-second"])
    check("metrics: the timer's service runs in what the play made", "0",
          read(os.path.join(tmp, "metrics-service.rc")).strip())
    prom = read(os.path.join(tmp, "metrics.prom")).splitlines()
    check("metrics: the service's run succeeded", ["kelvaro_run_success 1"],
          [line for line in prom if line.startswith("kelvaro_run_success")])
    check("metrics: the service's file holds the host's disks",
          EXPECTED["metrics"][1],
          re.findall(r'^kelvaro_disk_info\{disk="([^"]*)"', "\n".join(prom),
                     re.M))


def main():
    tmp, new, old, release = sys.argv[1:5]
    # A package built at the release commit is the release itself: then
    # the release host is at the package's version, as current is.
    check("the package is the release or sorts after it", 0,
          subprocess.call(["dpkg", "--compare-versions", new, "ge", release]))
    upgrades = new != release
    if not upgrades:
        CHECK_SAYS["release"] = CHECK_SAYS["current"][:1] + \
            CHECK_SAYS["release"][1:]
        print("fleet test: the package is the release %s itself, so the "
              "release host is not upgraded" % release)
    runs = {name: read(os.path.join(tmp, name + ".log"))
            for name in ("check", "first", "second", "limit", "batches")}
    status = {name: read(os.path.join(tmp, name + ".status")).strip()
              for name in runs}
    state = {name: {h: read(os.path.join(tmp, name + ".state", h))
                    for h in EXPECTED if h != "gone"}
             for name in ("before", "after-check", "after-first",
                          "after-second")}

    own = own_runs(tmp)
    check_own_runs(own, tmp)
    statuses = {h: s for h, (s, _, _) in EXPECTED.items()}

    # Check mode: no error on a host that can be reached and become root,
    # what would be done said on each, nothing changed and no report.
    check_recap = recap(runs["check"])
    check("check: a status for the failing hosts", "2", status["check"])
    check("check: the hosts that fail", ["gone", "nohwinfo", "nosudo"],
          sorted(h for h, r in check_recap.items() if r.get("failed")))
    check("check: a change counted for each install and kelvaro-setup to come",
          {"fresh": 2, "current": 0, "old": 1, "stops": 1, "hangs": 1,
           "stuck": 1, "sudoer": 2, "nosudo": 0, "nohwinfo": 0, "gone": 0,
           "metrics": 5, "release": int(upgrades)},
          {h: r.get("changed") for h, r in check_recap.items()})
    says = debug_messages(runs["check"])
    for host, lines in CHECK_SAYS.items():
        check("check: what %s says would be done" % host,
              [line.format(new=new, old=old, release=release)
               for line in lines],
              says.get(host))
    check("check: the hosts are as they were", state["before"],
          state["after-check"])
    check("check: no report is written", False,
          os.path.exists(os.path.join(tmp, "check.report")))
    check("check: the failed hosts, each with its status",
          {"gone": "unreachable", "nohwinfo": "missing-dependency",
           "nosudo": "no-root"},
          {h: m.split(":")[0] for h, m in failures(runs["check"]).items()})

    for host in ("fresh", "metrics"):
        check("before: %s has no kelvaro and no working directory" % host,
              "\n" * 5, state["before"][host])
    for host, version in (("old", old), ("release", release)):
        check("before: %s has kelvaro %s" % (host, version),
              "installed %s\n" % version + "blkid hwinfo smartctl \n\n\n\n",
              state["before"][host])
    after = {h: s.split("\n")[0] for h, s in state["after-first"].items()}
    check("first: the package's version on every host that can have it",
          {h: "" if h in ("nosudo", "nohwinfo") else "installed " + new
           for h in after}, after)

    first_recap = recap(runs["first"])
    check("first: a status for the failing hosts", "2", status["first"])
    check("first: the hosts with changes: each not at the version",
          ["fresh", "hangs", "metrics", "old"] + ["release"] * upgrades +
          ["stops", "stuck", "sudoer"],
          sorted(h for h, r in first_recap.items() if r.get("changed")))
    fleet, rows = report(tmp, "first")
    check_report("first", fleet, rows, own, statuses)
    check_failures("first", runs["first"], fleet)
    check("first: fresh's model name written as a template is kept as text",
          ["{{ 6 * 7 }} Samsung SSD 860 EVO 500GB"],
          [d.get("model_name") for d in own["fresh"]["disks"]
           if d.get("path") == "/dev/sdg"])
    disks = [d for doc in own.values() for d in doc["disks"]]
    verdicts = [(d.get("health") or {}).get("verdict") for d in disks]
    figures = ("hosts: 12, disks: %d, failing disks: %d, disks at warn: %d, "
               "disks at fail: %d, hosts stopped: 1, hosts unreachable: 1, "
               "hosts failed otherwise: 3" %
               (len(disks), sum(d["smartctl"]["failing"] for d in disks),
                verdicts.count("warn"), verdicts.count("fail")))
    check("first: the play's figures", True, figures in runs["first"])

    second_recap = recap(runs["second"])
    check("second: a status for the failing hosts", "2", status["second"])
    check("second: nothing changed on any host", {h: 0 for h in EXPECTED},
          {h: r.get("changed") for h, r in second_recap.items()})
    fleet2, rows2 = report(tmp, "second")
    check("second, in batches: the same report as the first", (fleet, rows),
          (fleet2, rows2))

    check("limit: a status for the failing hosts", "2", status["limit"])
    check("limit: only its hosts ran", sorted(LIMITED),
          sorted(recap(runs["limit"])))
    fleet, rows = report(tmp, "limit")
    check_report("limit", fleet, rows, own, LIMITED)
    check_failures("limit", runs["limit"], fleet)

    # old and stops make the first batch; one of two failed, more than 25%.
    check("batches: a status for the failing host", "2", status["batches"])
    check("batches: the play stops after the first batch", ["old", "stops"],
          sorted(recap(runs["batches"])))
    fleet, rows = report(tmp, "batches")
    check_report("batches", fleet, rows, own,
                 {"old": "ok", "stops": "stopped"})

    check_textfile(tmp, state, new)

    check("fresh: kelvaro-setup wrote the ignore file",
          "/dev/sdf:" + SDF_ID + "\n", read(os.path.join(tmp, "fresh-ignore")))
    check("fresh: kelvaro-setup linked the tools",
          ["/kelvaro-test/tools/" + t for t in ("hwinfo", "blkid", "smartctl")],
          read(os.path.join(tmp, "fresh-links")).split())
    # ansible --one-line: "HOST | CHANGED | rc=0 | (stdout) TEXT", each
    # line feed of TEXT written as \n.
    said = {}
    for line in read(os.path.join(tmp, "readme-cat.out")).splitlines():
        match = re.match(r"(\S+) \| \w+ \| rc=(\d+) \| \(stdout\) (.*)", line)
        if match:
            said[match.group(1)] = (match.group(2),
                                    match.group(3).replace("\\n", "\n"))
    check("the README's command reads each host's own ignore file",
          {h: ("0", read(os.path.join(tmp, h + "-own-ignore")).rstrip("\n"))
           for h in ("fresh", "metrics")}, said)
    check("sudoer: kelvaro-setup kept the ignore file",
          read(os.path.join(tmp, "sudoer-ignore-before")),
          read(os.path.join(tmp, "sudoer-ignore-after")))

    finish()
    print("fleet test passed")


if __name__ == "__main__":
    main()
