#!/bin/sh
# Installed in a scenario's working directory as ./hwinfo, ./blkid and
# ./smartctl. Runs the real tool of the same name with the same arguments,
# keeps the argument list, standard output, standard error and exit status in
# ../calls/NNN-<tool>.{argv,out,err,rc} (NNN counts the runs in order), then
# prints what the tool printed, unchanged, and exits with its status.
# Shell built-ins only, besides the tool and one cat: every process start
# is slow in the emulated machine.
name=${0##*/}
calls=${0%/*}/../calls
n=0
[ -f "$calls/count" ] && read -r n < "$calls/count"
echo $((n + 1)) > "$calls/count"
rec=$calls/$(printf '%03d' "$n")-$name
printf '%s\0' "$@" > "$rec.argv"
"/usr/sbin/$name" "$@" > "$rec.out" 2> "$rec.err"
rc=$?
echo "$rc" > "$rec.rc"
cat "$rec.out"
[ -s "$rec.err" ] && cat "$rec.err" >&2
exit "$rc"
