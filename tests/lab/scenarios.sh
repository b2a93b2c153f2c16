#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Guest job: puts the disks into their known state, then runs each edition of
# kelvaro once per scenario, each in a fresh working directory whose ./hwinfo,
# ./blkid and ./smartctl are recording wrappers around the real tools. Then
# one edition runs with a disk that hangs, and one with 300 more disks.
# The runs happen on the guest's own tmpfs (the shared output folder is slow
# to write) and are copied to the output folder when each one ends.
# usage (inside the guest): scenarios.sh OUTDIR
#   reads  OUTDIR/bin/<edition>, and ignore/<scenario>.conf next to this script
#   writes OUTDIR/runs/<edition>/<scenario>/{work/,calls/,stdout,stderr,rc,
#          args,times,block-devices}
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
LIMIT=10           # the time limit of the run with the hung disk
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
  printf 'start %s\nexit %s\nstdout-closed %s\nstderr-closed %s\n' \
    "$s" "$x" "$so" "$se" > "$R/times"
  [ -n "$hang" ] && echo "leftover-ended $lo" >> "$R/times"
  echo "$ed $sc: exit $(cat "$R/rc"), stdout $(wc -c < "$R/stdout") bytes," \
    "$(cat "$R/calls/count" 2>/dev/null || echo 0) tool runs, $(echo "$x - $s" | bc) s"
  rm -f "$R/calls/count" "$R/stdout.pipe" "$R/stderr.pipe"
  mkdir -p "$OUT/runs/$ed"; rm -rf "$OUT/runs/$ed/$sc"; cp -r "$R" "$OUT/runs/$ed/"
}

# The hung disk answers again, and the smartctl left in the kernel ends
# when the kernel gives up on its command.
restore() {
  echo 0 > $SDEBUG/opts; echo 0 > $SDEBUG/every_nth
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
for ed in $EDITIONS; do
  for sc in $SCENARIOS; do run "$ed" "$sc"; done
done

# A disk that stops answering while smartctl reads it (commands to the
# scsi_debug disks time out from then on) costs its own values only.
hang=$HUNG
run kelvaro 7-hung-disk --timeout=$LIMIT
hang=

# Many disks: their names run far past /dev/sdz, to /dev/sdlr for 330.
s=$(now)
echo $MORE > $SDEBUG/add_host
i=0
while [ "$(ls /sys/block | grep -c '^sd')" -lt $((30 + MORE)) ] && [ $i -lt 600 ]; do
  sleep 1; i=$((i + 1))
done
udevadm settle --timeout=300
echo "added $MORE disks in $(echo "$(now) - $s" | bc) s; $(ls /sys/block | grep -c '^sd') sd disks"
run kelvaro-spinup 8-many-disks
