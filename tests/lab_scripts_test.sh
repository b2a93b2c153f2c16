#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Tests the lab's start-up checks and its failure lines, without booting a
# guest: apt-get, cmake and QEMU are stand-ins that log their arguments and
# fail.
#
#   bash lab_scripts_test.sh SOURCE_DIR SCRATCH_DIR
#
# A wrong LAB_STATE, LAB_SETUP_STATE or LAB_TIMEOUT must stop .ci/run,
# tests/lab/run and tests/lab/run-setup (each where it reads it) before
# anything is installed or built; a guest that never starts must still end in a FAIL line; a build
# folder under /tmp puts the results under the state folder. The cases that
# make a state folder need SCRATCH_DIR outside /tmp, /run and /var/tmp, and
# are skipped when it is not.

set -u
. "$(dirname "$0")/testlib.sh"
# The stand-ins go into SCRATCH_DIR/bin, which leads PATH: an empty or
# missing SCRATCH_DIR must never make that /bin.
if [ $# -ne 2 ] || [ -z "$2" ]; then
  echo "usage: bash lab_scripts_test.sh SOURCE_DIR SCRATCH_DIR" >&2
  exit 2
fi
root=$(cd "$1" && pwd)
scratch=$(realpath -m -- "$2")
case $scratch in
"" | / | /usr | /bin | /usr/bin)
  echo "lab_scripts_test.sh: SCRATCH_DIR may not be '$scratch'" >&2
  exit 2
  ;;
esac
rm -rf "$scratch"
mkdir -p "$scratch/bin"
calls=$scratch/calls
export calls
for tool in apt-get cmake qemu-system-x86_64; do
  printf 'exit 1\n' | stand_in "$scratch/bin" "$tool"
done
export PATH=$scratch/bin:$PATH
unset LAB_STATE LAB_SETUP_STATE LAB_TIMEOUT SMP MEM LAB_SKIP_SETUP

# fake_build DIR: a build folder holding stand-ins for the programs.
fake_build() {
  mkdir -p "$1"
  for p in kelvaro kelvaro-spinup kelvaro-setup; do
    printf '#!/bin/sh\nexit 0\n' >"$1/$p" && chmod +x "$1/$p"
  done
}

# run_case NAME EXPECTED_LAST_LINE COMMAND...: runs COMMAND with nothing
# logged yet, and checks its exit status 1, its last line of output (up to
# "; took") and that no stand-in ran.
run_case() {
  local name=$1 want=$2 out rc
  shift 2
  : >"$calls"
  out=$("$@" 2>&1)
  rc=$?
  check "$name: exit status" 1 "$rc"
  check "$name: last line" "$want" "$(printf '%s\n' "$out" | tail -n 1 | sed 's/; took [0-9]* s$//')"
  check "$name: nothing installed, built or booted" "" "$(cat "$calls")"
}

tmp_build=$(mktemp -d "${TMPDIR:-/tmp}/lab-scripts-test.XXXXXX") || exit 1
trap 'rm -rf "$tmp_build"' EXIT
fake_build "$tmp_build/build"

reason() { # NAME VALUE DEFAULT: the reason given for a state folder the guest cannot see
  echo "$1=$2 ($(realpath -m "$2")) is under /tmp, /run or /var/tmp, or holds a blank: the lab guest cannot see it there, and it holds the results of a build folder under /tmp; choose another folder (the default is $3)"
}
lab=/var/lib/kelvaro-lab
lab_setup=/var/lib/kelvaro-lab-setup

LAB_STATE=/tmp/kelvaro-lab-test.$$ run_case "run, LAB_STATE under /tmp" \
  "lab: FAIL: $(reason LAB_STATE /tmp/kelvaro-lab-test.$$ $lab)" \
  "$root/tests/lab/run" "$tmp_build/build"
check "run, LAB_STATE under /tmp: not made" absent "$(presence /tmp/kelvaro-lab-test.$$)"
LAB_STATE=/var/tmp/../run/x run_case "run, LAB_STATE resolving to /run" \
  "lab: FAIL: $(reason LAB_STATE /var/tmp/../run/x $lab)" \
  "$root/tests/lab/run" "$tmp_build/build"
LAB_STATE="$scratch/a b" run_case "run, LAB_STATE with a blank" \
  "lab: FAIL: $(reason LAB_STATE "$scratch/a b" $lab)" \
  "$root/tests/lab/run" "$tmp_build/build"
LAB_SETUP_STATE=/tmp/kelvaro-lab-setup-test run_case "run-setup, LAB_SETUP_STATE under /tmp" \
  "lab-setup: FAIL: $(reason LAB_SETUP_STATE /tmp/kelvaro-lab-setup-test $lab_setup)" \
  "$root/tests/lab/run-setup" "$tmp_build/build"
LAB_STATE=/var/tmp/kelvaro-lab run_case ".ci/run, LAB_STATE under /var/tmp" \
  "lab: FAIL: $(reason LAB_STATE /var/tmp/kelvaro-lab $lab)" \
  bash "$root/.ci/run"

case $scratch/ in
  /tmp/* | /run/* | /var/tmp/* | *[[:space:]]*)
    echo "skipped: the cases with a state folder, $scratch is not seen by the guest"
    finish ;;
esac

# The checks after a good state folder.
LAB_STATE=$scratch/s1 LAB_TIMEOUT=10m run_case "run, LAB_TIMEOUT not a number" \
  "lab: FAIL: LAB_TIMEOUT=10m is not a positive whole number" \
  "$root/tests/lab/run" "$tmp_build/build"
LAB_SETUP_STATE=$scratch/s2 SMP=0 run_case "run-setup, SMP zero" \
  "lab-setup: FAIL: SMP=0 is not a positive whole number" \
  "$root/tests/lab/run-setup" "$tmp_build/build"
LAB_STATE=$scratch/s1 LAB_SETUP_STATE=$scratch/s2 MEM=1.5G run_case \
  ".ci/run, MEM not a number" "lab: FAIL: MEM=1.5G is not a positive whole number" \
  bash "$root/.ci/run"

# Good folders: .ci/run names them, then goes on to install (the stand-in
# apt-get fails, which ends it there).
: >"$calls"
case $root/ in
  /tmp/* | /run/* | /var/tmp/*) results="$scratch/s1/out" ;;
  *) results="$root/build/lab" ;;
esac
out=$(LAB_STATE=$scratch/s1 bash "$root/.ci/run" 2>&1)
check ".ci/run, good folders: its first line" \
  "lab: disk images in $scratch/s1; results in $results" \
  "$(printf '%s\n' "$out" | head -n 1)"
check ".ci/run, good folders: it goes on to apt-get" "apt-get update" "$(head -n 1 "$calls")"
# Ended by the failed apt-get, it still lists each step's time, the one
# that failed marked so.
check ".ci/run, good folders: the time of each step" \
  "== time of each step|packages: what a fresh Debian 12 machine lacks (failed)|in all" \
  "$(printf '%s\n' "$out" | sed -n '/^== time of each step$/,$p' |
    sed -E 's/^ *[0-9]+ s  //' | paste -sd '|')"

# A guest that never starts leaves no console log; the FAIL line still comes.
# A build folder under /tmp sends the results to the state folder.
no_guest="FAIL: the lab did not boot or did not run its job"
export LAB_SKIP_SETUP=1
: >"$calls"
out=$(LAB_STATE=$scratch/state "$root/tests/lab/run" "$tmp_build/build" 2>&1)
check "run, no guest: exit status" 1 "$?"
check "run, no guest: last line" "lab: $no_guest" \
  "$(printf '%s\n' "$out" | tail -n 1 | sed 's/; took [0-9]* s$//')"
check "run, no guest: says there is no console" \
  "--- no guest console in $scratch/state/out/console.log: QEMU did not start or wrote nothing" \
  "$(printf '%s\n' "$out" | grep -e '^--- no guest console')"
check "run, build under /tmp: results in LAB_STATE/out" present \
  "$(presence "$scratch/state/out/bin/kelvaro-spinup")"
check "run, build under /tmp: kelvaro-setup staged for its job" present \
  "$(presence "$scratch/state/out/setup/kelvaro-setup")"

fake_build "$scratch/build"
out=$(LAB_SETUP_STATE=$scratch/setup-state "$root/tests/lab/run-setup" "$scratch/build" 2>&1)
check "run-setup, no guest: exit status" 1 "$?"
check "run-setup, no guest: last line" "lab-setup: $no_guest" \
  "$(printf '%s\n' "$out" | tail -n 1 | sed 's/; took [0-9]* s$//')"
check "run-setup, build outside /tmp: results in BUILD/lab-setup" present \
  "$(presence "$scratch/build/lab-setup/kelvaro-setup")"
finish
