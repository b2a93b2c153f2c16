# SPDX-License-Identifier: GPL-2.0-or-later
# Helpers for kelvaro's shell tests, sourced by tests/setup_test.sh, the lab's
# kelvaro-setup job and .ci/package. POSIX sh.
#
#   check NAME EXPECTED ACTUAL   compares two texts; a difference fails
#   fail MESSAGE                 a failure found some other way
#   presence PATH                prints "present" or "absent" (a link counts)
#   stand_in DIR NAME < BODY     writes DIR/NAME, a shell script that logs
#                                "NAME ARGS" to "$calls", then runs BODY
#   finish                       prints the count and exits 0 only if none
#                                failed
#
# Every check prints "ok: NAME" or "FAIL: NAME", and also appends it to the
# file named by $test_log when that is set. check and fail return 1 on a
# failure: a script under set -e stops at its first one.

failures=0
checks=0
test_log=${test_log-}

# note LINE...: prints each argument as a line, to the log as well.
note() {
  printf '%s\n' "$@"
  if [ -n "$test_log" ]; then printf '%s\n' "$@" >>"$test_log"; fi
}

fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  note "FAIL: $*"
  return 1
}

check() {
  checks=$((checks + 1))
  if [ "$2" = "$3" ]; then
    note "ok: $1"
    return 0
  fi
  failures=$((failures + 1))
  note "FAIL: $1" "--- expected" "$2" "--- actual" "$3" "---"
  return 1
}

presence() {
  if [ -e "$1" ] || [ -L "$1" ]; then echo present; else echo absent; fi
}

stand_in() {
  {
    printf '#!/bin/sh\n'
    printf 'printf '\''%s %%s\\n'\'' "$*" >>"$calls"\n' "$2"
    cat
  } >"$1/$2" && chmod +x "$1/$2"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    note "$failures of $checks checks failed"
    exit 1
  fi
  note "all $checks checks passed"
  exit 0
}
