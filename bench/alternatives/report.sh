#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# kelvaro's job done the way a user might write it as a shell script with
# jq: the shell starts every tool, and one jq per disk reads smartctl's JSON
# (report.jq beside this script). Prints the same lines as kelvaro for the
# benchmark's working directories. Run it in the working directory.
here=$(dirname "$0")
nl='
'
echo kelvaro
echo "created app"
echo "app logic"
echo "search drives ..."

disks=
while IFS= read -r line; do
  case $line in
    *"/dev/sd"*)
      rest=${line#??}
      disks="$disks${rest%%[ 	]*}$nl" ;;
  esac
done <<EOF
$(./hwinfo --short --disk)
EOF

if [ -r ignoreDrives.conf ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in *"/dev/sd"*) ;; *) continue ;; esac
    case $line in *:*) ;; *) continue ;; esac
    uuid=${line##*:}
    head=${line%:*}
    entry=${head##*:}
    kept=
    while IFS= read -r disk; do
      [ -n "$disk" ] || continue
      if [ "$disk" != "$entry" ]; then
        kept="$kept$disk$nl"
        continue
      fi
      found=$(./blkid "$disk" | sed -n 's/.*PTUUID="\([^"]*\).*/\1/p' | tail -n 1)
      if [ "$found" != "$uuid" ]; then
        echo "[ERROR] different uuid found than in ignore file:$disk"
        exit 1
      fi
    done <<EOF
$disks
EOF
    disks=$kept
  done < ignoreDrives.conf
fi

report=
while IFS= read -r disk; do
  [ -n "$disk" ] || continue
  out=$(./smartctl --json -a "$disk" |
        jq -rn --arg path "$disk" -f "$here/report.jq")
  tagged=${out%%Path:          *}
  [ -z "$tagged" ] || printf '%s' "$tagged"
  report="$report${out#"$tagged"}$nl$nl"
done <<EOF
$disks
EOF

echo "------------DRIVES---------------"
printf '%s' "$report"
echo "---------------------------------"
