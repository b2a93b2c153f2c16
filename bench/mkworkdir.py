#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes one benchmark working directory.

Usage: mkworkdir.py DIR N SMARTCTL_OUTPUT STANDIN

DIR gets ./hwinfo, ./blkid and ./smartctl (hard links to, or copies of, the
compiled STANDIN), the output each one prints (hwinfo.out, blkid.out,
smartctl.out) and an ignoreDrives.conf with one entry.

hwinfo lists N + 1 sd disks in the layout of the real listing in
fixtures/hwinfo-short-disk.txt ("  " + node padded to 20 + " " + model, the
models taken in turn from the real sd lines), with the real listing's
non-sd lines (an NVMe disk, a virtio disk, a line with no node) kept among
them. The first disk, /dev/sda, is named in the ignore file with the
partition-table id that blkid.out (the real blkid output for /dev/sda)
prints, so it is checked and left out; smartctl then runs for the other N.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
IGNORED = "/dev/sda"


def node(i):
    """The kernel's name for the i-th sd disk: sda .. sdz, sdaa .. sdzz,
    sdaaa ..."""
    letters = ""
    i += 1
    while i > 0:
        i -= 1
        letters = chr(ord("a") + i % 26) + letters
        i //= 26
    return "/dev/sd" + letters


def main():
    target, n, smartctl_output, standin = sys.argv[1], int(sys.argv[2]), \
        sys.argv[3], sys.argv[4]
    with open(os.path.join(FIXTURES, "hwinfo-short-disk.txt")) as f:
        real = f.read().splitlines(keepends=True)
    header, body = real[0], real[1:]
    models = [l[23:] for l in body if "/dev/sd" in l]
    others = [l for l in body if "/dev/sd" not in l]

    disks = ["  %-20s %s" % (node(i), models[i % len(models)])
             for i in range(n + 1)]
    # The real listing has its non-sd lines mixed in with the disks: put
    # them at even distances among the sd lines.
    lines = [header]
    at = [(k + 1) * len(disks) // (len(others) + 1) for k in range(len(others))]
    for i, line in enumerate(disks):
        lines += [others[k] for k in range(len(others)) if at[k] == i]
        lines.append(line)

    with open(os.path.join(FIXTURES, "blkid-sda.txt")) as f:
        blkid = f.read()
    ptuuid = blkid.split('PTUUID="', 1)[1].split('"', 1)[0]

    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "hwinfo.out"), "w") as f:
        f.write("".join(lines))
    with open(os.path.join(target, "blkid.out"), "w") as f:
        f.write(blkid)
    shutil.copyfile(smartctl_output, os.path.join(target, "smartctl.out"))
    with open(os.path.join(target, "ignoreDrives.conf"), "w") as f:
        f.write("%s:%s\n" % (IGNORED, ptuuid))
    for tool in ("hwinfo", "blkid", "smartctl"):
        dest = os.path.join(target, tool)
        if os.path.lexists(dest):
            os.remove(dest)
        try:
            os.link(standin, dest)
        except OSError:
            shutil.copy2(standin, dest)


if __name__ == "__main__":
    main()
