#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the lab's runs with --nvme against what the real tools printed in
the same runs.

  check_nvme.py OUTDIR

OUTDIR holds nvme-sysfs.txt (each NVMe block device with its subsystem's
NQN, as nvme-scenario.sh wrote it) and runs/<edition>/11-nvme and
runs/kelvaro/12-nvme-no-wake, laid out as check.py reads its runs. In
11-nvme the ignore file names /dev/nvme1n1, one of the two namespaces of
one drive: every drive but that one is read once, on the first of its
namespaces that hwinfo lists, its block equals smartctl's JSON, and no
smartctl opens any node of the drive left out (its strace says so). In
12-nvme-no-wake, smartctl -n standby reads every NVMe drive all the same.
Prints each run's problems, and the NVMe blocks beside smartctl's JSON;
exits 1 when a run has a problem."""
import json
import os
import re
import sys

from check import Run, json_disks, parse_report, report_block, smart_values

EDITIONS = ["kelvaro", "kelvaro-spinup"]
ENTRY = "/dev/nvme1n1"
ENTRY_ID = "5e7a1c3b-2d4f-4a6e-8b9c-0d1e2f3a4b5c"
NAMESPACE = re.compile(r"/dev/nvme\d+n\d+\Z")
OPEN = re.compile(r'openat\([^,]*, "([^"]*)"')


def read_sysfs(outdir):
    """{namespace path: NQN} for every NVMe block device the guest had."""
    nqns = {}
    with open(os.path.join(outdir, "nvme-sysfs.txt"), encoding="utf-8") as f:
        for line in f:
            name = line.split(" ", 1)[0]
            nqns["/dev/" + name] = line.rstrip("\n").rsplit("subsysnqn ", 1)[1]
    return nqns


def listed(run):
    """The disk nodes of the run's hwinfo listing, in its order."""
    hwinfo = run.calls_of("hwinfo")
    if len(hwinfo) != 1:
        run.fail("hwinfo ran %d times" % len(hwinfo))
        return []
    return [line[2:].split()[0] for line in hwinfo[0].out.split("\n")
            if line.startswith("  /dev/")]


def expected_records(run, nqns):
    """The records the run must give, in hwinfo's order, each with the
    namespaces of its drive (one for an sd disk)."""
    records, drive_of = [], {}
    for node in listed(run):
        if node.startswith("/dev/sd"):
            records.append((node, [node]))
        elif NAMESPACE.match(node):
            if node not in nqns or not nqns[node]:
                run.fail("sysfs gave no NQN for %s" % node)
                continue
            nqn = nqns[node]
            if nqn in drive_of:
                drive_of[nqn].append(node)
            else:
                drive_of[nqn] = [node]
                records.append((node, drive_of[nqn]))
    return records


def smartctl_outputs(run):
    """{path: smartctl's parsed JSON} of the run's smartctl calls."""
    outputs = {}
    for call in run.calls_of("smartctl"):
        try:
            outputs[call.argv[-1]] = json.loads(call.out)
        except ValueError:
            run.fail("smartctl %s printed no JSON" % call)
    return outputs


def check_untouched(run, drive):
    """No smartctl call names or opens a node of `drive` or its controller."""
    nodes = set(drive)
    nodes.update(re.sub(r"n\d+\Z", "", path) for path in drive)
    for call in run.calls_of("smartctl"):
        if call.argv[-1] in nodes:
            run.fail("smartctl ran on %s of the drive left out" % call)
        stem = os.path.join(run.dir, "calls", "%03d-smartctl" % (
            run.calls.index(call)))
        trace = stem + ".strace"
        if not os.path.exists(trace):
            run.fail("no strace of %s" % call)
            continue
        with open(trace, encoding="utf-8", errors="replace") as f:
            opened = OPEN.findall(f.read())
        # smartctl opens an NVMe node it reads (a USB disk it cannot
        # identify it may not open at all): the trace is then worth its word.
        if NAMESPACE.match(call.argv[-1]) and call.argv[-1] not in opened:
            run.fail("the strace of %s does not show it open its disk" % call)
        for path in opened:
            if path in nodes or re.sub(r"\d+\Z", "", path) == "/dev/ng1n":
                run.fail("%s opened %s, of the drive left out" % (call, path))


def check_nvme_run(run, nqns):
    if run.rc != 0:
        run.fail("exit status %d" % run.rc)
    records = expected_records(run, nqns)
    left = [r for r in records if ENTRY in r[1]]
    if len(left) != 1 or len(left[0][1]) != 2:
        run.fail("the drive of %s is not one record of two namespaces: %r"
                 % (ENTRY, left))
        return
    record, drive = left[0]
    kept = [path for path, _ in records if path != record]
    wanted_smartctl = [["--json", "-a", path] for path in kept]
    got = [c.argv for c in run.calls_of("smartctl")]
    if got != wanted_smartctl:
        run.fail("smartctl calls %r, not %r" % (got, wanted_smartctl))
    blkid = [c.argv for c in run.calls_of("blkid")]
    if blkid != [[ENTRY]]:
        run.fail("blkid calls %r, not one for %s" % (blkid, ENTRY))
    check_untouched(run, drive)
    outputs = smartctl_outputs(run)
    blocks = parse_report(run.stdout)
    if list(blocks) != kept:
        run.fail("report paths %r, not %r" % (list(blocks), kept))
    for path in kept:
        if path not in outputs or path not in blocks:
            continue
        want = report_block(path, smart_values(outputs[path]),
                            run.edition)[:8]
        if blocks[path] != want:
            run.fail("block of %s: %r, not %r" % (path, blocks[path], want))
        elif NAMESPACE.match(path):
            doc = outputs[path]
            run.figures.append(
                "%s: %s | smartctl: user_capacity.bytes %s, model_name %r, "
                "serial_number %r, power_on_time.hours %s, "
                "power_cycle_count %s, nvme_total_capacity %s" % (
                    path, " | ".join(b.split(":", 1)[1].strip()
                                     for b in blocks[path][1:]),
                    doc.get("user_capacity", {}).get("bytes"),
                    doc.get("model_name"), doc.get("serial_number"),
                    doc.get("power_on_time", {}).get("hours"),
                    doc.get("power_cycle_count"),
                    doc.get("nvme_total_capacity")))
    how = "it" if record == ENTRY else '"%s"' % ENTRY
    carrier = "" if record == ENTRY else ", which %s carries" % ENTRY
    notes = ['kelvaro: left out %s: ignoreDrives.conf names %s with the '
             'partition-table id "%s"%s' % (record, how, ENTRY_ID, carrier),
             "kelvaro: left out with %s, as namespaces of the same NVMe "
             "drive: %s" % (record, ", ".join(drive))]
    for note in notes:
        if note not in run.stderr.split("\n"):
            run.fail("stderr lacks %r" % note)


def check_no_wake_run(run, nqns):
    """smartctl -n standby reads an NVMe drive as it would without."""
    if run.rc != 0:
        run.fail("exit status %d" % run.rc)
    disks = {d.get("path"): d for d in json_disks(run.stdout)}
    nvme = [c for c in run.calls_of("smartctl")
            if NAMESPACE.match(c.argv[-1])]
    if not nvme:
        run.fail("no smartctl run on an NVMe drive")
    for call in nvme:
        path = call.argv[-1]
        if call.argv != ["--json", "-a", "-n", "standby", path]:
            run.fail("smartctl argv %r" % call.argv)
        doc = json.loads(call.out) if call.out else {}
        disk = disks.get(path, {})
        if call.rc != 0 or "power_mode" in doc:
            run.fail("smartctl -n standby on %s: exit %s, power_mode %r"
                     % (path, call.rc, doc.get("power_mode")))
        if disk.get("smartctl", {}).get("asleep") is not False \
                or disk.get("capacity_bytes") != doc.get(
                    "user_capacity", {}).get("bytes"):
            run.fail("%s: reported %r" % (path, disk))
        log = doc.get("nvme_smart_health_information_log", {})
        if (disk.get("nvme") or {}).get("temperature") != log.get(
                "temperature"):
            run.fail("%s: nvme object %r, health log %r"
                     % (path, disk.get("nvme"), log))
        run.figures.append(
            "smartctl -n standby --json -a %s: exit %s, power_mode %s, "
            "user_capacity.bytes %s: read as without -n standby" % (
                path, call.rc, doc.get("power_mode", "absent"),
                doc.get("user_capacity", {}).get("bytes")))


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1])
        return 2
    try:
        nqns = read_sysfs(argv[1])
    except (OSError, IndexError) as e:
        print("FAIL  no record of the guest's NVMe sysfs (%s)" % e)
        return 1
    failed = 0
    runs = [(ed, "11-nvme", check_nvme_run) for ed in EDITIONS]
    runs.append(("kelvaro", "12-nvme-no-wake", check_no_wake_run))
    for edition, scenario, check in runs:
        name = "%s %s" % (edition, scenario)
        try:
            run = Run(argv[1], edition, scenario)
        except (OSError, ValueError) as e:
            print("FAIL  %s: no complete result (%s)" % (name, e))
            failed += 1
            continue
        try:
            check(run, nqns)
        except Exception as e:  # a malformed record is a failed run
            run.fail("checker stopped: %r" % e)
        print("%s  %s" % ("FAIL" if run.problems else "ok  ", name))
        for problem in run.problems:
            print("  - " + problem)
        for figure in run.figures:
            print("      " + figure)
        failed += bool(run.problems)
    print("FAILED: %d runs" % failed if failed
          else "all %d NVMe runs passed" % len(runs))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
