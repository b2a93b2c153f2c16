# SPDX-License-Identifier: GPL-2.0-or-later
# What tests/lab/run, tests/lab/run-setup and .ci/run share: the checks of
# the lab's folders and settings, made before anything slow starts, and a
# FAIL line that prints however the script ends. Sourced by bash.
#
#   lab_begin PREFIX              defines fail MESSAGE, which prints
#                                 "PREFIX: FAIL: MESSAGE; took N s" and exits
#                                 1, and makes any other non-zero exit print
#                                 a FAIL line too
#   lab_state NAME DEFAULT        prints the state folder that the variable
#                                 NAME gives (DEFAULT when unset) as an
#                                 absolute path, made if missing; or prints
#                                 the reason and fails when the guest cannot
#                                 see it
#   lab_results BUILD SUB STATE   prints the result folder: BUILD/SUB, or
#                                 STATE/out when BUILD is one that the guest
#                                 cannot see
#   lab_settings                  prints the reason and fails when
#                                 LAB_TIMEOUT, SMP or MEM is set but is not
#                                 a positive whole number
#   lab_console OUT               shows the end of the guest's console log in
#                                 OUT, or says that there is none
#   lab_preflight BUILD           all of that for tests/lab/run, which
#                                 runs both lab jobs in one boot (for
#                                 .ci/run): prints where results go, or a
#                                 FAIL line
#
# The guest mounts the host's root read-only and puts its own empty tmpfs on
# /tmp, /run and /var/tmp, so it sees nothing the host keeps there; the
# kernel command line that names the result folder is split at blanks.

LAB_DEFAULT_STATE=/var/lib/kelvaro-lab
LAB_DEFAULT_SETUP_STATE=/var/lib/kelvaro-lab-setup

lab_begin() {
  lab_prefix=$1
  lab_start=$(date +%s)
  lab_failed=0
  trap 'lab_rc=$?; if [ "$lab_rc" != 0 ] && [ "$lab_failed" = 0 ]; then
    echo "$lab_prefix: FAIL: stopped by a command that failed (status $lab_rc); took $(( $(date +%s) - lab_start )) s"
  fi' EXIT
}

fail() {
  lab_failed=1
  echo "$lab_prefix: FAIL: $*; took $(( $(date +%s) - lab_start )) s"
  exit 1
}

# lab_unseen PATH: true when the guest cannot see PATH (absolute) or cannot
# be told its name.
lab_unseen() {
  case $1/ in
    /tmp/* | /run/* | /var/tmp/* | /dev/* | /proc/* | /sys/*) return 0 ;;
    *[[:space:]]*) return 0 ;;
  esac
  return 1
}

lab_state() {
  local name=$1 value=${!1:-$2} dir
  dir=$(realpath -m -- "$value")
  if lab_unseen "$dir"; then
    echo "$name=$value ($dir) is under /tmp, /run or /var/tmp, or holds a" \
      "blank: the lab guest cannot see it there, and it holds the results" \
      "of a build folder under /tmp; choose another folder (the default is" \
      "$2)"
    return 1
  fi
  if ! mkdir -p -- "$dir" 2>/dev/null || [ ! -w "$dir" ]; then
    echo "$name=$value: cannot make or write the folder $dir"
    return 1
  fi
  echo "$dir"
}

lab_results() {
  local dir
  dir=$(realpath -m -- "$1/$2")
  if lab_unseen "$dir"; then dir=$3/out; fi
  echo "$dir"
}

lab_settings() {
  local name value
  for name in LAB_TIMEOUT SMP MEM; do
    value=${!name-}
    [ -z "$value" ] && continue
    case $value in
      *[!0-9]* | 0*) echo "$name=$value is not a positive whole number"; return 1 ;;
    esac
  done
}

lab_console() {
  if [ -s "$1/console.log" ]; then
    echo "--- last lines of the guest console ($1/console.log):"
    tail -n 30 "$1/console.log"
  else
    echo "--- no guest console in $1/console.log: QEMU did not start or wrote nothing"
  fi
  return 0
}

lab_preflight() {
  local state why
  if ! state=$(lab_state LAB_STATE "$LAB_DEFAULT_STATE"); then
    why=$state
  elif ! why=$(lab_settings); then
    :
  else
    echo "lab: disk images in $state; results in $(lab_results "$1" lab "$state")"
    return 0
  fi
  echo "lab: FAIL: $why"
  return 1
}
