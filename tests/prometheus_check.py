#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reads a document in Prometheus' text exposition format and holds it
against the JSON document of the same run.

  prometheus_check.py compare PROM JSON EDITION
      EDITION is "power-cycle" or "spin-up". Prints each sample that PROM
      should hold, by the values of JSON, and does not hold with that
      value, and each kelvaro_disk_ sample it holds and should not: one
      sample per disk path (the first disk of each), none for a null value,
      a capacity in bytes (in the spin-up edition when its text is all
      digits), the power-on time in seconds, the booleans as 0 or 1, the
      health verdict as a state set (1 for the disk's verdict, 0 for the
      three others) and one sample per reason, one sample per disk left
      out, and a run that succeeded.

The labels are read as the format writes them: a backslash escapes a
backslash, a double quote or an n (a line feed). A line the reader cannot
take is printed, and the exit status is then 1."""
import json
import re
import sys

SAMPLE = re.compile(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)\Z")
ESCAPES = {"\\": "\\", '"': '"', "n": "\n"}


def labels_of(text):
    labels = {}
    i = 0
    while i < len(text):
        eq = text.index("=", i)
        name = text[i:eq]
        if text[eq + 1] != '"':
            raise ValueError("label value not quoted: " + text)
        value = ""
        j = eq + 2
        while text[j] != '"':
            if text[j] == "\\":
                value += ESCAPES[text[j + 1]]
                j += 2
            else:
                value += text[j]
                j += 1
        labels[name] = value
        i = j + 1
        if i < len(text):
            if text[i] != ",":
                raise ValueError("no comma between labels: " + text)
            i += 1
    return labels


def read_samples(path):
    samples = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            match = SAMPLE.match(line)
            if not match:
                print("not a sample: " + repr(line))
                sys.exit(1)
            labels = labels_of(match.group(3) or "")
            key = (match.group(1), tuple(sorted(labels.items())))
            if key in samples:
                print("the same series twice: " + repr(line))
                sys.exit(1)
            samples[key] = match.group(4)
    return samples


def expected_samples(doc, edition):
    spinup = edition == "spin-up"
    counter = "spin_up_count" if spinup else "power_cycle_count"
    counter_metric = ("kelvaro_disk_spin_ups_total" if spinup else
                      "kelvaro_disk_power_cycles_total")
    want = {}

    def put(name, labels, value):
        if value is not None:
            want[(name, tuple(sorted(labels.items())))] = int(value)

    seen = set()
    for disk in doc["disks"]:
        if disk["path"] in seen:
            continue
        seen.add(disk["path"])
        at = {"disk": disk["path"]}
        info = dict(at)
        for name in ("model_family", "model_name", "serial_number"):
            info[name] = disk[name] or ""
        put("kelvaro_disk_info", info, 1)
        if spinup:
            text = disk["capacity_text"]
            capacity = int(text) if text and text.isdigit() else None
        else:
            capacity = disk["capacity_bytes"]
        put("kelvaro_disk_capacity_bytes", at, capacity)
        hours = disk["power_on_hours"]
        put("kelvaro_disk_power_on_time_seconds", at,
            None if hours is None else hours * 3600)
        put(counter_metric, at, disk[counter])
        put("kelvaro_disk_errors_total", at, disk["error_count"])
        smartctl = disk["smartctl"]
        put("kelvaro_disk_smartctl_exit_status", at, smartctl["exit_status"])
        for name in ("failing", "timed_out", "asleep"):
            put("kelvaro_disk_" + name, at, smartctl[name])
        health = disk["health"]
        for verdict in ("ok", "warn", "fail", "unknown"):
            put("kelvaro_disk_health", dict(at, verdict=verdict),
                health["verdict"] == verdict)
        for reason in health["reasons"]:
            put("kelvaro_disk_health_reason_info", dict(at, reason=reason), 1)
    for drive in doc["left_out"]:
        put("kelvaro_disk_left_out",
            {"disk": drive["path"], "ignore_entry": drive["ignore_entry"]}, 1)
    put("kelvaro_run_success", {}, 1)
    return want


def main():
    if len(sys.argv) != 5 or sys.argv[1] != "compare":
        print(__doc__)
        sys.exit(2)
    got = read_samples(sys.argv[2])
    with open(sys.argv[3], encoding="utf-8") as f:
        doc = json.load(f)
    want = expected_samples(doc, sys.argv[4])
    for key, value in sorted(want.items()):
        if key not in got:
            print("missing: %s %r = %d" % (key[0], key[1], value))
        elif float(got[key]) != value:
            print("%s %r: %s, not %d" % (key[0], key[1], got[key], value))
    for key in sorted(got):
        if key[0].startswith("kelvaro_disk_") and key not in want:
            print("not in the JSON document: %s %r" % key)


main()
