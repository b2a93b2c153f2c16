#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The manual pages, as the build writes them, must render without a single
# warning from groff, have every section a reader looks for, name the
# version in their footer, say no sentence twice, and never split a word at
# a line's end, at any width a terminal is likely to have: a name, an
# option or a message split there ("kelvaro-" then "spinup", or "(-" then
# "linux_raid_member") is wrong when copied or searched for. A line may end
# in a word of hyphens alone, such as "--".
#   sh manpage_test.sh MAN_DIR VERSION
set -u
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
version=$2
sections="NAME
SYNOPSIS
DESCRIPTION
OPTIONS
EXIT STATUS
EXAMPLES
REPORTING BUGS
SEE ALSO"
status=0
fail() {
  printf 'FAIL: %s: %s\n' "$page" "$1"
  status=1
}
for page in "$1"/*.1; do
  out=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$out" ] || fail "groff warns:
$out"
  text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
  headings=$(printf '%s\n' "$text" | grep -E '^[A-Z][A-Z ]*$')
  printf '%s\n' "$sections" | while IFS= read -r section; do
    printf '%s\n' "$headings" | grep -qxF "$section" ||
      printf 'FAIL: %s: no section %s\n' "$page" "$section"
  done | grep . && status=1
  printf '%s\n' "$text" | grep -v '^$' | tail -n 1 | grep -qF "kelvaro $version" ||
    fail "the footer does not name kelvaro $version"
  # A sentence said twice is one too many: the page set on one long line
  # per paragraph, cut after each full stop, has no sentence of more than
  # a few words twice.
  repeated=$(groff -man -Tascii -P-cbou -rLL=10000n "$page" 2>/dev/null |
    tr '\n' ' ' | sed 's/\([.!?]\)  */\1\n/g' | sed 's/^ *//; s/  */ /g' |
    awk 'length($0) > 40 && seen[$0]++ == 1')
  [ -z "$repeated" ] || fail "a sentence said twice:
$repeated"
  width=60
  while [ "$width" -le 100 ]; do
    split=$(groff -man -Tascii -P-cbou -rLL="${width}n" "$page" 2>/dev/null |
      grep -E '[^[:space:]-]-$')
    [ -z "$split" ] || { fail "a word split at a line's end, $width columns wide:
$split"; break; }
    width=$((width + 1))
  done
done
exit "$status"
