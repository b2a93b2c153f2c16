# SPDX-License-Identifier: GPL-2.0-or-later
# The runs with --nvme, sourced by scenarios.sh after its six scenarios (it
# uses their run()). The guest has four NVMe drives: nvme0n1; nvme1n1 and
# nvme1n2, two namespaces of one controller; and nvme3n1, shared by the two
# controllers nvme2 and nvme3 of one subsystem. nvme1n1 gets a GPT whose
# entry is in ignore/11-nvme.conf: no smartctl may open any node of that
# drive, which strace shows of every smartctl run. nvme1n2 gets a GPT of its
# own. Then one run with --no-wake, since smartctl -n standby on an NVMe
# node is what it measures.
#   writes OUTDIR/nvme-sysfs.txt, the kernel's shapes under /sys, and
#   OUTDIR/runs/<edition>/11-nvme and OUTDIR/runs/kelvaro/12-nvme-no-wake,
#   whose calls/NNN-smartctl.strace hold each smartctl run's openat calls
NVME_DRIVE_IDS="nvme1n1:5e7a1c3b-2d4f-4a6e-8b9c-0d1e2f3a4b5c
nvme1n2:3c0e7a52-1f4b-4d8e-9a6c-5b2d7e8f9a01"
for pair in $NVME_DRIVE_IDS; do
  printf 'label: gpt\nlabel-id: %s\n' "${pair#*:}" |
    sfdisk -q --no-reread --wipe always "/dev/${pair%%:*}"
done
udevadm settle
for b in /sys/class/block/nvme*; do
  echo "${b##*/} -> $(readlink "$b"); device -> $(readlink "$b/device");" \
    "subsysnqn $(cat "$b/device/subsysnqn" 2>/dev/null)"
done > "$OUT/nvme-sysfs.txt"
trace=1
for ed in $EDITIONS; do run "$ed" 11-nvme --nvme; done
run kelvaro 12-nvme-no-wake --nvme --no-wake --json
trace=
