// SPDX-License-Identifier: GPL-2.0-or-later
// A whole smartctl output to the health verdict, line by line as the
// program keeps it, under each exit status that lets the output be judged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "health.h"

namespace {

// A clean exit, bit 2 (a command to the disk failed, the output still
// judged) and bit 3 (smartctl says the disk is failing).
constexpr int kStatuses[] = {0, 4, 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  SmartctlOutput output;
  for (const std::string& line : outputLines(data, size)) output.add(line);
  const std::string whole(reinterpret_cast<const char*>(data), size);
  for (const int status : kStatuses) {
    SmartctlEnd end;
    end.exitStatus = status;
    const Health health = judgeHealth(end, output);
    // Every verdict but ok says why; ok has nothing to say.
    require((health.verdict == Health::Verdict::kOk) == health.reasons.empty(),
            "reasons for every verdict but ok");
    require(status != 8 || health.verdict == Health::Verdict::kFail,
            "a failing status fails the disk whatever the output");
    for (const std::string& reason : health.reasons)
      require(controlBytesFrom(reason, ""), "no control byte in a reason");
    if (const auto note = healthNote("/dev/sda", health))
      require(controlBytesFrom(*note, ""), "no control byte in a note");
  }
  return 0;
}
