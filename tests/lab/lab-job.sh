#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Guest job of tests/lab/run: both lab tests in one boot. First
# kelvaro_setup_job.sh in OUTDIR/setup, which puts filesystems, device
# mapper and swap in use on four disks and takes them out of use again at
# its end; then scenarios.sh, whose prepare-disks.sh wipes every disk before
# it writes the lab's own tables. The setup job comes first because it
# needs the lab's 30 sd disks as they are after the boot, before the
# scenarios stop, hang and add disks.
# usage (inside the guest): lab-job.sh OUTDIR
#   the setup job's log and exit status go to OUTDIR/setup/job.log and
#   OUTDIR/setup/job.rc, its results beside them; the scenarios' log is
#   this job's own
OUT=$1
LAB=$(dirname "$(readlink -f "$0")")
"$LAB/kelvaro_setup_job.sh" "$OUT/setup" > "$OUT/setup/job.log" 2>&1
echo $? > "$OUT/setup/job.rc"
echo "kelvaro-setup job: exit $(cat "$OUT/setup/job.rc")"
exec "$LAB/scenarios.sh" "$OUT"
