#!/bin/sh
# The manual pages must render without a single warning from groff, and a
# page that only points at another (.so) must point at one that exists.
#   sh manpage_test.sh DOC_DIR
set -u
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
status=0
for page in "$1"/*.1; do
  first=$(sed -n 1p "$page")
  case $first in
    ".so man1/"*)
      if [ "$(wc -l <"$page")" -ne 1 ] || [ ! -f "$1/${first#.so man1/}" ]; then
        printf 'FAIL: %s points at a missing page: %s\n' "$page" "$first"
        status=1
      fi
      continue ;;
  esac
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf 'FAIL: %s\n%s\n' "$page" "$out"
    status=1
  fi
done
exit "$status"
