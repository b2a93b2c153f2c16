// SPDX-License-Identifier: GPL-2.0-or-later
#include "drive.h"

#include <utility>

// Starts a drive with its path alone, SMART fields empty or zero, until one setter call overwrites
// all seven together.
Drive::Drive(std::string devicePath) : path(std::move(devicePath)) {}

void Drive::setDriveSMARTData(std::string family, std::string model,
                              std::string serialNumber, Capacity size,
                              std::uint32_t errors, std::uint32_t hours,
                              std::uint32_t cycleCount) {
  modelFamily = std::move(family);
  modelName = std::move(model);
  serial = std::move(serialNumber);
  // The move saves a string copy in the spin-up edition; for the power-cycle edition's integer it
  // is a plain copy.
  capacity = std::move(size);
  errorCount = errors;
  powerOnHours = hours;
  KELVARO_COUNTER_NAME(powerCycles, spinUpCount) = cycleCount;
}
