#!/usr/bin/env python3
"""Proves that check.py rejects wrong runs, on this run's own results.

usage: check_mutants.py OUTDIR

Copies the results of a passing lab run, spoils each copy the way a faulty
program would have (a wrong value, a wrong order, a disk removed without an
entry, a smartctl run after the uuid mismatch, a missing error line, a lost
stderr, a SCSI disk without its model name, a USB disk without its note),
and requires check.py to fail every copy while it passes the untouched one.
Exits 0 when all of that holds.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def edit(path, old, new):
    with open(path, "rb") as f:
        data = f.read()
    if old.encode() not in data:
        raise LookupError("%r not in %s" % (old, path))
    with open(path, "wb") as f:
        f.write(data.replace(old.encode(), new.encode(), 1))


def run_dir(root, edition, scenario):
    return os.path.join(root, "runs", edition, scenario)


def stdout_of(root, edition, scenario):
    return os.path.join(run_dir(root, edition, scenario), "stdout")


def wrong_hours(root):
    # The first disk's power-on hours, in the report only.
    p = stdout_of(root, "kelvaro", "1-no-ignore-file")
    edit(p, "PowerOnHours:  1\n", "PowerOnHours:  4660\n")


def wrong_capacity_text(root):
    p = stdout_of(root, "kelvaro-spinup", "4-leading-field-absent-disk")
    with open(p) as f:
        line = next(l for l in f if l.startswith("Capacity:      ") and
                    l.strip() != "Capacity:")
    edit(p, line, line.rstrip("\n") + "0\n")


def wrong_tagged_line(root):
    p = stdout_of(root, "kelvaro", "2-ignored-disks")
    edit(p, "Serial |", "Serial | ")


def swapped_blocks(root):
    # The first two report blocks change places.
    p = stdout_of(root, "kelvaro", "4-leading-field-absent-disk")
    with open(p) as f:
        lines = f.read().split("\n")
    i = lines.index("------------DRIVES---------------") + 1
    lines[i:i + 18] = lines[i + 9:i + 18] + lines[i:i + 9]
    with open(p, "w") as f:
        f.write("\n".join(lines))


def removed_without_entry(root):
    # The run left sdaa out although the ignore file has no entry for it.
    d = run_dir(root, "kelvaro-spinup", "2-ignored-disks")
    edit(os.path.join(d, "work", "ignoreDrives.conf"),
         "/dev/sdaa:", "/dev/sdzz:")


def smartctl_after_mismatch(root):
    d = run_dir(root, "kelvaro", "3-wrong-uuid")
    calls = os.path.join(d, "calls")
    src = os.path.join(root, "runs", "kelvaro", "1-no-ignore-file", "calls")
    stem = sorted(f for f in os.listdir(src) if f.endswith("-smartctl.argv"))
    stem = stem[0][:-len(".argv")]
    for ext in ("argv", "out", "err", "rc"):
        shutil.copy(os.path.join(src, stem + "." + ext),
                    os.path.join(calls, "099-smartctl." + ext))


def error_line_missing(root):
    p = stdout_of(root, "kelvaro-spinup", "3-wrong-uuid")
    edit(p, "[ERROR] different uuid found than in ignore file:/dev/sde\n", "")


def wrong_status(root):
    p = os.path.join(run_dir(root, "kelvaro", "3-wrong-uuid"), "rc")
    with open(p, "w") as f:
        f.write("0\n")


def lost_stderr(root):
    # A tool said something on stderr that never reached kelvaro's stderr.
    d = run_dir(root, "kelvaro", "1-no-ignore-file")
    with open(os.path.join(d, "calls", "000-hwinfo.err"), "a") as f:
        f.write("hwinfo: warning\n")


def uuid_note_missing(root):
    # The run stopped on the wrong id without saying which ids disagreed.
    p = os.path.join(run_dir(root, "kelvaro-spinup", "3-wrong-uuid"), "stderr")
    with open(p, "w") as f:
        f.write("")


def scsi_model_name_lost(root):
    # A SCSI disk reported without the model name smartctl gave as
    # scsi_model_name.
    p = stdout_of(root, "kelvaro-spinup", "1-no-ignore-file")
    edit(p, "ModelName:     QEMU QEMU HARDDISK\n", "ModelName:     \n")


def usb_note_missing(root):
    # The USB disk's report block is empty, and stderr does not say why.
    p = os.path.join(run_dir(root, "kelvaro", "2-ignored-disks"), "stderr")
    with open(p) as f:
        lines = f.readlines()
    with open(p, "w") as f:
        f.writelines(l for l in lines if not l.startswith("kelvaro: /dev/sdab:"))


MUTANTS = [wrong_hours, wrong_capacity_text, wrong_tagged_line, swapped_blocks,
           removed_without_entry, smartctl_after_mismatch, error_line_missing,
           wrong_status, lost_stderr, uuid_note_missing, scsi_model_name_lost,
           usb_note_missing]


def check(root):
    return subprocess.run([sys.executable, os.path.join(HERE, "check.py"),
                           root], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1])
        return 2
    outdir = argv[1]
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for mutant in [None] + MUTANTS:
            root = os.path.join(tmp, mutant.__name__ if mutant else "as-run")
            shutil.copytree(outdir, root, symlinks=True)
            if mutant:
                mutant(root)
            result = check(root)
            if mutant is None and result.returncode != 0:
                print("FAIL  check.py rejects the untouched run:")
                print(result.stdout)
                return 1
            if mutant is not None and result.returncode == 0:
                print("FAIL  check.py accepts the spoiled run: %s"
                      % mutant.__name__)
                bad += 1
            elif mutant is not None:
                why = [l.strip() for l in result.stdout.split("\n")
                       if l.startswith("  - ")][-1:] or [""]
                print("ok    check.py rejects %s: %s"
                      % (mutant.__name__, why[0][:110]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
