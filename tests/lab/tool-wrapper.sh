#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installed in a scenario's working directory as ./hwinfo, ./blkid and
# ./smartctl. Runs the real tool of the same name with the same arguments,
# keeps the argument list, standard output, standard error and exit status in
# ../calls/NNN-<tool>.{argv,out,err,rc} (NNN counts the runs in order), and
# the guest's uptime when it began and ended in .start and .end; then prints
# what the tool printed, unchanged, and exits with its status.
# When ../hang names the disk that smartctl is asked to read, the wrapper
# first makes the scsi_debug disks stop answering, then becomes the real
# smartctl (exec), so that the program's own child is the process that hangs
# in the kernel; that run leaves no .out, .err, .rc or .end. When ../trace
# exists, smartctl runs under strace, which keeps its openat calls in
# .strace.
# Shell built-ins only, besides the tool, one cat and, when started by a
# descriptor, one readlink: every process start is slow in the emulated
# machine.
# The program may start this script through its interpreter by the
# descriptor it checked it on, so that $0 is /proc/PID/fd/N: the link
# there names the file.
self=$0
case $self in /proc/*/fd/* | /dev/fd/*) self=$(readlink -f "$self") ;; esac
name=${self##*/}
work=${self%/*}
calls=$work/../calls
n=0
[ -f "$calls/count" ] && read -r n < "$calls/count"
echo $((n + 1)) > "$calls/count"
rec=$calls/$(printf '%03d' "$n")-$name
printf '%s\0' "$@" > "$rec.argv"
read -r up _ < /proc/uptime
echo "$up" > "$rec.start"
if [ "$name" = smartctl ] && [ -f "$work/../hang" ]; then
  read -r hang < "$work/../hang"
  for disk in "$@"; do :; done
  if [ "$disk" = "$hang" ]; then
    echo 1 > /sys/bus/pseudo/drivers/scsi_debug/every_nth
    echo 4 > /sys/bus/pseudo/drivers/scsi_debug/opts
    exec "/usr/sbin/$name" "$@"
  fi
fi
if [ "$name" = smartctl ] && [ -f "$work/../trace" ]; then
  strace -f -qq -e trace=openat -o "$rec.strace" "/usr/sbin/$name" "$@" \
    > "$rec.out" 2> "$rec.err"
else
  "/usr/sbin/$name" "$@" > "$rec.out" 2> "$rec.err"
fi
rc=$?
read -r up _ < /proc/uptime
echo "$up" > "$rec.end"
echo "$rc" > "$rec.rc"
cat "$rec.out"
[ -s "$rec.err" ] && cat "$rec.err" >&2
exit "$rc"
