#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Tests kelvaro-setup against stand-ins for the system tools.
#
#   sh setup_test.sh SETUP_SCRIPT VERSION FIXTURES [KELVARO_BINARY [EXAMPLE_CONF]]
#
# VERSION is the one the script must print for --version.
# The stand-ins answer from small tables written per case: lsblk lists the
# disks and, for each disk, the tree of what it holds with mount points (as
# `lsblk -r` prints them); blkid and smartctl print the real output kept in
# FIXTURES. A file in the table plants a failure: findmnt-fails, lsblk-fails
# and tree-fails make that call fail, and blkid-NAME.status gives blkid's
# status for /dev/NAME, with blkid-NAME.out as what it prints. With
# KELVARO_BINARY, the directory that kelvaro-setup made is also handed to
# kelvaro, to see that it leaves the in-use disk out; with EXAMPLE_CONF, the
# example ignore file is checked to mean what it says.

set -u
# Files and directories are made as root makes them with the usual umask,
# whatever the caller's: run as root, kelvaro refuses a working directory,
# tool or ignore file that its group or others may write.
umask 022
. "$(dirname "$0")/testlib.sh"

setup=$1
version=$2
fixtures=$3
kelvaro=${4-}
example=${5-}
case $setup in /*) ;; *) setup=$PWD/$setup ;; esac
case $fixtures in /*) ;; *) fixtures=$PWD/$fixtures ;; esac
case $kelvaro in /* | '') ;; *) kelvaro=$PWD/$kelvaro ;; esac
case $example in /* | '') ;; *) example=$PWD/$example ;; esac

top=$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-setup-test.XXXXXX") || exit 1
trap 'rm -rf "$top"' EXIT

# A PATH that holds only what kelvaro-setup needs besides the system tools,
# so that the machine's own hwinfo, blkid, smartctl, lsblk and findmnt stay
# out of reach.
util=$top/util
mkdir "$util"
for c in sh cat sed tail mkdir rmdir ln readlink rm id printf; do
  p=$(command -v "$c") || { echo "no $c on this machine" >&2; exit 1; }
  case $p in /*) ln -s "$p" "$util/$c" ;; esac
done

# make_tools DIR: writes the five stand-ins into DIR. They read their tables
# from $table and log their arguments to $calls.
make_tools() {
  mkdir -p "$1"
  stand_in "$1" lsblk <<'TOOL'
[ -e "$table/lsblk-fails" ] && exit 1
case $* in
  "-dnro NAME,TYPE") cat "$table/disks" ;;
  "-nro NAME,MOUNTPOINT -- /dev/"*)
    f=$table/tree-${4#/dev/}
    [ -e "$table/tree-fails" ] && exit 1
    [ -f "$f" ] || { echo "lsblk: $4: not a block device" >&2; exit 32; }
    cat "$f" ;;
  *) echo "lsblk stand-in: unexpected arguments: $*" >&2; exit 64 ;;
esac
TOOL
  stand_in "$1" findmnt <<'TOOL'
[ -e "$table/findmnt-fails" ] && exit 1
[ "$*" = "-rno TARGET" ] || exit 64
printf '/\n/proc\n'
TOOL
  stand_in "$1" blkid <<'TOOL'
s=$table/blkid-${1#/dev/}.status
if [ -f "$s" ]; then
  cat "$table/blkid-${1#/dev/}.out" 2>/dev/null
  exit "$(cat "$s")"
fi
# Real blkid prints nothing and ends with status 2 for a disk with no tags.
f=$fixtures/blkid-${1#/dev/}.txt
[ $# -eq 1 ] && [ -f "$f" ] || exit 2
cat "$f"
TOOL
  stand_in "$1" hwinfo <<'TOOL'
cat "$table/hwinfo" 2>/dev/null
TOOL
  stand_in "$1" smartctl <<'TOOL'
f=$fixtures/smartctl-${3#/dev/}.json
[ $# -eq 3 ] && [ -f "$f" ] || exit 2
cat "$f"
TOOL
}

# new_table NAME: a fresh set of tables for the stand-ins, and their log.
new_table() {
  table=$top/$1
  calls=$table/calls.log
  mkdir "$table"
}

bin=$top/bin
make_tools "$bin"
empty=$top/empty
mkdir "$empty"
export table calls fixtures

# run_setup ARGS...: runs kelvaro-setup with only the stand-ins and $util on
# PATH and no fallback directory; sets $out, $err and $rc.
run_setup() {
  rc=0
  out=$(PATH="$bin:$util" KELVARO_SETUP_FALLBACK="$empty" \
    "$util/sh" "$setup" "$@" 2>"$top/stderr") || rc=$?
  err=$(grep -v "warning: not running as root" "$top/stderr")
}

# A machine on which some disks hold what the system runs from, each in a
# different way, and others are only present or partitioned.
new_table machine
cat >"$table/disks" <<'T'
sda disk
sdb disk
sde disk
sdf disk
sdg disk
sdh disk
sdi disk
sr0 rom
nvme0n1 disk
T
# root on LVM on the second partition, the EFI partition mounted too
printf 'sda \nsda1 /boot/efi\nsda2 \nvg0-root /\n' >"$table/tree-sda"
printf 'sdb \n' >"$table/tree-sdb"
# partitioned but nothing mounted
printf 'sde \nsde1 \n' >"$table/tree-sde"
# active swap on a partition
printf 'sdf \nsdf1 [SWAP]\nsdf2 \n' >"$table/tree-sdf"
# member of a RAID that is mounted (an MBR disk: 8-digit id)
printf 'sdg \nsdg1 \nmd0 /srv\n' >"$table/tree-sdg"
# filesystem on the whole disk, no partition table
printf 'sdh /data\n' >"$table/tree-sdh"
# a mount point with a blank, which lsblk -r writes as \x20; no blkid output
printf 'sdi \nsdi1 /mnt/usb\\x20stick\n' >"$table/tree-sdi"
printf 'nvme0n1 \nnvme0n1p1 /home\n' >"$table/tree-nvme0n1"

# 1. A new directory, with a blank and a quote in its path.
dir="$top/work dir/it's"
run_setup "$dir"
check "fresh: exit status" 0 "$rc"
check "fresh: standard error" "" "$err"
# What is in use is found out first; then the directory, the ignore file and
# the links are made, the ignore file before the links.
check "fresh: what it says it did" "kelvaro-setup: '/dev/sda' is in use (sda1 on /boot/efi, vg0-root on /); partition-table id '2d0807b6-bc93-4386-b381-6fc7d9cb75ba'
kelvaro-setup: '/dev/sdf' is in use (sdf1 on [SWAP]); partition-table id '4d4fe391-d328-468c-ba10-ad45f6f592c3'
kelvaro-setup: '/dev/sdg' is in use (md0 on /srv); partition-table id '1a2b3c4d'
kelvaro-setup: '/dev/sdh' is in use (sdh on /data); it has no partition-table id
kelvaro-setup: '/dev/sdi' is in use (sdi1 on /mnt/usb\\x20stick); it has no partition-table id
kelvaro-setup: created directory '$dir'
kelvaro-setup: wrote '$dir/ignoreDrives.conf' with 5 entries, so kelvaro leaves those disks out
kelvaro-setup: linked '$dir/hwinfo' to '$bin/hwinfo'
kelvaro-setup: linked '$dir/blkid' to '$bin/blkid'
kelvaro-setup: linked '$dir/smartctl' to '$bin/smartctl'" "$out"
check "fresh: ignore file" "/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75ba
/dev/sdf:4d4fe391-d328-468c-ba10-ad45f6f592c3
/dev/sdg:1a2b3c4d
/dev/sdh:
/dev/sdi:" "$(cat "$dir/ignoreDrives.conf")"
# Every line, the last one too, ends in a newline.
check "fresh: ignore file ends in a newline" "a" \
  "$(tail -c 1 "$dir/ignoreDrives.conf" | tr '\n' a)"
for t in hwinfo blkid smartctl; do
  check "fresh: $t link" "$bin/$t" "$(readlink "$dir/$t")"
done
check "fresh: lsblk is not linked" absent "$(presence "$dir/lsblk")"
# blkid runs only for the in-use disks, each path as one argument.
check "fresh: blkid calls" "blkid /dev/sda
blkid /dev/sdf
blkid /dev/sdg
blkid /dev/sdh
blkid /dev/sdi" "$(sed -n 's/^blkid/&/p' "$calls")"

# 2. A second run keeps an ignore file the user has edited, and takes the
# links already in DIR (with DIR first on PATH) for what they are, not for
# the system's tools.
printf '/dev/sdq:kept as written\n' >"$dir/ignoreDrives.conf"
rc=0
out=$(PATH="$dir:$bin:$util" KELVARO_SETUP_FALLBACK="$empty" \
  "$util/sh" "$setup" "$dir" 2>"$top/stderr") || rc=$?
check "again: exit status" 0 "$rc"
check "again: what it says" "kelvaro-setup: kept the existing '$dir/ignoreDrives.conf'; it is never overwritten
kelvaro-setup: '$dir/hwinfo' already links to '$bin/hwinfo'
kelvaro-setup: '$dir/blkid' already links to '$bin/blkid'
kelvaro-setup: '$dir/smartctl' already links to '$bin/smartctl'" "$out"
check "again: ignore file untouched" "/dev/sdq:kept as written" \
  "$(cat "$dir/ignoreDrives.conf")"

# 3. A stale link is pointed at the tool found now; a file of the user's own
# in the place of a tool is kept; a dangling ignore-file link counts as a file.
dir=$top/stale
mkdir "$dir"
ln -s /nowhere/hwinfo "$dir/hwinfo"
printf '#!/bin/sh\n' >"$dir/blkid"
ln -s /nowhere/ignoreDrives.conf "$dir/ignoreDrives.conf"
run_setup "$dir"
check "stale: exit status" 0 "$rc"
check "stale: what it says" "kelvaro-setup: kept the existing '$dir/ignoreDrives.conf'; it is never overwritten
kelvaro-setup: relinked '$dir/hwinfo' to '$bin/hwinfo'
kelvaro-setup: kept '$dir/blkid': it is not a link, so it stays as it is
kelvaro-setup: linked '$dir/smartctl' to '$bin/smartctl'" "$out"
check "stale: hwinfo link" "$bin/hwinfo" "$(readlink "$dir/hwinfo")"
check "stale: own blkid kept" "#!/bin/sh" "$(cat "$dir/blkid")"
check "stale: ignore link kept" "/nowhere/ignoreDrives.conf" \
  "$(readlink "$dir/ignoreDrives.conf")"

# 4. A missing tool stops the run before anything is made, naming the Debian
# package that holds it.
for row in hwinfo:hwinfo blkid:util-linux smartctl:smartmontools \
  lsblk:util-linux findmnt:util-linux; do
  tool=${row%%:*}
  package=${row#*:}
  partial=$top/without-$tool
  make_tools "$partial"
  rm "$partial/$tool"
  dir=$top/never-$tool
  rc=0
  out=$(PATH="$partial:$util" KELVARO_SETUP_FALLBACK="$empty" \
    "$util/sh" "$setup" "$dir" 2>"$top/stderr") || rc=$?
  err=$(grep -v "warning: not running as root" "$top/stderr")
  check "no $tool: exit status" 1 "$rc"
  check "no $tool: message" "kelvaro-setup: error: $tool not found on PATH or in $empty; install the Debian package $package (apt-get install $package)" "$err"
  check "no $tool: directory not made" absent "$(presence "$dir")"
done

# 5. Tools missing from PATH are found in the fallback directories, in order.
fb=$top/fallback
make_tools "$fb/sbin"
dir=$top/from-fallback
rc=0
out=$(PATH="$util" KELVARO_SETUP_FALLBACK="$fb/usr-sbin:$fb/sbin" \
  "$util/sh" "$setup" "$dir" 2>"$top/stderr") || rc=$?
check "fallback: exit status" 0 "$rc"
for t in hwinfo blkid smartctl; do
  check "fallback: $t link" "$fb/sbin/$t" "$(readlink "$dir/$t")"
done
check "fallback: ignore file from the fallback lsblk" "/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75ba" \
  "$(sed -n 1p "$dir/ignoreDrives.conf")"
# An empty KELVARO_SETUP_FALLBACK means PATH alone.
dir=$top/no-fallback
rc=0
out=$(PATH="$util" KELVARO_SETUP_FALLBACK='' \
  "$util/sh" "$setup" "$dir" 2>"$top/stderr") || rc=$?
check "empty fallback: exit status" 1 "$rc"
check "empty fallback: first message" "kelvaro-setup: error: hwinfo not found on PATH; install the Debian package hwinfo (apt-get install hwinfo)" \
  "$(grep -v "warning: not running as root" "$top/stderr" | sed -n 1p)"

# 6. Everything the ignore file is made from is found out before anything is
# made. When a part of it cannot be had, the run stops with the reason and
# DIR stays as it was: links without an ignore file would let kelvaro report
# the system's own disk, and an incomplete file would too.
# gather_fails NAME MESSAGE: with a fault planted in the tables, a new DIR is
# not made and an existing one (with a stale link a good run would replace)
# is not changed.
gather_fails() {
  dir=$top/$1-new
  run_setup "$dir"
  check "$1: exit status" 1 "$rc"
  check "$1: message" "kelvaro-setup: error: $2" "$err"
  check "$1: new DIR not made" absent "$(presence "$dir")"
  case $out in
    *created* | *wrote* | *linked*) fail "$1: says it made something: $out" ;;
  esac
  dir=$top/$1-old
  mkdir "$dir"
  ln -s /nowhere/hwinfo "$dir/hwinfo"
  run_setup "$dir"
  check "$1, existing DIR: exit status" 1 "$rc"
  check "$1, existing DIR: left as it was" "hwinfo /nowhere/hwinfo" \
    "$(ls -A "$dir") $(readlink "$dir/hwinfo")"
}
new_table failing
cp "$top/machine/"* "$table/"
: >"$table/findmnt-fails"
gather_fails findmnt-fails "findmnt could not read the mount table, so what is mounted is not known; nothing made"
rm "$table/findmnt-fails"
: >"$table/lsblk-fails"
gather_fails lsblk-fails "lsblk could not list the disks; nothing made"
rm "$table/lsblk-fails"
: >"$table/tree-fails"
gather_fails tree-fails "lsblk could not read '/dev/sda'; nothing made"
rm "$table/tree-fails"
# blkid fails for the third disk in use, after two that were read.
echo 4 >"$table/blkid-sdg.status"
gather_fails blkid-status-4 "blkid failed for '/dev/sdg' (status 4); nothing made"
# Status 0 and nothing printed: real blkid 2.38 does this for a disk it may
# not open (a normal user's run), which says nothing about the disk.
echo 0 >"$table/blkid-sdg.status"
gather_fails blkid-says-nothing "blkid printed nothing for '/dev/sdg', as it does when it may not open the disk (run as root); nothing made"
# Status 2 means "no tags" only when blkid printed nothing.
echo 2 >"$table/blkid-sdg.status"
cp "$fixtures/blkid-sdg.txt" "$table/blkid-sdg.out"
gather_fails blkid-status-2-with-tags "blkid failed for '/dev/sdg' (status 2); nothing made"
rm "$table/blkid-sdg.status" "$table/blkid-sdg.out"
table=$top/machine
calls=$table/calls.log

# 7. No in-use disk: an empty ignore file, and it says why.
new_table spare
printf 'sda disk\nvda disk\n' >"$table/disks"
printf 'sda \nsda1 \n' >"$table/tree-sda"
dir=$top/spare-dir
run_setup "$dir"
check "spare: exit status" 0 "$rc"
check "spare: ignore file is empty" "0" "$(wc -c <"$dir/ignoreDrives.conf" | tr -d ' ')"
check "spare: says why" "kelvaro-setup: wrote '$dir/ignoreDrives.conf' with no entries: no /dev/sd disk is mounted or used as swap" \
  "$(printf '%s\n' "$out" | sed -n '/ wrote /p')"

# 8. Help, version and wrong use, run in an empty directory that must stay
# empty: no option may become a directory, and none starts a tool.
cwd=$top/cwd
mkdir "$cwd"
cd "$cwd" || exit 1
: >"$calls"
for opt in --help -h; do
  run_setup "$opt"
  check "$opt: exit status" 0 "$rc"
  check "$opt: usage line" "Usage: kelvaro-setup [--] DIR" "$(printf '%s\n' "$out" | sed -n 1p)"
  check "$opt: standard error" "" "$err"
done
for opt in --version -V; do
  run_setup "$opt"
  check "$opt: exit status" 0 "$rc"
  check "$opt: version" "kelvaro-setup $version" "$out"
done
# wrong_use NAME PROBLEM ARGS...: status 2, and on standard error what is
# wrong and where to read more.
wrong_use() {
  name=$1
  problem=$2
  shift 2
  run_setup "$@"
  check "$name: exit status" 2 "$rc"
  check "$name: standard output" "" "$out"
  check "$name: standard error" "kelvaro-setup: $problem
Try 'kelvaro-setup --help' for more information." "$err"
}
wrong_use "no argument" "no DIR given"
wrong_use "two arguments" "one DIR expected, 2 arguments given" a b
wrong_use "empty DIR" "DIR is empty" ""
dash_hint="(a DIR that begins with - goes after --)"
wrong_use "option-like DIR" "unknown option '-x' $dash_hint" -x
wrong_use "long option-like DIR" "unknown option '--force' $dash_hint" --force
wrong_use "lone dash" "unknown option '-' $dash_hint" -
wrong_use "-- alone" "no DIR given" --
wrong_use "empty DIR after --" "DIR is empty" -- ""
wrong_use "two DIRs after --" "one DIR expected, 2 arguments given" -- a b
wrong_use "option after DIR" "one DIR expected, 2 arguments given" a --help
check "options: nothing made" "" "$(ls -A "$cwd")"
check "options: no tool run" "" "$(cat "$calls")"
# After --, a DIR may begin with -.
run_setup -- -x
check "-- -x: exit status" 0 "$rc"
check "-- -x: hwinfo link" "$bin/hwinfo" "$(readlink -- "$cwd/-x/hwinfo")"
check "-- -x: ignore file" present "$(presence "$cwd/-x/ignoreDrives.conf")"
cd "$top" || exit 1

printf x >"$top/plain-file"
run_setup "$top/plain-file"
check "file as DIR: exit status" 1 "$rc"
check "file as DIR: message" "kelvaro-setup: error: '$top/plain-file' exists and is not a directory" "$err"

# 9. Write errors end with status 1. Standard output that cannot be written
# does not stop the work, which leaves DIR complete; an ignore file that
# cannot be written whole is not left behind, nor are links without it.
for opt in --help --version; do
  rc=0
  PATH="$bin:$util" "$util/sh" "$setup" "$opt" >/dev/full 2>"$top/stderr" || rc=$?
  check "$opt >/dev/full: exit status" 1 "$rc"
  check "$opt >/dev/full: message" "kelvaro-setup: error: cannot write to standard output" \
    "$(cat "$top/stderr")"
done
dir=$top/full-stdout
rc=0
PATH="$bin:$util" KELVARO_SETUP_FALLBACK="$empty" \
  "$util/sh" "$setup" "$dir" >/dev/full 2>"$top/stderr" || rc=$?
check "stdout full: exit status" 1 "$rc"
check "stdout full: message" "kelvaro-setup: error: cannot write to standard output" \
  "$(grep -v "warning: not running as root" "$top/stderr")"
check "stdout full: DIR made all the same" "blkid
hwinfo
ignoreDrives.conf
smartctl" "$(ls -A "$dir")"
# With a file size limit of 0 (and SIGXFSZ ignored), each write to a file
# fails with EFBIG, as on a full disk; standard error goes to a pipe, and the
# stand-ins log nowhere. The machine has five disks in use.
for how in new existing; do
  dir=$top/unwritable-$how
  [ "$how" = new ] || mkdir "$dir"
  rc=0
  err=$( (trap '' XFSZ && ulimit -f 0 && table=$top/machine calls=/dev/null \
    PATH="$bin:$util" \
    KELVARO_SETUP_FALLBACK="$empty" exec "$util/sh" "$setup" "$dir" \
    2>&1 >/dev/null)) || rc=$?
  err=$(printf '%s\n' "$err" | grep -v "warning: not running as root")
  check "ignore file not written, $how DIR: exit status" 1 "$rc"
  check "ignore file not written, $how DIR: message" \
    "kelvaro-setup: error: cannot write '$dir/ignoreDrives.conf' whole; nothing of it was kept" "$err"
  case $how in
    new) check "ignore file not written: new DIR removed" absent "$(presence "$dir")" ;;
    *) check "ignore file not written: existing DIR still empty" "" "$(ls -A "$dir")" ;;
  esac
done

# 10. kelvaro run in the directory kelvaro-setup made leaves the in-use disk
# out: smartctl never sees it and the report does not name it. When the disk
# names move later, kelvaro stops instead of reporting the wrong disk.
if [ -n "$kelvaro" ]; then
  # What kelvaro prints for /dev/sdb alone, worked out from
  # smartctl-sdb.json: no model family and no error count there.
  case $kelvaro in
    *-spinup) tag="SpinUpCount |" label="SpinUpCount:   " ;;
    *) tag="PowerCycle |" label="PowerCycle:   " ;;
  esac
  # The report line of a value that is absent ends in its label's blanks.
  no_family='ModelFamily:   '
  sdb_only="kelvaro
created app
app logic
search drives ...
ModelName |Lab AHCI1 Port 1|
Serial |LAB-AHCI1-1|
Capacity |2147483648|
PowerOnHours |1|
${tag}0|
------------DRIVES---------------
Path:          /dev/sdb
${no_family}
ModelName:     Lab AHCI1 Port 1
Capacity:      2147483648
Serial:        LAB-AHCI1-1
PowerOnHours:  1
${label}0
ErrorCount:    0

---------------------------------"

  new_table pair
  printf 'sda disk\nsdb disk\n' >"$table/disks"
  printf 'sda \nsda1 /\n' >"$table/tree-sda"
  printf 'sdb \n' >"$table/tree-sdb"
  printf 'disk:\n  %-20s %s\n  %-20s %s\n' /dev/sda "Lab AHCI1 Port 0" \
    /dev/sdb "Lab AHCI1 Port 1" >"$table/hwinfo"
  dir=$top/pair-dir
  run_setup "$dir"
  check "kelvaro: setup exit status" 0 "$rc"
  : >"$calls"
  rc=0
  out=$(cd "$dir" && "$kelvaro" 2>/dev/null) || rc=$?
  check "kelvaro: exit status" 0 "$rc"
  check "kelvaro: tools run" "hwinfo --short --disk
blkid /dev/sda
smartctl --json -a /dev/sdb" "$(cat "$calls")"
  check "kelvaro: output" "$sdb_only" "$out"

  # Now /dev/sda is another disk: the partition-table id differs.
  sed 's/2d0807b6/2d0807b7/' "$fixtures/blkid-sda.txt" >"$table/blkid-sda.txt"
  fixtures_saved=$fixtures
  fixtures=$table
  rc=0
  out=$(cd "$dir" && "$kelvaro" 2>/dev/null) || rc=$?
  fixtures=$fixtures_saved
  check "kelvaro, names moved: exit status" 1 "$rc"
  check "kelvaro, names moved: output" "kelvaro
created app
app logic
search drives ...
[ERROR] different uuid found than in ignore file:/dev/sda" "$out"

  # 11. The example ignore file names a GPT disk and a disk without a
  # partition table; with those two disks as it describes them, kelvaro
  # leaves both out.
  if [ -n "$example" ]; then
    new_table example
    printf 'sda disk\n' >"$table/disks"
    printf 'sda \n' >"$table/tree-sda"
    printf 'disk:\n  %-20s %s\n  %-20s %s\n  %-20s %s\n' \
      /dev/sda "Lab AHCI1 Port 0" /dev/sdh "CT1000MX500SSD1" \
      /dev/sdb "Lab AHCI1 Port 1" >"$table/hwinfo"
    dir=$top/example-dir
    mkdir "$dir"
    cp "$example" "$dir/ignoreDrives.conf"
    run_setup "$dir"
    : >"$calls"
    rc=0
    out=$(cd "$dir" && "$kelvaro" 2>/dev/null) || rc=$?
    check "example: exit status" 0 "$rc"
    check "example: tools run" "hwinfo --short --disk
blkid /dev/sda
blkid /dev/sdh
smartctl --json -a /dev/sdb" "$(cat "$calls")"
    check "example: output" "$sdb_only" "$out"
  fi
fi

finish
