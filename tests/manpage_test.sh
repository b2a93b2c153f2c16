#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The manual pages must render without a single warning from groff.
#   sh manpage_test.sh DOC_DIR
set -u
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
status=0
for page in "$1"/*.1; do
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf 'FAIL: %s\n%s\n' "$page" "$out"
    status=1
  fi
done
exit "$status"
