// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_NVME_H_
#define KELVARO_NVME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// NVMe drives as the kernel shows them. One drive (an NVM subsystem) may
// have several namespaces, each a block device /dev/nvmeXnY, and several
// controllers. The number after "nvme" in a namespace's name is a
// controller's, or under native multipath the subsystem's, which changes
// from boot to boot; what ties the namespaces of one drive together is the
// subsystem's NQN, which sysfs gives.

/// Whether `path` is the /dev node of an NVMe namespace: "/dev/nvme",
/// digits, "n", digits, and nothing more. A controller ("/dev/nvme0"), a
/// partition ("/dev/nvme0n1p1") and a hidden per-controller path of a
/// multipath namespace ("/dev/nvme0c1n1", which has no node) are not.
bool isNvmeNamespace(const std::string& path);

/// The "nvmeX" part of a namespace's name ("nvme1" for "/dev/nvme1n2").
/// REQUIRES: isNvmeNamespace(path).
std::string nvmePrefixOf(const std::string& path);

/// One NVMe drive: its namespaces' /dev paths, in the order given.
struct NvmeDrive {
  std::vector<std::string> namespaces;
};

/// The drives that the namespaces `paths` (each isNvmeNamespace, in the
/// order hwinfo lists them) belong to, in the order of their first
/// namespace. A namespace's drive is the subsystem that the sysfs entry
/// `sysRoot`/class/block/nvmeXnY/device leads to: the controller, or under
/// native multipath the nvme-subsysN device, each of which has a
/// "subsysnqn" attribute; the same NQN is the same drive. A namespace for
/// which sysfs gives no NQN (no entry, unreadable, empty) joins the drive of
/// any namespace with its nvmeX prefix, and one with no NQN of its own takes
/// them together, so that a drive is never split in two. A path listed twice
/// counts once.
struct NvmeGrouping {
  std::vector<NvmeDrive> drives;
  /// The namespaces, in the order given, for which sysfs gave no NQN.
  std::vector<std::string> unanswered;
};
NvmeGrouping groupNvmeNamespaces(const std::vector<std::string>& paths,
                                 const std::string& sysRoot = "/sys");

/// The members of smartctl's nvme_smart_health_information_log that the
/// documents give, in their order.
inline constexpr std::string_view kNvmeHealthMembers[] = {
    "critical_warning",    "available_spare", "available_spare_threshold",
    "percentage_used",     "media_errors",    "unsafe_shutdowns",
    "num_err_log_entries", "temperature"};
inline constexpr std::size_t kNvmeHealthCount =
    sizeof kNvmeHealthMembers / sizeof kNvmeHealthMembers[0];

/// The values of kNvmeHealthMembers, in that order, that smartctl's JSON
/// output gives in its NVMe health log (judgeHealth reads them).
using NvmeHealthLog =
    std::array<std::optional<std::uint64_t>, kNvmeHealthCount>;

#endif  // KELVARO_NVME_H_
