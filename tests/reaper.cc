// SPDX-License-Identifier: GPL-2.0-or-later
// Every unit-test binary that runs tools does as the program does at
// start-up: what a tool leaves is ours to reap, so that a group whose
// members have ended is gone, whether or not this machine's init reaps the
// orphans it is given, and in time.

#include "ending_signals.h"

namespace {

[[maybe_unused]] const bool kReapsWhatToolsLeave = (reapWhatToolsLeave(), true);

}  // namespace
