#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Lab guest job: kelvaro-setup must protect the disks the system runs from.
#
# Run as root inside the lab guest (the machine with the emulated /dev/sd
# disks) with the output directory as $1. It puts something in use on four
# disks, each in another way, runs kelvaro-setup from this checkout with the
# real tools, and checks the ignore file it writes; then runs kelvaro in that
# directory and checks that none of those disks is reported:
#   sdf  GPT, ext4 on its first partition, mounted
#   sdg  MBR, device-mapper volume on its partition, mounted
#   sdh  ext4 on the whole disk (no partition table), mounted
#   sdl  GPT, active swap on its second partition
# sde gets a GPT with a partition that is not mounted: it must not be listed.
# kelvaro and kelvaro-setup are taken from $1 when the host put copies there,
# else from build/ of this checkout. Results: $1/setup.stdout, $1/setup.rc,
# $1/ignoreDrives.conf, $1/kelvaro.stdout, $1/kelvaro.rc, $1/lsblk.txt and
# $1/checks.txt; the job's exit status is 0 only when every check passed.
# The disks' contents are replaced: use it on lab disk images only.
# tests/lab/run runs it in its boot of the lab, before the scenarios (whose
# preparation wipes every disk); tests/lab/run-setup boots the lab for it
# alone, on disk images of its own.

set -u
# Files and directories are made as root makes them with the usual umask,
# whatever the caller's: run as root, kelvaro refuses a working directory,
# tool or ignore file that its group or others may write.
umask 022
out=$1
here=$(cd "$(dirname "$0")" && pwd)
# The shared helpers sit beside this job in the copy the host makes, and one
# level up in the checkout.
if [ -f "$here/testlib.sh" ]; then . "$here/testlib.sh"; else . "$here/../testlib.sh"; fi
repo=$(cd "$here/../.." && pwd)
setup=$out/kelvaro-setup
[ -x "$setup" ] || setup=$repo/build/kelvaro-setup
kelvaro=$out/kelvaro
[ -x "$kelvaro" ] || kelvaro=$repo/build/kelvaro

test_log=$out/checks.txt
: >"$test_log"

# Waits until the block device node $1 exists (partitions appear after the
# kernel rereads the table).
wait_node() {
  i=0
  while [ ! -b "$1" ] && [ "$i" -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  [ -b "$1" ] || note "no device node $1"
}

set -x
for d in sde sdf sdg sdh sdl; do wipefs -a -q "/dev/$d"; done
gpt_sde=61c43182-dac7-4e67-ae25-b3c0812e8c41
gpt_sdf=4d4fe391-d328-468c-ba10-ad45f6f592c3
gpt_sdl=fd20c975-cac5-4570-acff-f1f71ddcfb7c
printf 'label: gpt\nlabel-id: %s\nsize=64MiB, type=linux\n' "$gpt_sde" | sfdisk -q /dev/sde
printf 'label: gpt\nlabel-id: %s\nsize=256MiB, type=linux\ntype=linux\n' "$gpt_sdf" | sfdisk -q /dev/sdf
printf 'label: dos\nlabel-id: 0x1a2b3c4d\nsize=256MiB, type=83\n' | sfdisk -q /dev/sdg
printf 'label: gpt\nlabel-id: %s\nsize=64MiB, type=uefi\nsize=256MiB, type=swap\n' "$gpt_sdl" | sfdisk -q /dev/sdl
udevadm settle
for p in sde1 sdf1 sdg1 sdl2; do wait_node "/dev/$p"; done

mkdir -p /tmp/mnt/sdf1 /tmp/mnt/dm /tmp/mnt/sdh
mke2fs -q -t ext4 -F /dev/sdf1 && mount /dev/sdf1 /tmp/mnt/sdf1
# A small journal, and no inode tables written in the background after the
# mount: on the 1 TB sdh image they would leave about 1.8 GB on the host.
mke2fs -q -t ext4 -F -J size=16 /dev/sdh && mount -o noinit_itable /dev/sdh /tmp/mnt/sdh
mkswap -q /dev/sdl2 && swapon /dev/sdl2
dm_ok=no
if modprobe dm_mod &&
  dmsetup create kelvaro-lab --table "0 $(blockdev --getsz /dev/sdg1) linear /dev/sdg1 0"; then
  udevadm settle
  dm=/dev/$(dmsetup info -c --noheadings -o blkdevname kelvaro-lab)
  wait_node "$dm"
  mke2fs -q -t ext4 -F "$dm" && mount "$dm" /tmp/mnt/dm && dm_ok=yes
fi
if [ "$dm_ok" = no ]; then
  # Without the device mapper, sdg is still in use through its partition.
  mke2fs -q -t ext4 -F /dev/sdg1 && mount /dev/sdg1 /tmp/mnt/dm
fi
lsblk -o NAME,TYPE,PTTYPE,PTUUID,FSTYPE,MOUNTPOINT >"$out/lsblk.txt" 2>&1
cat /proc/swaps >>"$out/lsblk.txt"
set +x

# kelvaro-setup writes only where no other user can: the guest's /tmp is
# open to all (mode 1777), its /run is root's.
work=/run/kelvaro-work
rm -rf "$work"
"$setup" "$work" >"$out/setup.stdout" 2>&1
check "kelvaro-setup exit status" 0 "$?"
cp "$work/ignoreDrives.conf" "$out/ignoreDrives.conf"
[ "$dm_ok" = yes ] || note "note: no device mapper; sdg1 itself is mounted"
expected="/dev/sdf:$gpt_sdf
/dev/sdg:1a2b3c4d
/dev/sdh:
/dev/sdl:$gpt_sdl"
check "ignore file entries (sorted)" "$(printf '%s\n' "$expected" | sort)" \
  "$(sort "$work/ignoreDrives.conf")"
for t in hwinfo blkid smartctl; do
  check "link $t" "/usr/sbin/$t" "$(readlink "$work/$t")"
done

# A second run keeps the file as it is.
before=$(cat "$work/ignoreDrives.conf")
"$setup" "$work" >>"$out/setup.stdout" 2>&1
check "second run: exit status" 0 "$?"
check "second run: file unchanged" "$before" "$(cat "$work/ignoreDrives.conf")"

# kelvaro in that directory: runs to the end and reports none of them.
if [ -x "$kelvaro" ]; then
  (cd "$work" && "$kelvaro") >"$out/kelvaro.stdout" 2>"$out/kelvaro.stderr"
  rc=$?
  echo "$rc" >"$out/kelvaro.rc"
  check "kelvaro exit status" 0 "$rc"
  for d in sdf sdg sdh sdl; do
    check "kelvaro leaves /dev/$d out" 0 \
      "$(grep -c "^Path: *\/dev\/$d\$" "$out/kelvaro.stdout")"
  done
  check "kelvaro reports the unused /dev/sde" 1 \
    "$(grep -c '^Path: *\/dev\/sde$' "$out/kelvaro.stdout")"
else
  fail "no kelvaro binary at $kelvaro"
fi

swapoff /dev/sdl2
umount /tmp/mnt/sdf1 /tmp/mnt/sdh /tmp/mnt/dm 2>/dev/null
dmsetup remove kelvaro-lab 2>/dev/null
finish
