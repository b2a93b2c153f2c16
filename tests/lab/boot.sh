#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Boots the lab guest under QEMU with 30 emulated /dev/sd disks on several
# buses, plus /dev/vda and four NVMe drives (/dev/nvme0n1; one drive with two
# namespaces; one subsystem with two controllers that share a namespace),
# runs one job script in it as root and powers it off.
# usage: boot.sh -j GUEST_JOB -o OUTDIR [-s]   (-s: serial shell after the job)
# The job script and OUTDIR are seen at the same paths inside the guest: the
# host's root filesystem is the guest's (read-only 9p), and OUTDIR is a
# read-write 9p share. The job gets OUTDIR as $1; its output lands in
# OUTDIR/job.log, its exit status in OUTDIR/job.rc, the guest console in
# OUTDIR/console.log. Exits non-zero when the guest did not run the job.
# Environment: LAB_STATE (disk images and initramfs, default
# /var/lib/kelvaro-lab), LAB_TIMEOUT (seconds for the whole boot, default
# 1800), ACCEL, SMP, MEM.
set -eu
LAB=$(cd "$(dirname "$0")" && pwd)
STATE=${LAB_STATE:-/var/lib/kelvaro-lab}
JOB=; OUTDIR=; SHELLOPT=0
while getopts j:o:s o; do case $o in j) JOB=$(realpath "$OPTARG");; o) OUTDIR=$OPTARG;; s) SHELLOPT=1;; *) exit 2;; esac; done
[ -n "$JOB" ] && [ -n "$OUTDIR" ] || { sed -n '5p' "$0"; exit 2; }
mkdir -p "$OUTDIR"; OUTDIR=$(realpath "$OUTDIR")
# /tmp, /run and /var/tmp are tmpfs inside the guest, which hides the host's files there.
for p in "$OUTDIR" "$JOB" "$LAB"; do
  case $p/ in /tmp/*|/run/*|/var/tmp/*|/dev/*|/proc/*|/sys/*) echo "boot.sh: $p must not be under /tmp, /run or /var/tmp (tmpfs in the guest)"; exit 2;; esac
done
mkdir -p "$STATE"
# One guest at a time per state folder: two QEMUs must not share disk images.
exec 9> "$STATE/lock"
flock -w "${LAB_TIMEOUT:-1800}" 9 || { echo "boot.sh: $STATE is locked by another lab run"; exit 1; }
if ! LAB_STATE=$STATE "$LAB/build-initramfs.sh" > "$OUTDIR/initramfs.log" 2>&1; then
  tail -n 10 "$OUTDIR/initramfs.log"
  echo "boot.sh: the initramfs build failed (is tests/lab/setup-host.sh done?)"; exit 1
fi
DISKS=$STATE/disks; mkdir -p "$DISKS"
ACCEL=${ACCEL:-tcg,thread=multi}      # nested KVM hangs on these machines
# name:size -> sparse raw image, kept between boots
img() { local f=$DISKS/$1.img; [ -f "$f" ] || truncate -s "$2" "$f"; echo "$f"; }
A=()
n=0
drv() { n=$((n+1)); A+=(-drive "if=none,id=d$n,format=raw,cache=unsafe,file=$(img "$1" "$2")"); }
# --- ICH9 AHCI (built into q35): 6 ports ide.0..ide.5 -> ATA disks with emulated SMART
drv ata0 4T;  A+=(-device "ide-hd,bus=ide.0,drive=d$n,serial=WD-WCC7K1234567,model=WDC WD40EFRX-68N32N0,wwn=0x50014ee2b1234567,rotation_rate=5400")
drv ata1 2T;  A+=(-device "ide-hd,bus=ide.1,drive=d$n,serial=ZFN0ABCD,model=ST2000DM008-2FR102,rotation_rate=7200")
drv ata2 500G; A+=(-device "ide-hd,bus=ide.2,drive=d$n,serial=S3Z9NB0K123456A,model=Samsung SSD 860 EVO 500GB,rotation_rate=1")
drv ata3 1T;  A+=(-device "ide-hd,bus=ide.3,drive=d$n,serial=2017E1234567,model=CT1000MX500SSD1,rotation_rate=1")
drv ata4 8G;  A+=(-device "ide-hd,bus=ide.4,drive=d$n")                       # all QEMU defaults
drv ata5 20G; A+=(-device "ide-hd,bus=ide.5,drive=d$n,serial=LAB-ATA-5,model=Lab Generic SATA Disk")
# --- second AHCI controller (ahci1.0..3), probed first -> sda..sdd
A+=(-device ahci,id=ahci1)
for p in 0 1 2 3; do drv ahci1-$p $((p+1))G; A+=(-device "ide-hd,bus=ahci1.$p,drive=d$n,serial=LAB-AHCI1-$p,model=Lab AHCI1 Port $p"); done
# --- virtio-scsi: 14 scsi-hd on one HBA
A+=(-device virtio-scsi-pci,id=vscsi0)
for t in $(seq 0 13); do drv vscsi-$t $((t+1))G
  if [ $t = 0 ]; then A+=(-device "scsi-hd,bus=vscsi0.0,channel=0,scsi-id=$t,lun=0,drive=d$n")   # defaults
  else A+=(-device "scsi-hd,bus=vscsi0.0,channel=0,scsi-id=$t,lun=0,drive=d$n,serial=LABVS$t,vendor=LABVEND,product=VSCSI DISK $t,ver=1.0"); fi
done
# --- LSI 53C895A (sym53c8xx driver): 2 scsi-hd
A+=(-device lsi53c895a,id=lsi0)
drv lsi-0 3G;  A+=(-device "scsi-hd,bus=lsi0.0,scsi-id=0,drive=d$n,serial=LABLSI0")
drv lsi-1 6G;  A+=(-device "scsi-hd,bus=lsi0.0,scsi-id=1,drive=d$n,serial=LABLSI1,vendor=SEAGATE,product=ST600MM0006,ver=0004")
# --- USB (qemu-xhci): 2 x usb-storage (BOT), 1 x usb-uas with a scsi-hd
A+=(-device qemu-xhci,id=xhci)
drv usb-0 16G; A+=(-device "usb-storage,bus=xhci.0,drive=d$n,serial=LABUSB0")
drv usb-1 32G; A+=(-device "usb-storage,bus=xhci.0,drive=d$n")
A+=(-device usb-uas,bus=xhci.0,id=uas0)
drv uas-0 64G; A+=(-device "scsi-hd,bus=uas0.0,scsi-id=0,lun=0,drive=d$n,serial=LABUAS0")
# --- disks that are not sd: virtio-blk -> /dev/vda, NVMe -> /dev/nvme0n1
drv vblk-0 2G; A+=(-device "virtio-blk-pci,drive=d$n,serial=LABVBLK0")
drv nvme-0 4G; A+=(-device "nvme,drive=d$n,serial=LABNVME0")
# --- NVMe drives for the runs with --nvme, after nvme0 so that the disks above
# keep their names: one controller with two namespaces, and one subsystem with
# two controllers that share one namespace (native multipath shows one block
# device for it, and a hidden path per controller)
A+=(-device "nvme,id=nvmeA,serial=LABNVMEA")
drv nvmeA-ns1 2G; A+=(-device "nvme-ns,drive=d$n,bus=nvmeA,nsid=1")
drv nvmeA-ns2 3G; A+=(-device "nvme-ns,drive=d$n,bus=nvmeA,nsid=2")
A+=(-device "nvme-subsys,id=subsysB,nqn=LABSUBSYSB")
A+=(-device "nvme,id=nvmeB0,serial=LABNVMEB,subsys=subsysB")
A+=(-device "nvme,id=nvmeB1,serial=LABNVMEB,subsys=subsysB")
drv nvmeB-ns1 5G; A+=(-device "nvme-ns,drive=d$n,bus=nvmeB0,nsid=1,shared=on")
CMD=(qemu-system-x86_64 -accel "$ACCEL" -machine q35 -cpu max -smp "${SMP:-4}" -m "${MEM:-1536}"
  -display none -vga none -nic none -no-reboot
  -serial "file:$OUTDIR/console.log"
  -kernel "$STATE/build/vmlinuz" -initrd "$STATE/build/initramfs.cpio.gz"
  -append "console=ttyS0 loglevel=4 panic=-1 scsi_mod.scan=sync lab_init=$LAB/guest-init.sh lab_out=$OUTDIR lab_job=$JOB lab_shell=$SHELLOPT"
  -fsdev local,id=fsroot,path=/,security_model=none,readonly=on,multidevs=remap
  -device virtio-9p-pci,fsdev=fsroot,mount_tag=hostroot
  -fsdev "local,id=fsout,path=$OUTDIR,security_model=none,multidevs=remap"
  -device virtio-9p-pci,fsdev=fsout,mount_tag=labout
  "${A[@]}")
[ $SHELLOPT = 1 ] && CMD=("${CMD[@]/#file:$OUTDIR\/console.log/mon:stdio}")
printf '%q ' "${CMD[@]}" > "$OUTDIR/qemu-cmdline.txt"; echo >> "$OUTDIR/qemu-cmdline.txt"
rm -f "$OUTDIR/job.rc"
start=$(date +%s)
rc=0
if [ $SHELLOPT = 1 ]; then "${CMD[@]}" || rc=$?
else timeout -k 10 "${LAB_TIMEOUT:-1800}" "${CMD[@]}" || rc=$?; fi
echo "boot.sh: qemu exited with status $rc after $(( $(date +%s) - start )) s; job.rc=$(cat "$OUTDIR/job.rc" 2>/dev/null || echo none)"
[ $rc = 0 ] || { echo "boot.sh: qemu failed or timed out (124 = timeout)"; exit 1; }
[ -f "$OUTDIR/job.rc" ] || { echo "boot.sh: the guest did not run the job; see $OUTDIR/console.log"; exit 1; }
