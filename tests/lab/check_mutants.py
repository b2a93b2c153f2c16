#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Proves that check.py rejects wrong runs, on this run's own results.

usage: check_mutants.py OUTDIR

Copies the results of a passing lab run, spoils each copy the way a faulty
program would have (a wrong value, a wrong order, a disk removed without an
entry, a smartctl run after the uuid mismatch, a missing error line, a lost
stderr, a SCSI disk without its model name, a USB disk without its note; a
protected disk read under its new name, a left-out disk or an absent one
without its note, a disk lost to an absent entry; a hung disk with a value,
without its note, holding the run too long or keeping its stderr open; a
wrong block and a missing disk among many; a stopped disk taken for one
asleep, woken by the run or by smartctl, read without "-n standby" under
--no-wake, or given the standby note; a blkid run under --no-wake, a disk
left out by an id that is not its udev record's; a health verdict, a
reason or a verdict's note that its rules do not give), and requires
check.py to fail every copy while it passes the untouched one. The runs
with --nvme are spoiled too (a namespace of the drive left out read, or
its controller opened, by smartctl; the drive's other namespace left out
without its note; a wrong NVMe block; smartctl under --no-wake without
"-n standby"), and check_nvme.py must fail each.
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
    for ext in ("argv", "out", "err", "rc", "start", "end"):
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


def copy_call(root, src_scenario, disk, dest_scenario, number):
    """Copies the smartctl run for `disk` of a scenario of the kelvaro
    edition into another scenario's calls, as its tool run `number`."""
    src = os.path.join(run_dir(root, "kelvaro", src_scenario), "calls")
    for f in sorted(os.listdir(src)):
        if f.endswith("-smartctl.argv"):
            with open(os.path.join(src, f), "rb") as g:
                if g.read().split(b"\0")[-2] == disk.encode():
                    stem = f[:-len(".argv")]
                    break
    dest = os.path.join(run_dir(root, "kelvaro", dest_scenario), "calls")
    for ext in ("argv", "out", "err", "rc", "start", "end"):
        shutil.copy(os.path.join(src, stem + "." + ext),
                    os.path.join(dest, "%03d-smartctl.%s" % (number, ext)))


def drop_lines(path, starts):
    """Removes the lines of a file that begin with `starts`; there must be
    one."""
    with open(path) as f:
        lines = f.readlines()
    kept = [l for l in lines if not l.startswith(starts)]
    if len(kept) == len(lines):
        raise LookupError("no line of %s begins with %r" % (path, starts))
    with open(path, "w") as f:
        f.writelines(kept)


def block_line(root, edition, scenario, disk, field, value):
    """Sets one field of `disk`'s report block."""
    p = stdout_of(root, edition, scenario)
    with open(p) as f:
        lines = f.read().split("\n")
    at = lines.index("Path:          " + disk)
    for i in range(at, at + 8):
        if lines[i].startswith(field + ":"):
            lines[i] = (field + ":").ljust(15) + value
    with open(p, "w") as f:
        f.write("\n".join(lines))


def protected_disk_read(root):
    # smartctl read the GPT disk that an entry under another name protects.
    copy_call(root, "1-no-ignore-file", "/dev/sdf", "5-moved-disks", 990)


def left_out_note_missing(root):
    # The MBR disk left out by its id without a word.
    p = os.path.join(run_dir(root, "kelvaro-spinup", "5-moved-disks"),
                     "stderr")
    drop_lines(p, "kelvaro: left out /dev/sdm:")


def absent_note_missing(root):
    p = os.path.join(run_dir(root, "kelvaro", "6-absent-disk"), "stderr")
    drop_lines(p, 'kelvaro: ignoreDrives.conf names "/dev/sdzy"')


def absent_entry_drops_a_disk(root):
    # The entry for a disk that is not there cost another disk its block.
    p = stdout_of(root, "kelvaro-spinup", "6-absent-disk")
    with open(p) as f:
        lines = f.read().split("\n")
    i = lines.index("------------DRIVES---------------") + 1
    del lines[i:i + 9]
    with open(p, "w") as f:
        f.write("\n".join(lines))


def hung_block_filled(root):
    # The hung disk's block holds a value that no smartctl run gave.
    block_line(root, "kelvaro", "7-hung-disk", "/dev/sdad", "ModelName",
               "Linux scsi_debug")


def hung_note_missing(root):
    p = os.path.join(run_dir(root, "kelvaro", "7-hung-disk"), "stderr")
    drop_lines(p, "kelvaro: /dev/sdad:")


def hung_held_too_long(root):
    # Everything after the hung smartctl's start happened 30 s later: the
    # run waited far past the limit and the grace.
    d = run_dir(root, "kelvaro", "7-hung-disk")
    calls = os.path.join(d, "calls")
    stem = next(f for f in sorted(os.listdir(calls))
                if f.endswith("-smartctl.argv") and
                open(os.path.join(calls, f), "rb").read().endswith(
                    b"/dev/sdad\0"))[:-len(".argv")]
    with open(os.path.join(calls, stem + ".start")) as f:
        hung = float(f.read())

    for f in os.listdir(calls):
        if f.endswith(".start") or f.endswith(".end"):
            with open(os.path.join(calls, f)) as g:
                t = float(g.read())
            if t > hung:
                with open(os.path.join(calls, f), "w") as g:
                    g.write("%.2f\n" % (t + 30))
    p = os.path.join(d, "times")
    with open(p) as f:
        times = [l.split(" ", 1) for l in f.read().split("\n") if l]
    with open(p, "w") as f:
        f.writelines("%s %.2f\n" % (k, float(v) + 30) if float(v) > hung
                     else "%s %s\n" % (k, v) for k, v in times)


def hung_stderr_held(root):
    # The smartctl left behind kept the program's standard error open after
    # the program exited.
    p = os.path.join(run_dir(root, "kelvaro", "7-hung-disk"), "times")
    with open(p) as f:
        times = dict(l.split(" ", 1) for l in f.read().split("\n") if l)
    times["stderr-closed"] = "%.2f" % (float(times["exit"]) + 40)
    with open(p, "w") as f:
        f.write("".join("%s %s\n" % kv for kv in times.items()))


def many_block_wrong(root):
    # One disk far past /dev/sdz reported with another's serial number.
    block_line(root, "kelvaro-spinup", "8-many-disks", "/dev/sdkq", "Serial",
               "LABUSB0")


def many_disk_missing(root):
    # hwinfo listed one disk fewer than the kernel had.
    p = os.path.join(run_dir(root, "kelvaro-spinup", "8-many-disks"),
                     "calls", "000-hwinfo.out")
    drop_lines(p, "  /dev/sdlr ")


def stopped_dir(root):
    return run_dir(root, "kelvaro", "9-stopped-disk")


def edit_after(path, anchor, old, new):
    """Replaces the first `old` after `anchor` in a file."""
    with open(path) as f:
        data = f.read()
    at = data.index(anchor)
    at = data.index(old, at)
    with open(path, "w") as f:
        f.write(data[:at] + new + data[at + len(old):])


def stopped_asleep_json(root):
    # The status 2 without a word of standby taken for a disk left asleep.
    edit_after(os.path.join(stopped_dir(root), "stdout"),
               '"path": "/dev/sdad"', '"asleep": false', '"asleep": true')


def ready(root, stem):
    # sg_turs finds the disk ready: it prints nothing and exits 0.
    for ext, text in ((".rc", "0\n"), (".out", "")):
        with open(os.path.join(stopped_dir(root), stem + ext), "w") as f:
            f.write(text)


def stopped_disk_woken(root):
    # A run that started the disk.
    ready(root, "turs-after")


def stopped_disk_woken_by_smartctl(root):
    # smartctl without "-n standby" started the disk.
    ready(root, "turs-plain")


def stopped_read_without_no_wake(root):
    # --no-wake given, but smartctl not told to leave the disk as it is.
    calls = os.path.join(stopped_dir(root), "calls")
    for name in sorted(os.listdir(calls)):
        if name.endswith("-smartctl.argv"):
            p = os.path.join(calls, name)
            with open(p, "rb") as f:
                if f.read().endswith(b"/dev/sdad\0"):
                    edit(p, "-n\0standby\0", "")
                    return
    raise LookupError("no smartctl run for /dev/sdad")


def stopped_standby_note(root):
    # The note of a disk left in standby in place of the one on status 2.
    p = os.path.join(stopped_dir(root), "stderr")
    with open(p) as f:
        line = next(l for l in f if l.startswith("kelvaro: /dev/sdad: "))
    edit(p, line, "kelvaro: /dev/sdad is in standby: not woken\n")


def udev_dir(root):
    return run_dir(root, "kelvaro", "10-udev-ids")


def blkid_under_no_wake(root):
    # blkid read a disk that udev has a record of.
    src = os.path.join(run_dir(root, "kelvaro", "2-ignored-disks"), "calls")
    stem = next(f for f in sorted(os.listdir(src))
                if f.endswith("-blkid.argv"))[:-len(".argv")]
    for ext in ("argv", "out", "err", "rc", "start", "end"):
        shutil.copy(os.path.join(src, stem + "." + ext),
                    os.path.join(udev_dir(root), "calls",
                                 "000a-blkid." + ext))


def udev_id_not_taken(root):
    # The disk followed by its id carries another in its udev record: the
    # run left it out by an id that did not come from there.
    edit(os.path.join(udev_dir(root), "udev", "sde"),
         "E:ID_PART_TABLE_UUID=61c43182", "E:ID_PART_TABLE_UUID=71c43182")


def verdict_flipped(root):
    # A disk whose smartctl output holds nothing to fault given a warning.
    edit_after(os.path.join(udev_dir(root), "stdout"), '"path": "/dev/sdf"',
               '"verdict": "ok"', '"verdict": "warn"')


def reason_reworded(root):
    # The reason of an unknown verdict not the one its rules give.
    edit_after(os.path.join(udev_dir(root), "stdout"), '"path": "/dev/sdy"',
               "holds no attribute table", "holds no table")


def health_note_added(root):
    # A verdict's note for a disk whose verdict is ok.
    with open(os.path.join(run_dir(root, "kelvaro", "1-no-ignore-file"),
                           "stderr"), "a") as f:
        f.write("kelvaro: /dev/sdf: warn: attribute 5 "
                "(Reallocated_Sector_Ct) raw 1\n")


def nvme_dir(root, edition="kelvaro", scenario="11-nvme"):
    return run_dir(root, edition, scenario)


def nvme_call(root, path, edition="kelvaro", scenario="11-nvme"):
    """The stem of the smartctl run for `path` in an NVMe scenario."""
    calls = os.path.join(nvme_dir(root, edition, scenario), "calls")
    for name in sorted(os.listdir(calls)):
        if name.endswith("-smartctl.argv"):
            with open(os.path.join(calls, name), "rb") as f:
                if f.read().endswith(path.encode() + b"\0"):
                    return os.path.join(calls, name[:-len(".argv")])
    raise LookupError("no smartctl run for %s" % path)


def nvme_protected_drive_read(root):
    # smartctl read the namespace named in the ignore file, of the drive
    # left out whole.
    stem = nvme_call(root, "/dev/nvme0n1")
    calls = os.path.dirname(stem)
    last = max(int(name.split("-", 1)[0]) for name in os.listdir(calls))
    copy = os.path.join(calls, "%03d-smartctl" % (last + 1))
    for ext in ("argv", "out", "err", "rc", "start", "end", "strace"):
        shutil.copy(stem + "." + ext, copy + "." + ext)
    edit(copy + ".argv", "/dev/nvme0n1\0", "/dev/nvme1n1\0")


def nvme_controller_opened(root):
    # The smartctl of another drive opened the controller of the one left
    # out.
    with open(nvme_call(root, "/dev/nvme0n1") + ".strace", "a") as f:
        f.write('openat(AT_FDCWD, "/dev/nvme1", O_RDONLY|O_NONBLOCK) = 3\n')


def nvme_drive_note_missing(root):
    # The other namespace left out without a word.
    drop_lines(os.path.join(nvme_dir(root, "kelvaro-spinup"), "stderr"),
               "kelvaro: left out with ")


def nvme_block_wrong(root):
    block_line(root, "kelvaro-spinup", "11-nvme", "/dev/nvme0n1", "Serial",
               "LABNVME9")


def nvme_no_wake_without_standby(root):
    # --no-wake given, but smartctl not told to leave the drive as it is.
    stem = nvme_call(root, "/dev/nvme0n1", scenario="12-nvme-no-wake")
    edit(stem + ".argv", "-n\0standby\0", "")


MUTANTS = [wrong_hours, wrong_capacity_text, wrong_tagged_line, swapped_blocks,
           removed_without_entry, smartctl_after_mismatch, error_line_missing,
           wrong_status, lost_stderr, uuid_note_missing, scsi_model_name_lost,
           usb_note_missing, protected_disk_read, left_out_note_missing,
           absent_note_missing, absent_entry_drops_a_disk, hung_block_filled,
           hung_note_missing, hung_held_too_long, hung_stderr_held,
           many_block_wrong, many_disk_missing, stopped_asleep_json,
           stopped_disk_woken, stopped_disk_woken_by_smartctl,
           stopped_read_without_no_wake, stopped_standby_note,
           blkid_under_no_wake, udev_id_not_taken, verdict_flipped,
           reason_reworded, health_note_added]
# These spoil the runs with --nvme, which check_nvme.py checks.
NVME_MUTANTS = [nvme_protected_drive_read, nvme_controller_opened,
                nvme_drive_note_missing, nvme_block_wrong,
                nvme_no_wake_without_standby]


def check(root, checker="check.py"):
    return subprocess.run([sys.executable, os.path.join(HERE, checker),
                           root], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1])
        return 2
    outdir = argv[1]
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for checker, mutants in (("check.py", MUTANTS),
                                 ("check_nvme.py", NVME_MUTANTS)):
            for mutant in [None] + mutants:
                root = os.path.join(tmp, mutant.__name__ if mutant
                                    else "as-run-" + checker)
                shutil.copytree(outdir, root, symlinks=True)
                if mutant:
                    mutant(root)
                result = check(root, checker)
                if mutant is None and result.returncode != 0:
                    print("FAIL  %s rejects the untouched run:" % checker)
                    print(result.stdout)
                    return 1
                if mutant is not None and result.returncode == 0:
                    print("FAIL  %s accepts the spoiled run: %s"
                          % (checker, mutant.__name__))
                    bad += 1
                elif mutant is not None:
                    why = [l.strip() for l in result.stdout.split("\n")
                           if l.startswith("  - ")][-1:] or [""]
                    print("ok    %s rejects %s: %s"
                          % (checker, mutant.__name__, why[0][:110]))
                shutil.rmtree(root)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
