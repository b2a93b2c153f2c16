#include "drive.h"

#include <utility>

Drive::Drive(std::string path) : path(std::move(path)) {}

void Drive::setDriveSMARTData(std::string modelFamily, std::string modelName,
                              std::string serial, Capacity capacity,
                              std::uint32_t errorCount,
                              std::uint32_t powerOnHours,
                              std::uint32_t lastCounter) {
  this->modelFamily = std::move(modelFamily);
  this->modelName = std::move(modelName);
  this->serial = std::move(serial);
  this->capacity = std::move(capacity);
  this->errorCount = errorCount;
  this->powerOnHours = powerOnHours;
#ifdef KELVARO_SPINUP
  spinUpCount = lastCounter;
#else
  powerCycles = lastCounter;
#endif
}
