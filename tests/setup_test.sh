#!/bin/sh
# Tests kelvaro-setup against stand-ins for the system tools.
#
#   sh setup_test.sh SETUP_SCRIPT VERSION FIXTURES [KELVARO_BINARY [EXAMPLE_CONF]]
#
# VERSION is the one the script must print for --version.
# The stand-ins answer from small tables written per case: lsblk lists the
# disks and, for each disk, the tree of what it holds with mount points (as
# `lsblk -r` prints them); blkid and smartctl print the real output kept in
# FIXTURES. With KELVARO_BINARY, the directory that kelvaro-setup made is also
# handed to kelvaro, to see that it leaves the in-use disk out; with
# EXAMPLE_CONF, the example ignore file is checked to mean what it says.

set -u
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
# so that the machine's own hwinfo, blkid, smartctl and lsblk stay out of reach.
util=$top/util
mkdir "$util"
for c in sh cat sed tail mkdir ln readlink rm id printf; do
  p=$(command -v "$c") || { echo "no $c on this machine" >&2; exit 1; }
  case $p in /*) ln -s "$p" "$util/$c" ;; esac
done

# make_tools DIR: writes the four stand-ins into DIR. They read their tables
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
  stand_in "$1" blkid <<'TOOL'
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
check "fresh: what it says it did" "kelvaro-setup: created directory '$dir'
kelvaro-setup: linked '$dir/hwinfo' to '$bin/hwinfo'
kelvaro-setup: linked '$dir/blkid' to '$bin/blkid'
kelvaro-setup: linked '$dir/smartctl' to '$bin/smartctl'
kelvaro-setup: '/dev/sda' is in use (sda1 on /boot/efi, vg0-root on /); partition-table id '2d0807b6-bc93-4386-b381-6fc7d9cb75ba'
kelvaro-setup: '/dev/sdf' is in use (sdf1 on [SWAP]); partition-table id '4d4fe391-d328-468c-ba10-ad45f6f592c3'
kelvaro-setup: '/dev/sdg' is in use (md0 on /srv); partition-table id '1a2b3c4d'
kelvaro-setup: '/dev/sdh' is in use (sdh on /data); it has no partition-table id
kelvaro-setup: '/dev/sdi' is in use (sdi1 on /mnt/usb\\x20stick); it has no partition-table id
kelvaro-setup: wrote '$dir/ignoreDrives.conf' with 5 entries, so kelvaro leaves those disks out" "$out"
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
check "again: what it says" "kelvaro-setup: '$dir/hwinfo' already links to '$bin/hwinfo'
kelvaro-setup: '$dir/blkid' already links to '$bin/blkid'
kelvaro-setup: '$dir/smartctl' already links to '$bin/smartctl'
kelvaro-setup: kept the existing '$dir/ignoreDrives.conf'; it is never overwritten" "$out"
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
check "stale: what it says" "kelvaro-setup: relinked '$dir/hwinfo' to '$bin/hwinfo'
kelvaro-setup: kept '$dir/blkid': it is not a link, so it stays as it is
kelvaro-setup: linked '$dir/smartctl' to '$bin/smartctl'
kelvaro-setup: kept the existing '$dir/ignoreDrives.conf'; it is never overwritten" "$out"
check "stale: hwinfo link" "$bin/hwinfo" "$(readlink "$dir/hwinfo")"
check "stale: own blkid kept" "#!/bin/sh" "$(cat "$dir/blkid")"
check "stale: ignore link kept" "/nowhere/ignoreDrives.conf" \
  "$(readlink "$dir/ignoreDrives.conf")"

# 4. A missing tool stops the run before anything is made, naming the Debian
# package that holds it.
for row in hwinfo:hwinfo blkid:util-linux smartctl:smartmontools \
  lsblk:util-linux; do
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

# 6. When lsblk cannot say which disks are in use, no ignore file is written:
# an incomplete one would let kelvaro report the system's own disk.
for how in lsblk-fails tree-fails; do
  dir=$top/$how
  : >"$table/$how"
  run_setup "$dir"
  rm "$table/$how"
  check "$how: exit status" 1 "$rc"
  check "$how: no ignore file" absent "$(presence "$dir/ignoreDrives.conf")"
  case $err in
    *"not written"*) ;;
    *) fail "$how: says the ignore file was not written: $err" ;;
  esac
done

# 7. No in-use disk: an empty ignore file, and it says why.
new_table spare
printf 'sda disk\nvda disk\n' >"$table/disks"
printf 'sda \nsda1 \n' >"$table/tree-sda"
dir=$top/spare-dir
run_setup "$dir"
check "spare: exit status" 0 "$rc"
check "spare: ignore file is empty" "0" "$(wc -c <"$dir/ignoreDrives.conf" | tr -d ' ')"
case $out in
  *"with no entries: no /dev/sd disk is mounted or used as swap") ;;
  *) fail "spare: says there were no entries: $out" ;;
esac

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
usage=$out
for opt in --version -V; do
  run_setup "$opt"
  check "$opt: exit status" 0 "$rc"
  check "$opt: version" "kelvaro-setup $version" "$out"
done
# wrong_use NAME ARGS...: the usage on standard error and status 2.
wrong_use() {
  name=$1
  shift
  run_setup "$@"
  check "$name: exit status" 2 "$rc"
  check "$name: standard output" "" "$out"
  check "$name: the usage on standard error" "$usage" "$err"
}
wrong_use "no argument"
wrong_use "two arguments" a b
wrong_use "empty DIR" ""
wrong_use "option-like DIR" -x
wrong_use "long option-like DIR" --force
wrong_use "lone dash" -
wrong_use "-- alone" --
wrong_use "two DIRs after --" -- a b
wrong_use "option after DIR" a --help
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

# 9. kelvaro run in the directory kelvaro-setup made leaves the in-use disk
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

  # 10. The example ignore file names a GPT disk and a disk without a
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
