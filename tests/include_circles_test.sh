#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# .ci/include-circles: the program's sources pass, and a copy of them with a
# planted circle fails with the rooms of the circle named.
# Usage: include_circles_test.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1
work=$2
. "$source_dir/tests/testlib.sh"
script=$source_dir/.ci/include-circles

rm -rf "$work"
mkdir -p "$work/planted"

status=0
out=$(bash "$script" "$source_dir/src") || status=$?
check "the sources close no circle" "0 " "$status $out"

# A circle of three rooms, closed by a source file (not a header), beside a
# room that includes nothing of ours.
printf '#include "b.h"\n' > "$work/planted/a.h"
printf '#include "c.h"\n' > "$work/planted/b.h"
printf '' > "$work/planted/c.h"
printf '#include "c.h"\n#include "a.h"\n' > "$work/planted/c.cc"
printf '#include <string>\n' > "$work/planted/d.h"
status=0
out=$(bash "$script" "$work/planted") || status=$?
check "a planted circle fails" 1 "$status"
check "the circle's rooms are named" "a b c" \
  "$(printf '%s\n' "$out" | sed -n 's/^  //p' | sort | tr '\n' ' ' | sed 's/ $//')"

# The same rooms in layers pass.
printf '#include "c.h"\n#include <string>\n' > "$work/planted/c.cc"
status=0
bash "$script" "$work/planted" > /dev/null || status=$?
check "the same rooms in layers pass" 0 "$status"

finish
