// SPDX-License-Identifier: GPL-2.0-or-later
#include "udev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "trust.h"

namespace {

// Where udev keeps its database, which it alone writes.
constexpr const char* kDatabase = "/run/udev/data";

// A block device's record is named "b" and the device's major and minor
// numbers, as "b8:16".
constexpr const char* kBlockRecordMark = "b";

// A property of a record is a line of "E:", its name, "=" and its value;
// udev's probe of the disk sets this one to the partition table's id.
constexpr std::string_view kIdProperty = "E:ID_PART_TABLE_UUID=";

// A record is read in pieces of this size; real ones are a few hundred
// bytes.
constexpr std::size_t kReadSize = 4096;

UdevPartitionTableId noId(std::string why) {
  return {std::nullopt, std::move(why)};
}

std::string failed(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Closes its descriptor when the record has been read or refused.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd != -1) close(fd);
  }
};

// Why root may not take what the record or directory `path`, with
// `status`, says; empty when it may, or when the run is not root's.
std::string distrusted(const std::string& path, const struct stat& status) {
  if (geteuid() != 0) return "";
  const std::string reason = untrustedBecause(status);
  return reason.empty() ? "" : path + " is " + reason;
}

}  // namespace

std::string partitionTableIdFromRecord(std::string_view record) {
  std::string id;
  for (std::size_t start = 0; start < record.size();) {
    std::size_t end = record.find('\n', start);
    if (end == std::string_view::npos) end = record.size();
    const std::string_view line = record.substr(start, end - start);
    if (line.substr(0, kIdProperty.size()) == kIdProperty)
      id = std::string(line.substr(kIdProperty.size()));
    start = end + 1;
  }
  return id;
}

UdevPartitionTableId udevPartitionTableId(const std::string& node) {
  struct stat device;
  if (stat(node.c_str(), &device) == -1) {
    if (errno == ENOENT) return noId("it has no device node");
    return noId(failed("its device node cannot be looked at", errno));
  }
  if (!S_ISBLK(device.st_mode)) return noId("it is not a block device");
  const Descriptor database{
      open(kDatabase, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (database.fd == -1) {
    if (errno == ENOENT) return noId("udev keeps no database here");
    return noId(failed(std::string("cannot open ") + kDatabase, errno));
  }
  struct stat status;
  if (fstat(database.fd, &status) == -1)
    return noId(failed(std::string("cannot look at ") + kDatabase, errno));
  std::string refused = distrusted(kDatabase, status);
  if (!refused.empty()) return noId(refused);
  const std::string name = kBlockRecordMark +
                           std::to_string(major(device.st_rdev)) + ":" +
                           std::to_string(minor(device.st_rdev));
  const std::string path = std::string(kDatabase) + "/" + name;
  // The record is opened without waiting (it is no FIFO of anyone's) and
  // never through a link, which could lead anywhere.
  const Descriptor record{
      openat(database.fd, name.c_str(),
             O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (record.fd == -1) {
    if (errno == ENOENT) return noId("no record of it");
    return noId(failed("cannot open " + path, errno));
  }
  if (fstat(record.fd, &status) == -1)
    return noId(failed("cannot look at " + path, errno));
  if (!S_ISREG(status.st_mode)) return noId(path + " is not a regular file");
  refused = distrusted(path, status);
  if (!refused.empty()) return noId(refused);
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kReadSize);
    const ssize_t n = read(record.fd, text.data() + had, kReadSize);
    if (n < 0 && errno == EINTR) {
      text.resize(had);
      continue;
    }
    if (n < 0) return noId(failed("cannot read " + path, errno));
    text.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return {partitionTableIdFromRecord(text), ""};
}
