#!/bin/sh
# Guest job: puts the disks into their known state, then runs each edition of
# kelvaro once per scenario, each in a fresh working directory whose ./hwinfo,
# ./blkid and ./smartctl are recording wrappers around the real tools.
# The runs happen on the guest's own tmpfs (the shared output folder is slow
# to write) and are copied to the output folder when each one ends.
# usage (inside the guest): scenarios.sh OUTDIR
#   reads  OUTDIR/bin/<edition>, and ignore/<scenario>.conf next to this script
#   writes OUTDIR/runs/<edition>/<scenario>/{work/,calls/,stdout,stderr,rc}
OUT=$1
LAB=$(dirname "$(readlink -f "$0")")
EDITIONS="kelvaro kelvaro-spinup"
SCENARIOS="1-no-ignore-file 2-ignored-disks 3-wrong-uuid 4-leading-field-absent-disk"
"$LAB/prepare-disks.sh" > "$OUT/prepare.log" 2>&1
echo $? > "$OUT/prepare.rc"
echo "prepare-disks: exit $(cat "$OUT/prepare.rc")"
ls /sys/block > "$OUT/block-devices.txt"
for ed in $EDITIONS; do
  for sc in $SCENARIOS; do
    R=/tmp/runs/$ed/$sc
    rm -rf "$R"; mkdir -p "$R/work" "$R/calls"
    for t in hwinfo blkid smartctl; do cp "$LAB/tool-wrapper.sh" "$R/work/$t"; done
    [ -f "$LAB/ignore/$sc.conf" ] && cp "$LAB/ignore/$sc.conf" "$R/work/ignoreDrives.conf"
    cp "$OUT/bin/$ed" "$R/work/$ed"
    s=$(cut -d' ' -f1 /proc/uptime)
    (cd "$R/work" && exec timeout 600 "./$ed" < /dev/null > "$R/stdout" 2> "$R/stderr")
    echo $? > "$R/rc"
    e=$(cut -d' ' -f1 /proc/uptime)
    echo "$ed $sc: exit $(cat "$R/rc"), stdout $(wc -c < "$R/stdout") bytes," \
      "$(cat "$R/calls/count" 2>/dev/null || echo 0) tool runs, $(echo "$e - $s" | bc) s"
    rm -f "$R/calls/count"
    mkdir -p "$OUT/runs/$ed"; rm -rf "$OUT/runs/$ed/$sc"; cp -r "$R" "$OUT/runs/$ed/"
  done
done
