// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_DRIVE_H_
#define KELVARO_DRIVE_H_

#include <cstdint>
#include <string>

#include "edition.h"
#include "fields.h"

/// One disk: its device path and the SMART facts the report shows. A plain
/// value; copying copies every field. The path never changes after
/// construction; setDriveSMARTData is the one way to change the other fields.
///
/// The spin-up edition keeps the capacity as the text read from smartctl,
/// and names the counter the spin-up count where the power-cycle edition
/// names it the power-cycle count (edition.h).
class Drive {
 public:
  using Capacity = edition::Capacity;

  explicit Drive(std::string devicePath);

  std::string getPath() const { return path; }
  std::string getModelFamily() const { return modelFamily; }
  std::string getModelName() const { return modelName; }
  std::string getSerial() const { return serial; }
  Capacity getCapacity() const { return capacity; }
  std::uint32_t getErrorCount() const { return errorCount; }
  std::uint32_t getPowerOnHours() const { return powerOnHours; }
  std::uint32_t KELVARO_COUNTER_NAME(getPowerCycles, getSpinUpCount)() const {
    return KELVARO_COUNTER_NAME(powerCycles, spinUpCount);
  }

  /// Replaces all seven SMART fields at once; the path stays. `cycleCount`
  /// is the power-cycle count, or the spin-up count in the spin-up edition.
  void setDriveSMARTData(std::string family, std::string model,
                         std::string serialNumber, Capacity size,
                         std::uint32_t errors, std::uint32_t hours,
                         std::uint32_t cycleCount);

 private:
  std::string path;
  std::string modelFamily;
  std::string modelName;
  std::string serial;
  Capacity capacity{};
  std::uint32_t errorCount = 0;
  std::uint32_t powerOnHours = 0;
  std::uint32_t KELVARO_COUNTER_NAME(powerCycles, spinUpCount) = 0;
};

/// Calls `use` with the value of `field` in `drive` as its getter gives it:
/// a std::string, a std::uint32_t or a Drive::Capacity; returns what `use`
/// returns.
template <typename Use>
decltype(auto) withValue(const Drive& drive, Field field, Use&& use) {
  switch (field) {
    case Field::kModelFamily:
      return use(drive.getModelFamily());
    case Field::kModelName:
      return use(drive.getModelName());
    case Field::kSerial:
      return use(drive.getSerial());
    case Field::kCapacity:
      return use(drive.getCapacity());
    case Field::kErrorCount:
      return use(drive.getErrorCount());
    case Field::kPowerOnHours:
      return use(drive.getPowerOnHours());
    case Field::kCounter:
      break;
  }
  return use(drive.KELVARO_COUNTER_NAME(getPowerCycles, getSpinUpCount)());
}

#endif  // KELVARO_DRIVE_H_
