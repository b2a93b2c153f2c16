#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The timer and service that feed node_exporter's textfile collector, as
# cmake --install puts them under a prefix other than /usr, must pass
# systemd-analyze verify without a word, run the installed program with the
# command the manual gives, and keep the hardening it names.
#   sh units_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -u
command -v systemd-analyze >/dev/null 2>&1 ||
  { echo "systemd-analyze is not installed"; exit 77; }
. "$1/tests/testlib.sh"
work=$3
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$2" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install --prefix $prefix"; finish; }
units=$prefix/lib/systemd/system
# verify checks that ExecStart's program exists, which it does only under
# the prefix, and asks man(1) for each Documentation= page, which the
# install put there too; without man-db (a minimal Debian) it cannot ask,
# and that part is left out, with a word.
man_check=
if ! command -v man >/dev/null 2>&1; then
  man_check=--man=no
  echo "man is not installed (man-db): the units' manual pages are not looked for"
fi
said=$(cd "$units" && MANPATH="$prefix/share/man" systemd-analyze verify \
  $man_check kelvaro-textfile.service kelvaro-textfile.timer 2>&1
  echo "status $?")
check "systemd-analyze verify" "status 0" "$said"

check "the service's command: the program under the prefix" \
  "ExecStart=$prefix/bin/kelvaro --prometheus --no-wake --output=/var/lib/prometheus/node-exporter/kelvaro.prom" \
  "$(grep '^ExecStart=' "$units/kelvaro-textfile.service")"
check "the service's working directory" "WorkingDirectory=/var/lib/kelvaro" \
  "$(grep '^WorkingDirectory=' "$units/kelvaro-textfile.service")"
# The run writes its metrics and nothing else: the working directory, whose
# tools and ignore file it only reads, is not among what it may write.
check "what the service may write" \
  "ReadWritePaths=-/var/lib/prometheus/node-exporter" \
  "$(grep '^ReadWritePaths=' "$units/kelvaro-textfile.service")"

security=$(systemd-analyze security --offline=true \
  "$units/kelvaro-textfile.service" 2>&1)
for setting in ProtectHome= ProtectSystem= PrivateTmp= NoNewPrivileges=; do
  check "$setting as strict as systemd offers" "yes" \
    "$(printf '%s\n' "$security" | grep -q "^✓ $setting " && echo yes)"
done
printf '%s\n' "$security" | tail -n 1
rm -rf "$work"
finish
