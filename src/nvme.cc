// SPDX-License-Identifier: GPL-2.0-or-later
#include "nvme.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view kNvmeNode = "/dev/nvme";
constexpr std::string_view kDevPrefix = "/dev/";

// Where sysfs keeps a block device's entry, and the attribute of the
// controller or subsystem its "device" link leads to that names the
// subsystem.
constexpr const char* kBlockClass = "/class/block/";
constexpr const char* kSubsystemNqn = "/device/subsysnqn";

// An NQN is at most 223 bytes; an attribute longer than this is not one.
constexpr std::size_t kMaxAttribute = 4096;

// The end of `text` from `at` on that is decimal digits; `at` when none.
std::size_t digitsEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// The subsystem's NQN that sysfs gives for the namespace `name`, without
// its line end; none when the attribute is missing, unreadable or empty.
std::optional<std::string> subsystemNqn(const std::string& sysRoot,
                                        std::string_view name) {
  const std::string file =
      sysRoot + kBlockClass + std::string(name) + kSubsystemNqn;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  bool failed = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxAttribute) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (failed || end == std::string::npos) return std::nullopt;
  text.resize(end + 1);
  return text;
}

// The root of `i` in `parent`, a forest of namespaces joined into drives.
std::size_t rootOf(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

bool isNvmeNamespace(const std::string& path) {
  const std::string_view text = path;
  if (text.compare(0, kNvmeNode.size(), kNvmeNode) != 0) return false;
  const std::size_t controller = digitsEnd(text, kNvmeNode.size());
  if (controller == kNvmeNode.size() || controller == text.size() ||
      text[controller] != 'n')
    return false;
  const std::size_t nsid = digitsEnd(text, controller + 1);
  return nsid > controller + 1 && nsid == text.size();
}

std::string nvmePrefixOf(const std::string& path) {
  const std::size_t end = digitsEnd(path, kNvmeNode.size());
  return path.substr(kDevPrefix.size(), end - kDevPrefix.size());
}

NvmeGrouping groupNvmeNamespaces(const std::vector<std::string>& paths,
                                 const std::string& sysRoot) {
  // Each namespace once, in the order of its first listing.
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    bool seen = false;
    for (const std::string& name : names) seen = seen || name == path;
    if (!seen) names.push_back(path);
  }
  NvmeGrouping grouping;
  std::vector<std::optional<std::string>> nqns;
  std::vector<std::string> prefixes;
  for (const std::string& path : names) {
    nqns.push_back(subsystemNqn(
        sysRoot, std::string_view(path).substr(kDevPrefix.size())));
    prefixes.push_back(nvmePrefixOf(path));
    if (!nqns.back()) grouping.unanswered.push_back(path);
  }
  std::vector<std::size_t> parent(names.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const bool sameDrive = nqns[i] && nqns[j] ? *nqns[i] == *nqns[j]
                                                : prefixes[i] == prefixes[j];
      if (sameDrive) parent[rootOf(parent, i)] = rootOf(parent, j);
    }
  // A drive stands where its first namespace stands.
  std::vector<std::size_t> driveOfRoot(names.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t root = rootOf(parent, i);
    if (driveOfRoot[root] == names.size()) {
      driveOfRoot[root] = grouping.drives.size();
      grouping.drives.emplace_back();
    }
    grouping.drives[driveOfRoot[root]].namespaces.push_back(names[i]);
  }
  return grouping;
}
