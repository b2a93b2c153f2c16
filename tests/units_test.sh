#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The timer and service that feed node_exporter's textfile collector must
# pass systemd-analyze verify without a word, run the command the manual
# gives, and keep the hardening it names.
#   sh units_test.sh SOURCE_DIR KELVARO WORK_DIR
set -u
command -v systemd-analyze >/dev/null 2>&1 ||
  { echo "systemd-analyze is not installed"; exit 77; }
. "$1/tests/testlib.sh"
work=$3
rm -rf "$work"
mkdir -p "$work/units" "$work/man/man1"
# verify checks that ExecStart's program exists and that the manual page
# the units point to is there: the built program and the source's page
# stand in for the installed ones.
sed "s|^ExecStart=/usr/bin/kelvaro |ExecStart=$2 |" \
  "$1/systemd/kelvaro-textfile.service" >"$work/units/kelvaro-textfile.service"
cp "$1/systemd/kelvaro-textfile.timer" "$work/units/"
cp "$1/doc/kelvaro.1" "$work/man/man1/"
# verify asks man(1) for each Documentation= page; without man-db (a
# minimal Debian) it cannot, and that part is left out, with a word.
man_check=
if ! command -v man >/dev/null 2>&1; then
  man_check=--man=no
  echo "man is not installed (man-db): the units' manual pages are not looked for"
fi
said=$(cd "$work/units" && MANPATH="$work/man" systemd-analyze verify \
  $man_check kelvaro-textfile.service kelvaro-textfile.timer 2>&1
  echo "status $?")
check "systemd-analyze verify" "status 0" "$said"

check "the service's command" \
  "ExecStart=/usr/bin/kelvaro --prometheus --no-wake --output=/var/lib/prometheus/node-exporter/kelvaro.prom" \
  "$(grep '^ExecStart=' "$1/systemd/kelvaro-textfile.service")"
check "the service's working directory" "WorkingDirectory=/var/lib/kelvaro" \
  "$(grep '^WorkingDirectory=' "$1/systemd/kelvaro-textfile.service")"
# The run writes its metrics and nothing else: the working directory, whose
# tools and ignore file it only reads, is not among what it may write.
check "what the service may write" \
  "ReadWritePaths=-/var/lib/prometheus/node-exporter" \
  "$(grep '^ReadWritePaths=' "$1/systemd/kelvaro-textfile.service")"

security=$(systemd-analyze security --offline=true \
  "$work/units/kelvaro-textfile.service" 2>&1)
for setting in ProtectHome= ProtectSystem= PrivateTmp= NoNewPrivileges=; do
  check "$setting as strict as systemd offers" "yes" \
    "$(printf '%s\n' "$security" | grep -q "^✓ $setting " && echo yes)"
done
printf '%s\n' "$security" | tail -n 1
finish
