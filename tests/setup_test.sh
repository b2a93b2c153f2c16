#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Tests kelvaro-setup against stand-ins for the system tools.
#
#   sh setup_test.sh [--block NAME] SETUP_SCRIPT VERSION FIXTURES [KELVARO_BINARY [EXAMPLE_CONF]]
#   sh setup_test.sh --list
#
# The checks come in self-contained, titled blocks (listed at the end);
# --block runs one of them, --list names them all. Without --block, every
# block runs, each on its own, and the run fails when any block fails.
# VERSION is the one the script must print for --version.
# The stand-ins answer from small tables written per case: lsblk lists the
# disks and, for each device, the tree of what it holds with its signature,
# UUID and mount point (NAME FSTYPE UUID MOUNTPOINT, as `lsblk -r` prints
# them); its list of every block device is made of all the trees. blkid and
# smartctl print the real output kept in FIXTURES. A file in the table plants
# a failure: findmnt-fails, lsblk-fails, devices-fails and tree-fails make
# that call fail, and a file named devices replaces the list of every block
# device; blkid-NAME.out is what blkid prints for /dev/NAME instead,
# and blkid-NAME.status its status (0 by default). With
# KELVARO_BINARY, the directory that kelvaro-setup made is also handed to
# kelvaro, to see that it leaves the in-use disk out; with EXAMPLE_CONF, the
# example ignore file is checked to mean what it says.

set -u
# Files and directories are made as root makes them with the usual umask,
# whatever the caller's: run as root, kelvaro refuses a working directory,
# tool or ignore file that its group or others may write.
umask 022
. "$(dirname "$0")/testlib.sh"

# --list prints the blocks' names; --block NAME runs that block alone.
only=
case ${1-} in
  --list)
    sed -n 's/^\(block_[a-z_]*\)() {$/\1/p' "$0" | sed 's/^block_//; s/_/-/g'
    exit 0 ;;
  --block)
    only=$2
    shift 2 ;;
esac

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
for c in sh cat sed tail mkdir rmdir ln readlink rm id printf ls dirname \
  mktemp chmod; do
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
  "-nro FSTYPE,UUID,MOUNTPOINT")
    [ -e "$table/devices-fails" ] && exit 1
    [ -f "$table/devices" ] && exec cat "$table/devices"
    for f in "$table"/tree-*; do
      [ -f "$f" ] && sed 's/^[^ ]* //' "$f"
    done
    exit 0 ;;
  "-nro NAME,FSTYPE,UUID,MOUNTPOINT -- /dev/"*)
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
o=$table/blkid-${1#/dev/}.out
if [ -f "$s" ] || [ -f "$o" ]; then
  cat "$o" 2>/dev/null
  if [ -f "$s" ]; then exit "$(cat "$s")"; fi
  exit 0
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
nvme1c1n1 disk
T
# root on LVM on the second partition, the EFI partition mounted too
printf '%s\n' 'sda   ' \
  'sda1 vfat 3C1A-2B7D /boot/efi' \
  'sda2 LVM2_member Xb3k2l-7hQd-Ue1n-0aQm-Zt4C-pL8v-9sKxWq ' \
  'vg0-root ext4 0f6d35a1-6e59-4a2c-9a55-3c4e1c1a7b0e /' \
  >"$table/tree-sda"
printf 'sdb   \n' >"$table/tree-sdb"
# partitioned, a filesystem that is not mounted
printf 'sde   \nsde1 ext4 7e1d5b52-0d6b-4a8f-a0c9-6b1f3e2d9c41 \n' >"$table/tree-sde"
# active swap on a partition
printf '%s\n' 'sdf   ' \
  'sdf1 swap 5a0f4c8e-3b21-4d7e-9f6a-2c8b1e0d7a35 [SWAP]' \
  'sdf2   ' \
  >"$table/tree-sdf"
# member of a RAID that is mounted (an MBR disk: 8-digit id)
printf '%s\n' 'sdg   ' \
  'sdg1 linux_raid_member 3d1b7c2e-58a4-0f9e-6c13-b2a7d4e9f051 ' \
  'md0 ext4 c2a91e4f-7b35-4d06-8e1f-5a3b9c0d2e64 /srv' \
  >"$table/tree-sdg"
# filesystem on the whole disk, no partition table
printf 'sdh ext4 9b8e7d6c-5a4f-4e3d-8c2b-1a0f9e8d7c6b /data\n' >"$table/tree-sdh"
# a mount point with a blank, which lsblk -r writes as \x20; no blkid output
printf 'sdi   \nsdi1 vfat 1234-5678 /mnt/usb\\x20stick\n' >"$table/tree-sdi"
# an NVMe namespace with /home, and a hidden path of a multipath namespace,
# which is no disk to name (its head is)
printf 'nvme0n1   \nnvme0n1p1 ext4 4c3b2a19-0f8e-4d7c-b6a5-948372615f0e /home\n' \
  >"$table/tree-nvme0n1"
sed 's|^/dev/nvme1n2:|/dev/nvme0n1:|' "$fixtures/blkid-nvme1n2.txt" \
  >"$table/blkid-nvme0n1.out"
printf 'nvme1c1n1   \nnvme1c1n1p1 ext4 5d4c3b2a-1f0e-4d9c-a8b7-665544332211 /var\n' \
  >"$table/tree-nvme1c1n1"

# A new directory, with a blank and a quote in its path.
block_fresh() {
dir="$top/work dir/it's"
run_setup "$dir"
check "fresh: exit status" 0 "$rc"
check "fresh: standard error" "" "$err"
# What is in use is found out first; then the directory, the ignore file and
# the links are made, the ignore file before the links.
check "fresh: what it says it did" "kelvaro-setup: '/dev/sda' is in use (sda1 on /boot/efi, sda2 is a LVM2_member, vg0-root on /); partition-table id '2d0807b6-bc93-4386-b381-6fc7d9cb75ba'
kelvaro-setup: '/dev/sdf' is in use (sdf1 on [SWAP]); partition-table id '4d4fe391-d328-468c-ba10-ad45f6f592c3'
kelvaro-setup: '/dev/sdg' is in use (sdg1 is a linux_raid_member, md0 on /srv); partition-table id '1a2b3c4d'
kelvaro-setup: '/dev/sdh' is in use (sdh on /data); it has no partition-table id
kelvaro-setup: '/dev/sdi' is in use (sdi1 on /mnt/usb\\x20stick); it has no partition-table id
kelvaro-setup: '/dev/nvme0n1' is in use (nvme0n1p1 on /home); partition-table id '3c0e7a52-1f4b-4d8e-9a6c-5b2d7e8f9a01'; kelvaro reads this entry only with --nvme
kelvaro-setup: created directory '$dir'
kelvaro-setup: wrote '$dir/ignoreDrives.conf' with 6 entries, so kelvaro leaves those disks out
kelvaro-setup: linked '$dir/hwinfo' to '$bin/hwinfo'
kelvaro-setup: linked '$dir/blkid' to '$bin/blkid'
kelvaro-setup: linked '$dir/smartctl' to '$bin/smartctl'" "$out"
check "fresh: ignore file" "/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75ba
/dev/sdf:4d4fe391-d328-468c-ba10-ad45f6f592c3
/dev/sdg:1a2b3c4d
/dev/sdh:
/dev/sdi:
/dev/nvme0n1:3c0e7a52-1f4b-4d8e-9a6c-5b2d7e8f9a01" "$(cat "$dir/ignoreDrives.conf")"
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
blkid /dev/sdi
blkid /dev/nvme0n1" "$(sed -n 's/^blkid/&/p' "$calls")"
}

# A second run keeps an ignore file the user has edited, and takes the
# links already in DIR (with DIR first on PATH) for what they are, not for
# the system's tools.
block_again() {
dir=$top/again
run_setup "$dir"
check "again: the first run" 0 "$rc"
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
check "again: no note on its own files" "" \
  "$(grep -v "warning: not running as root" "$top/stderr")"
}

# A stale link is pointed at the tool found now; a file of the user's own
# in the place of a tool is kept; a dangling ignore-file link counts as a file.
block_stale() {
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
}

# kelvaro runs as root what its working directory holds, so kelvaro-setup
# writes only in a directory that no one but root (or the user running it)
# can change: DIR itself when it exists, else the directory it would be made
# in. Anything else is refused before any tool runs, and nothing is made.
block_owners() {
rule="a directory kelvaro-setup writes in must be owned by root and not writable by group or others; nothing made"
# refused NAME CHECKED WHY: runs kelvaro-setup on $dir and expects a refusal
# naming CHECKED, with $look (a directory) left as it was.
refused() {
  : >"$calls"
  before=$(ls -A "$look")
  run_setup "$dir"
  check "$1: exit status" 1 "$rc"
  check "$1: message" "kelvaro-setup: error: '$2' is $3: $rule" "$err"
  check "$1: standard output" "" "$out"
  check "$1: nothing made" "$before" "$(ls -A "$look")"
  check "$1: no tool run" "" "$(cat "$calls")"
}
if [ "$(id -u)" -eq 0 ]; then
  for row in "owned by nobody|chown 65534|owned by user 65534" \
    "of mode 0777|chmod 0777|writable by others" \
    "of mode 1777, as /tmp|chmod 1777|writable by others" \
    "of mode 0775|chmod 0775|writable by its group"; do
    name=${row%%|*}
    how=${row#*|}
    how=${how%|*}
    dir=$top/refused-$(printf '%s' "$name" | tr -c 'a-z0-9' -)
    mkdir "$dir"
    $how "$dir"
    look=$dir
    refused "DIR $name" "$dir" "${row##*|}"
    # Its parent, when DIR is to be made below it: no level is made.
    parent=$dir
    dir=$parent/kelvaro/work
    refused "parent $name" "$parent" "${row##*|}"
  done
  # A directory another user owns, reached through a link: the directory is
  # what counts, and the message names DIR as given.
  mkdir "$top/nobodys"
  chown 65534 "$top/nobodys"
  ln -s nobodys "$top/link-to-nobodys"
  dir=$top/link-to-nobodys
  look=$top/nobodys
  refused "DIR a link to a directory nobody owns" "$dir" "owned by user 65534"
  # sudo kelvaro-setup ~/kelvaro: the user's home is the user's.
  mkdir "$top/home"
  chown 65534 "$top/home"
  dir=$top/home/kelvaro
  look=$top/home
  refused "DIR in a user's home, run as root" "$top/home" "owned by user 65534"

  # Run by another user, that user's own directories count as root's do.
  chmod 0711 "$top"
  mkdir "$top/users" "$top/users/own" "$top/users/other"
  chown 65534 "$top/users/own"
  chown 1234 "$top/users/other"
  # A copy of the script, which that user can read wherever the build is.
  cp "$setup" "$top/users/kelvaro-setup"
  mkdir "$top/users/table"
  printf 'sda disk\n' >"$top/users/table/disks"
  printf 'sda   \nsda1 ext4 7e1d5b52-0d6b-4a8f-a0c9-6b1f3e2d9c41 \n' \
    >"$top/users/table/tree-sda"
  as_user=$(command -v setpriv) || as_user=
  for row in "own|0|present|" \
    "other|1|absent|kelvaro-setup: error: '$top/users/other' is owned by user 1234: a directory kelvaro-setup writes in must be owned by you (user 65534) or root and not writable by group or others; nothing made"; do
    [ -n "$as_user" ] || { note "skipped: no setpriv"; break; }
    name=${row%%|*}
    rest=${row#*|}
    status=${rest%%|*}
    rest=${rest#*|}
    rc=0
    out=$(table=$top/users/table calls=/dev/null PATH="$bin:$util" \
      KELVARO_SETUP_FALLBACK="$empty" "$as_user" --reuid 65534 --regid 65534 \
      --clear-groups "$util/sh" "$top/users/kelvaro-setup" "$top/users/$name" \
      2>"$top/stderr") ||
      rc=$?
    check "user 65534, $name DIR: exit status" "$status" "$rc"
    check "user 65534, $name DIR: message" "${rest#*|}" \
      "$(grep -v "warning: not running as root" "$top/stderr")"
    check "user 65534, $name DIR: ignore file" "${rest%%|*}" \
      "$(presence "$top/users/$name/ignoreDrives.conf")"
  done
  chmod 0700 "$top"

  # Root's DIR, and each level made for it, is root's and of mode 0755, the
  # ignore file 0644, whatever the umask: so the next run takes it.
  for mask in 077 002; do
    dir=$top/umask-$mask/work
    rc=0
    (
      umask "$mask"
      run_setup "$dir"
      exit "$rc"
    ) || rc=$?
    check "umask $mask: exit status" 0 "$rc"
    for level in "$top/umask-$mask" "$dir"; do
      check "umask $mask: $level" "drwxr-xr-x 0" \
        "$(ls -ldn "$level" | sed 's/^\([^ ]*\) *[^ ]* *\([^ ]*\) .*/\1 \2/')"
    done
    check "umask $mask: ignore file" "-rw-r--r-- 0" \
      "$(ls -ln "$dir/ignoreDrives.conf" | sed 's/^\([^ ]*\) *[^ ]* *\([^ ]*\) .*/\1 \2/')"
    run_setup "$dir"
    check "umask $mask: next run" 0 "$rc"
  done
else
  note "skipped: the refusals and root's modes need root"
fi
}

# A DIR that holds files other than kelvaro-setup's own (a source tree,
# a home) is named in one note, with at most five of them; the work goes on.
block_foreign_files() {
for row in "three|README.md src .git|README.md, src, .git" \
  "seven|CMakeLists.txt README.md a b c src .git|CMakeLists.txt, README.md, a, b, c and 2 more"; do
  name=${row%%|*}
  files=${row#*|}
  files=${files%|*}
  dir=$top/foreign-$name
  mkdir "$dir"
  for f in $files; do
    case $f in
      src | .git) mkdir "$dir/$f" ;;
      *) : >"$dir/$f" ;;
    esac
  done
  run_setup "$dir"
  check "$name other files: exit status" 0 "$rc"
  check "$name other files: the note" "kelvaro-setup: '$dir' already holds other files (${row##*|}); it is made a working directory all the same" "$err"
  check "$name other files: set up all the same" "$bin/hwinfo present" \
    "$(readlink "$dir/hwinfo") $(presence "$dir/ignoreDrives.conf")"
done
}

# A missing tool stops the run before anything is made, naming the Debian
# package that holds it.
block_missing_tool() {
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
}

# Tools missing from PATH are found in the fallback directories, in order.
block_fallback() {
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
}

# Everything the ignore file is made from is found out before anything is
# made. When a part of it cannot be had, the run stops with the reason and
# DIR stays as it was: links without an ignore file would let kelvaro report
# the system's own disk, and an incomplete file would too.
# gather_fails NAME MESSAGE: with a fault planted in the tables, a new DIR is
# not made and an existing one (with a stale link a good run would replace)
# is not changed.
block_nothing_made_on_failure() {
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
: >"$table/devices-fails"
gather_fails devices-fails "lsblk could not list the block devices; nothing made"
rm "$table/devices-fails"
# A line with fewer columns than asked for is not lsblk's: nothing is
# guessed from it.
cp "$table/tree-sdf" "$top/tree-sdf.saved"
PATH="$bin:$util" "$bin/lsblk" -nro FSTYPE,UUID,MOUNTPOINT >"$table/devices"
printf 'sdf   \nsdf1 [SWAP]\n' >"$table/tree-sdf"
gather_fails short-line "lsblk printed a line of too few columns ('sdf1 [SWAP]'); nothing made"
cp "$top/tree-sdf.saved" "$table/tree-sdf"
rm "$table/devices"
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
}

# No in-use disk: an empty ignore file, and it says why.
block_no_disk_in_use() {
new_table spare
printf 'sda disk\nvda disk\n' >"$table/disks"
printf 'sda   \nsda1 ext4 7e1d5b52-0d6b-4a8f-a0c9-6b1f3e2d9c41 \n' >"$table/tree-sda"
dir=$top/spare-dir
run_setup "$dir"
check "spare: exit status" 0 "$rc"
check "spare: ignore file is empty" "0" "$(wc -c <"$dir/ignoreDrives.conf" | tr -d ' ')"
check "spare: says why" "kelvaro-setup: wrote '$dir/ignoreDrives.conf' with no entries: no /dev/sd disk or NVMe namespace is mounted, used as swap or a member of a storage stack" \
  "$(printf '%s\n' "$out" | sed -n '/ wrote /p')"
}

# Disks in use without a mount point of their own: every disk of a btrfs
# that is mounted (lsblk shows the mount point on one of them only, and the
# filesystem's UUID on each), through an sd disk or through another device,
# and every member of a storage stack (ZFS, LVM, RAID), mounted or not. A
# btrfs that is not mounted and a filesystem that is not mounted are not.
block_members() {
new_table members
printf '%s disk\n' sda sdb sdc sdd sde sdf sdg sdh sdi sdj sdk nvme0n1 \
  >"$table/disks"
pool=b204c4bc-149a-4740-b0bb-a4b74d8f44c2
printf 'sda   \nsda1 ext4 0f6d35a1-6e59-4a2c-9a55-3c4e1c1a7b0e /\n' >"$table/tree-sda"
printf 'sdb btrfs %s /srv/pool\n' "$pool" >"$table/tree-sdb"
printf 'sdc btrfs %s \n' "$pool" >"$table/tree-sdc"
printf 'sdd   \nsdd1 btrfs %s \n' "$pool" >"$table/tree-sdd"
printf 'nvme0n1   \nnvme0n1p1 btrfs 6a1c9e2f-1d3b-4f5a-8e7c-0b2d4f6a8c1e /home\n' \
  >"$table/tree-nvme0n1"
printf 'sde btrfs 6a1c9e2f-1d3b-4f5a-8e7c-0b2d4f6a8c1e \n' >"$table/tree-sde"
printf 'sdf btrfs 9d8c7b6a-5f4e-4d3c-b2a1-0f9e8d7c6b5a \n' >"$table/tree-sdf"
printf '%s\n' 'sdg   ' 'sdg1 zfs_member 1537983484436591742 ' 'sdg9   ' \
  >"$table/tree-sdg"
printf '%s\n' 'sdh   ' 'sdh1 zfs_member 1537983484436591742 ' 'sdh9   ' \
  >"$table/tree-sdh"
printf 'sdi   \nsdi1 LVM2_member vDmdq2-d6Rn-06TF-yfcS-719N-9Jmn-koKpPD \n' \
  >"$table/tree-sdi"
printf 'sdj linux_raid_member 3d1b7c2e-58a4-0f9e-6c13-b2a7d4e9f051 \n' \
  >"$table/tree-sdj"
printf 'sdk   \nsdk1 ext4 7e1d5b52-0d6b-4a8f-a0c9-6b1f3e2d9c41 \n' >"$table/tree-sdk"
# blkid of a whole-disk btrfs: its tags, and no partition-table id.
for d in sdb sdc sde sdj; do
  printf '/dev/%s: UUID="%s" BLOCK_SIZE="4096" TYPE="btrfs"\n' "$d" "$pool" \
    >"$table/blkid-$d.out"
done
printf '/dev/sdd: PTUUID="5e0b2c1a-7d4f-4a3e-9b8c-6f1e2d3c4b5a" PTTYPE="gpt"\n' \
  >"$table/blkid-sdd.out"
printf '/dev/sdi: PTUUID="0c9d8e7f" PTTYPE="dos"\n' >"$table/blkid-sdi.out"
dir=$top/members-dir
run_setup "$dir"
check "members: exit status" 0 "$rc"
check "members: standard error" "" "$err"
check "members: the disks it finds in use" "kelvaro-setup: '/dev/sda' is in use (sda1 on /); partition-table id '2d0807b6-bc93-4386-b381-6fc7d9cb75ba'
kelvaro-setup: '/dev/sdb' is in use (sdb on /srv/pool); it has no partition-table id
kelvaro-setup: '/dev/sdc' is in use (sdc is in the btrfs on /srv/pool); it has no partition-table id
kelvaro-setup: '/dev/sdd' is in use (sdd1 is in the btrfs on /srv/pool); partition-table id '5e0b2c1a-7d4f-4a3e-9b8c-6f1e2d3c4b5a'
kelvaro-setup: '/dev/sde' is in use (sde is in the btrfs on /home); it has no partition-table id
kelvaro-setup: '/dev/sdg' is in use (sdg1 is a zfs_member); partition-table id '1a2b3c4d'
kelvaro-setup: '/dev/sdh' is in use (sdh1 is a zfs_member); it has no partition-table id
kelvaro-setup: '/dev/sdi' is in use (sdi1 is a LVM2_member); partition-table id '0c9d8e7f'
kelvaro-setup: '/dev/sdj' is in use (sdj is a linux_raid_member); it has no partition-table id
kelvaro-setup: '/dev/nvme0n1' is in use (nvme0n1p1 on /home); it has no partition-table id; kelvaro reads this entry only with --nvme" \
  "$(printf '%s\n' "$out" | sed -n '/ is in use /p')"
check "members: ignore file" "/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75ba
/dev/sdb:
/dev/sdc:
/dev/sdd:5e0b2c1a-7d4f-4a3e-9b8c-6f1e2d3c4b5a
/dev/sde:
/dev/sdg:1a2b3c4d
/dev/sdh:
/dev/sdi:0c9d8e7f
/dev/sdj:
/dev/nvme0n1:" "$(cat "$dir/ignoreDrives.conf")"
}

# lsblk without a udev database shows no signature at all, a mounted
# filesystem's neither. Then blkid is asked about each disk and partition
# that lsblk shows bare and that nothing is mounted from, and a btrfs is
# taken to be mounted, since which one is cannot be told.
block_no_signatures() {
new_table blind
printf 'sda disk\nsdb disk\nsdc disk\nsdd disk\n' >"$table/disks"
printf 'sda   \nsda1   /\n' >"$table/tree-sda"
printf 'sdb   \nsdb1   \n' >"$table/tree-sdb"
printf 'sdc   \n' >"$table/tree-sdc"
printf 'sdd   \nsdd1   \n' >"$table/tree-sdd"
printf '%s\n' '/dev/sdb: PTUUID="0c9d8e7f" PTTYPE="dos"' >"$table/blkid-sdb.out"
printf '%s\n' '/dev/sdb1: LABEL="tank" UUID="1537983484436591742" UUID_SUB="9044187302935463562" BLOCK_SIZE="4096" TYPE="zfs_member" PARTUUID="0c9d8e7f-01"' \
  >"$table/blkid-sdb1.out"
printf '%s\n' '/dev/sdc: UUID="b204c4bc-149a-4740-b0bb-a4b74d8f44c2" UUID_SUB="a539e2c0-f2ae-4390-9e98-723cf7eed2b3" BLOCK_SIZE="4096" TYPE="btrfs"' \
  >"$table/blkid-sdc.out"
printf '%s\n' '/dev/sdd: PTUUID="5e0b2c1a-7d4f-4a3e-9b8c-6f1e2d3c4b5a" PTTYPE="gpt"' \
  >"$table/blkid-sdd.out"
dir=$top/blind-dir
run_setup "$dir"
check "no signatures: exit status" 0 "$rc"
check "no signatures: standard error" "" "$err"
check "no signatures: the disks it finds in use" "kelvaro-setup: '/dev/sda' is in use (sda1 on /); partition-table id '2d0807b6-bc93-4386-b381-6fc7d9cb75ba'
kelvaro-setup: '/dev/sdb' is in use (sdb1 is a zfs_member); partition-table id '0c9d8e7f'
kelvaro-setup: '/dev/sdc' is in use (sdc is a btrfs that may be mounted); it has no partition-table id" \
  "$(printf '%s\n' "$out" | sed -n '/ is in use /p')"
check "no signatures: blkid calls" "blkid /dev/sda
blkid /dev/sda
blkid /dev/sdb
blkid /dev/sdb1
blkid /dev/sdb
blkid /dev/sdc
blkid /dev/sdc
blkid /dev/sdd
blkid /dev/sdd1" "$(sed -n 's/^blkid/&/p' "$calls")"
# A probe ends as an id's does: a blkid that fails stops the run.
printf '8\n' >"$table/blkid-sdd1.status"
dir=$top/blind-dir-failing
run_setup "$dir"
check "no signatures, blkid failing: exit status" 1 "$rc"
check "no signatures, blkid failing: message" "kelvaro-setup: error: blkid failed for '/dev/sdd1' (status 8); nothing made" "$err"
check "no signatures, blkid failing: nothing made" absent "$(presence "$dir")"
}

# lsblk that shows the signatures of some devices but not the mounted
# root's (its udev record is missing) cannot be trusted to show the rest:
# blkid is asked about each bare device all the same, and finds a ZFS member
# that lsblk showed bare, wherever the root comes in lsblk's list.
block_some_signatures() {
new_table partial
printf 'sda disk\nsdb disk\nsde disk\n' >"$table/disks"
printf 'sda   \nsda1   /\n' >"$table/tree-sda"
printf 'sdb   \nsdb1   \n' >"$table/tree-sdb"
printf 'sde   \nsde1 ext4 7e1d5b52-0d6b-4a8f-a0c9-6b1f3e2d9c41 \n' >"$table/tree-sde"
printf '%s\n' '/dev/sdb: PTUUID="0c9d8e7f" PTTYPE="dos"' >"$table/blkid-sdb.out"
printf '%s\n' '/dev/sdb1: LABEL="tank" UUID="1537983484436591742" UUID_SUB="9044187302935463562" BLOCK_SIZE="4096" TYPE="zfs_member" PARTUUID="0c9d8e7f-01"' \
  >"$table/blkid-sdb1.out"
for order in root-first root-last; do
  # The list of every device: the trees', the root's first or last.
  if [ "$order" = root-first ]; then
    cat "$table/tree-sda" "$table/tree-sdb" "$table/tree-sde"
  else
    cat "$table/tree-sde" "$table/tree-sdb" "$table/tree-sda"
  fi | sed 's/^[^ ]* //' >"$table/devices"
  dir=$top/partial-$order
  run_setup "$dir"
  check "some signatures, $order: exit status" 0 "$rc"
  check "some signatures, $order: the disks it finds in use" "kelvaro-setup: '/dev/sda' is in use (sda1 on /); partition-table id '2d0807b6-bc93-4386-b381-6fc7d9cb75ba'
kelvaro-setup: '/dev/sdb' is in use (sdb1 is a zfs_member); partition-table id '0c9d8e7f'" \
    "$(printf '%s\n' "$out" | sed -n '/ is in use /p')"
done
}

# The partition-table id is read from blkid's lines as kelvaro reads it:
# the last line that holds PTUUID=" wins, and on it the text from the first
# PTUUID=" to the next quote, or to the line's end.
block_ids() {
new_table ids
printf 'sda disk\n' >"$table/disks"
printf 'sda   \nsda1 ext4 0f6d35a1-6e59-4a2c-9a55-3c4e1c1a7b0e /\n' >"$table/tree-sda"
for row in \
  "two lines|/dev/sda: PTUUID=\"old\" PTTYPE=\"gpt\"\n/dev/sda: PTUUID=\"new\" PTTYPE=\"gpt\"|new" \
  "the last line cut short|/dev/sda: PTUUID=\"old\" PTTYPE=\"gpt\"\n/dev/sda: PTUUID=\"new|new" \
  "two on one line|/dev/sda: PTUUID=\"first\" PTUUID=\"second\"|first" \
  "a line without one after it|/dev/sda: PTUUID=\"id\"\n/dev/sda: TYPE=\"ext4\"|id" \
  "an empty id|/dev/sda: PTUUID=\"\" PTTYPE=\"gpt\"|"; do
  name=${row%%|*}
  rest=${row#*|}
  printf "${rest%|*}\n" >"$table/blkid-sda.out"
  dir=$top/ids-$(printf '%s' "$name" | tr ' ' -)
  run_setup "$dir"
  check "id from $name: exit status" 0 "$rc"
  check "id from $name: entry" "/dev/sda:${rest##*|}" "$(cat "$dir/ignoreDrives.conf")"
done
}

# Control bytes in what the messages name (a partition's name and mount
# point as lsblk gives them, the id blkid prints, DIR, a file in DIR, an
# option) are shown as kelvaro shows them, \r, \n, \t or \xNN, so that no
# message breaks its line or forges one; the ignore file keeps the id as
# blkid printed it.
block_hostile_names() {
new_table hostile
esc=$(printf '\033')
printf 'sda disk\n' >"$table/disks"
printf 'sda   \nsda1%s[2K ext4 0f6d35a1-6e59-4a2c-9a55-3c4e1c1a7b0e /mnt/a\rb\tc\n' \
  "$esc" >"$table/tree-sda"
printf '/dev/sda: PTUUID="id%s[31m" PTTYPE="gpt"\n' "$esc" >"$table/blkid-sda.out"
dir="$top/new${newline}line$(printf '\177')"
shown_dir="$top/new\\nline\\x7f"
run_setup "$dir"
check "hostile names: exit status" 0 "$rc"
check "hostile names: what it says" "kelvaro-setup: '/dev/sda' is in use (sda1\\x1b[2K on /mnt/a\\rb\\tc); partition-table id 'id\\x1b[31m'
kelvaro-setup: created directory '$shown_dir'
kelvaro-setup: wrote '$shown_dir/ignoreDrives.conf' with 1 entry, so kelvaro leaves that disk out
kelvaro-setup: linked '$shown_dir/hwinfo' to '$bin/hwinfo'
kelvaro-setup: linked '$shown_dir/blkid' to '$bin/blkid'
kelvaro-setup: linked '$shown_dir/smartctl' to '$bin/smartctl'" "$out"
check "hostile names: ignore file" "/dev/sda:id$esc[31m" \
  "$(cat "$dir/ignoreDrives.conf")"
: >"$dir/x${newline}[ERROR] y"
run_setup "$dir"
check "hostile names: a file in DIR" "kelvaro-setup: '$shown_dir' already holds other files (x\\n[ERROR] y); it is made a working directory all the same" "$err"
run_setup "-$esc[2K"
check "hostile names: an option" "kelvaro-setup: unknown option '-\\x1b[2K' (a DIR that begins with - goes after --)
Try 'kelvaro-setup --help' for more information." "$err"
}

# Help, version and wrong use, run in an empty directory that must stay
# empty: no option may become a directory, and none starts a tool.
block_options() {
cwd=$top/cwd
mkdir "$cwd"
cd "$cwd" || exit 1
: >"$calls"
for opt in --help -h; do
  run_setup "$opt"
  check "$opt: exit status" 0 "$rc"
  check "$opt: usage line" "Usage: kelvaro-setup [--] DIR" "$(printf '%s\n' "$out" | sed -n 1p)"
  check "$opt: where to read more, and the package that brings man" \
    "More in: man kelvaro-setup (man comes with the man-db package)" \
    "$(printf '%s\n' "$out" | tail -n 1)"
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
}

# Write errors end with status 1. Standard output that cannot be written
# does not stop the work, which leaves DIR complete; an ignore file that
# cannot be written whole is not left behind, nor are links without it.
block_write_errors() {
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
for how in new two-levels existing; do
  dir=$top/unwritable-$how
  [ "$how" = two-levels ] && dir=$dir/second
  [ "$how" = existing ] && mkdir "$dir"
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
    existing) check "ignore file not written: existing DIR still empty" "" "$(ls -A "$dir")" ;;
    *) check "ignore file not written, $how DIR: every level removed" absent \
      "$(presence "$top/unwritable-$how")" ;;
  esac
done
}

# kelvaro run in the directory kelvaro-setup made leaves the in-use disk
# out: smartctl never sees it and the report does not name it. When the disk
# names move later, kelvaro stops instead of reporting the wrong disk.
block_kelvaro() {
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
  printf 'sda   \nsda1 ext4 0f6d35a1-6e59-4a2c-9a55-3c4e1c1a7b0e /\n' \
    >"$table/tree-sda"
  printf 'sdb   \n' >"$table/tree-sdb"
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

  # The id kelvaro-setup writes is the one kelvaro reads, also when blkid
  # gives it on two lines, the last cut short: kelvaro runs to its end.
  new_table pair-ids
  cp "$top/pair/disks" "$top/pair/tree-sda" "$top/pair/tree-sdb" "$top/pair/hwinfo" \
    "$table/"
  printf '%s\n' '/dev/sda: PTUUID="2d0807b6-bc93-4386-b381-6fc7d9cb75ba" PTTYPE="gpt"' \
    '/dev/sda: PTUUID="5e0b2c1a-7d4f-4a3e-9b8c-6f1e2d3c4b5a' >"$table/blkid-sda.out"
  dir=$top/pair-ids-dir
  run_setup "$dir"
  check "kelvaro, two id lines: setup exit status" 0 "$rc"
  rc=0
  out=$(cd "$dir" && "$kelvaro" 2>/dev/null) || rc=$?
  check "kelvaro, two id lines: exit status" 0 "$rc"
  check "kelvaro, two id lines: output" "$sdb_only" "$out"

  # 11. The example ignore file names a GPT disk and a disk without a
  # partition table; with those two disks as it describes them, kelvaro
  # leaves both out.
  if [ -n "$example" ]; then
    new_table example
    printf 'sda disk\n' >"$table/disks"
    printf 'sda   \n' >"$table/tree-sda"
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
}

# The blocks, in the order a whole run takes them: the name that picks one
# (--block NAME) and its title. Each makes what it needs, runs in a
# subshell of its own and reports its own result, so that any one of them
# may run alone.
blocks="fresh|A new directory, with a blank and a quote in its path
again|A second run keeps the ignore file and the links it finds
stale|A stale link is relinked, a file of the user's own kept
owners|Only a directory that no one else may change is written in
foreign-files|Files other than its own in DIR are named in a note
missing-tool|A missing tool stops the run before anything is made
fallback|Tools missing from PATH are found in the fallback directories
nothing-made-on-failure|What the ignore file needs is found out before anything is made
no-disk-in-use|No disk in use: an empty ignore file
members|Disks in use without a mount point of their own
no-signatures|lsblk without signatures: blkid is asked
some-signatures|lsblk with some signatures but not the root's: blkid is asked
ids|The partition-table id is read as kelvaro reads it
hostile-names|Control bytes in names and paths are shown escaped
options|Help, version and wrong use
write-errors|Write errors end with status 1
kelvaro|kelvaro leaves out the disks of the ignore file made for it"

# run_block NAME TITLE: runs one block in a subshell; its status is 0 when
# every check of it passed.
run_block() {
  note "*** $1: $2"
  (
    trap - EXIT
    failures=0 checks=0
    "block_$(printf '%s' "$1" | tr - _)"
    finish
  )
}

newline='
'
# Every block is in the list: one left out would never run.
for name in $(sed -n 's/^block_\([a-z_]*\)() {$/\1/p' "$0" | tr _ -); do
  case $newline$blocks in
    *"$newline$name|"*) ;;
    *) fail "block $name is not in the list of blocks" ;;
  esac
done
[ "$failures" -eq 0 ] || exit 1

failed_blocks=0
ran=0
old_ifs=$IFS
IFS=$newline
for row in $blocks; do
  name=${row%%|*}
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  ran=$((ran + 1))
  IFS=$old_ifs
  run_block "$name" "${row#*|}" || failed_blocks=$((failed_blocks + 1))
  IFS=$newline
done
IFS=$old_ifs
if [ "$ran" -eq 0 ]; then
  echo "setup_test.sh: no block named '$only'" >&2
  exit 2
fi
if [ "$failed_blocks" -ne 0 ]; then
  note "$failed_blocks of $ran blocks failed"
  exit 1
fi
note "all $ran blocks passed"
