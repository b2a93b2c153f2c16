#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Guest job: puts the disks into their known state, then runs each edition of
# kelvaro once per scenario, each in a fresh working directory whose ./hwinfo,
# ./blkid and ./smartctl are recording wrappers around the real tools. Then
# one edition runs with the ids from udev, one with a stopped disk, one with
# a disk that hangs, and one with 300 more disks.
# The runs happen on the guest's own tmpfs (the shared output folder is slow
# to write) and are copied to the output folder when each one ends.
# usage (inside the guest): scenarios.sh OUTDIR
#   reads  OUTDIR/bin/<edition>, and ignore/<scenario>.conf next to this script
#   writes OUTDIR/runs/<edition>/<scenario>/{work/,calls/,stdout,stderr,rc,
#          args,times,block-devices}, and for the stopped disk
#          turs-{before,after,plain}.{out,rc} and plain.{out,rc}, and for
#          the ids from udev udev/<disk>, each disk's udev record
# Files and directories are made as root makes them with the usual umask,
# whatever the caller's: run as root, kelvaro refuses a working directory,
# tool or ignore file that its group or others may write.
umask 022
OUT=$1
LAB=$(dirname "$(readlink -f "$0")")
EDITIONS="kelvaro kelvaro-spinup"
SCENARIOS="1-no-ignore-file 2-ignored-disks 3-wrong-uuid 4-leading-field-absent-disk
  5-moved-disks 6-absent-disk"
SDEBUG=/sys/bus/pseudo/drivers/scsi_debug
HUNG=/dev/sdad     # the scsi_debug disk (prepare-disks.sh checks the letter)
STOPPED=$HUNG      # the disk stopped for the runs with a stopped disk
# The time limit of the run with the hung disk. Every other tool of that
# run must end within it, hwinfo too (2 to 7 s for the 30 disks, three
# times that on a loaded machine), and the hung smartctl, which the kernel
# holds about a minute, must outlive it and the grace.
LIMIT=30
MORE=300           # disks added for the run with many disks

now() { cut -d' ' -f1 /proc/uptime; }

# run ED SC [ARGS...]: one run of edition ED in scenario SC. Its standard
# output and error go through pipes, as to a caller that reads them, and
# times records when it started, when it exited and when each pipe closed.
run() {
  ed=$1 sc=$2
  shift 2
  R=/tmp/runs/$ed/$sc
  rm -rf "$R"; mkdir -p "$R/work" "$R/calls"
  for t in hwinfo blkid smartctl; do cp "$LAB/tool-wrapper.sh" "$R/work/$t"; done
  [ -f "$LAB/ignore/$sc.conf" ] && cp "$LAB/ignore/$sc.conf" "$R/work/ignoreDrives.conf"
  cp "$OUT/bin/$ed" "$R/work/$ed"
  printf '%s\n' "$@" > "$R/args"
  ls /sys/block > "$R/block-devices"
  [ -n "$hang" ] && echo "$hang" > "$R/hang"
  [ -n "$trace" ] && : > "$R/trace"
  [ -n "$stopped" ] && turs "$R/turs-before"
  mkfifo "$R/stdout.pipe" "$R/stderr.pipe"
  cat "$R/stdout.pipe" > "$R/stdout" & o=$!
  cat "$R/stderr.pipe" > "$R/stderr" & e=$!
  s=$(now)
  (cd "$R/work" && exec timeout 900 "./$ed" "$@" < /dev/null \
    > ../stdout.pipe 2> ../stderr.pipe)
  echo $? > "$R/rc"
  x=$(now)
  wait $o; so=$(now)
  wait $e; se=$(now)
  [ -n "$hang" ] && restore
  [ -n "$stopped" ] && stopped_after
  printf 'start %s\nexit %s\nstdout-closed %s\nstderr-closed %s\n' \
    "$s" "$x" "$so" "$se" > "$R/times"
  [ -n "$hang" ] && echo "leftover-ended $lo" >> "$R/times"
  echo "$ed $sc: exit $(cat "$R/rc"), stdout $(wc -c < "$R/stdout") bytes," \
    "$(cat "$R/calls/count" 2>/dev/null || echo 0) tool runs, $(echo "$x - $s" | bc) s"
  rm -f "$R/calls/count" "$R/stdout.pipe" "$R/stderr.pipe"
  mkdir -p "$OUT/runs/$ed"; rm -rf "$OUT/runs/$ed/$sc"; cp -r "$R" "$OUT/runs/$ed/"
}

# turs FILE: whether the stopped disk is still stopped, as sg_turs says.
turs() {
  sg_turs "$STOPPED" > "$1.out" 2>&1
  echo $? > "$1.rc"
}

# After a run with the stopped disk: sg_turs, then what smartctl says of
# the disk without "-n standby", which the run gave it, and sg_turs again.
stopped_after() {
  turs "$R/turs-after"
  /usr/sbin/smartctl --json -a "$STOPPED" > "$R/plain.out" 2>&1
  echo $? > "$R/plain.rc"
  turs "$R/turs-plain"
}

# The hung disk answers again, and the smartctl left in the kernel ends
# when the kernel gives up on its command. The disks of the run with many
# disks are added meanwhile (added: when that began), since that wait and
# the adding take most of a minute each and would otherwise follow one
# another.
restore() {
  echo 0 > $SDEBUG/opts; echo 0 > $SDEBUG/every_nth
  added=$(now)
  echo $MORE > $SDEBUG/add_host &
  i=0
  while pgrep -x smartctl > /dev/null && [ $i -lt 300 ]; do sleep 0.5; i=$((i + 1)); done
  lo=$(now)
  echo "the smartctl left behind ended $(echo "$lo - $x" | bc) s after the run"
}

"$LAB/prepare-disks.sh" > "$OUT/prepare.log" 2>&1
echo $? > "$OUT/prepare.rc"
echo "prepare-disks: exit $(cat "$OUT/prepare.rc")"
ls /sys/block > "$OUT/block-devices.txt"
hang=
stopped=
# The two editions go through the scenarios side by side, each in order:
# no scenario changes a disk, each run has its own working directory and
# records, and a run starts one tool at a time, which leaves the guest's
# other CPUs idle. A scenario that changes a disk comes after the wait.
trace=
for ed in $EDITIONS; do
  (for sc in $SCENARIOS; do run "$ed" "$sc"; done) &
done
wait
# The NVMe drives get partition tables: after the wait.
. "$LAB/nvme-scenario.sh"

# With --no-wake, each disk's partition-table id comes from udev's
# database, which udev wrote when it probed the disk, and blkid runs for
# none: a GPT disk by its name, and a GPT disk followed by its id, which
# takes the id of every disk from its udev record. The records are kept
# beside the run for the checker.
run kelvaro 10-udev-ids --no-wake --json
mkdir "$OUT/runs/kelvaro/10-udev-ids/udev"
for d in $(ls /sys/block | grep '^sd'); do
  f=/run/udev/data/b$(cat "/sys/block/$d/dev")
  [ -f "$f" ] && cp "$f" "$OUT/runs/kelvaro/10-udev-ids/udev/$d"
done

# A disk stopped as its owner stops it (START STOP UNIT; opened read-only, or
# udev's watch on a disk opened for writing starts it again within a
# second): smartctl cannot read it, with "-n standby" or without, and says
# nothing of standby. The run, with --no-wake, must report it as a disk it
# could not read, not as one asleep, and leave it stopped; sg_turs says so
# before and after, and after smartctl without "-n standby" too. One run:
# without --no-wake the program takes the same status and JSON the same
# way, and a second run would cost the lab half a minute more.
sg_start --readonly --stop "$STOPPED"
stopped=$STOPPED
run kelvaro 9-stopped-disk --no-wake --json
stopped=
sg_start --readonly --start "$STOPPED"
echo "started $STOPPED again: $(sg_turs "$STOPPED" 2>&1 && echo ready)"

# A disk that stops answering while smartctl reads it (commands to the
# scsi_debug disks time out from then on) costs its own values only.
hang=$HUNG
run kelvaro 7-hung-disk --timeout=$LIMIT
hang=

# Many disks: their names run far past /dev/sdz, to /dev/sdlr for 330.
# restore, after the run with the hung disk, began adding them.
s=$added
wait
i=0
while [ "$(ls /sys/block | grep -c '^sd')" -lt $((30 + MORE)) ] && [ $i -lt 600 ]; do
  sleep 1; i=$((i + 1))
done
udevadm settle --timeout=300
echo "added $MORE disks in $(echo "$(now) - $s" | bc) s from when the hung disk answered again;" \
  "$(ls /sys/block | grep -c '^sd') sd disks"
run kelvaro-spinup 8-many-disks
