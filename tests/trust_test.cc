// SPDX-License-Identifier: GPL-2.0-or-later
#include "trust.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// The owner decides first; then who besides the owner may write. Reading
// and executing, set-id bits and the sticky bit change nothing.
TEST(UntrustedBecause, NamesTheOwnerOrWhoMayWrite) {
  const struct {
    uid_t owner;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {0, S_IFREG | 0755, ""},
      {0, S_IFREG | 0700, ""},
      {0, S_IFREG | 04755, ""},
      {0, S_IFDIR | 0555, ""},
      {0, S_IFREG | 0775, "writable by its group"},
      {0, S_IFREG | 0620, "writable by its group"},
      {0, S_IFREG | 0757, "writable by others"},
      {0, S_IFREG | 0602, "writable by others"},
      {0, S_IFREG | 0777, "writable by its group and by others"},
      {0, S_IFDIR | 01777, "writable by its group and by others"},
      {0, S_IFDIR | 01757, "writable by others"},
      {65534, S_IFREG | 0755, "owned by user 65534"},
      {65534, S_IFREG | 0777, "owned by user 65534"},
      {1000, S_IFDIR | 0700, "owned by user 1000"},
  };
  for (const auto& c : cases) {
    struct stat status = {};
    status.st_uid = c.owner;
    status.st_mode = c.mode;
    EXPECT_EQ(c.reason, untrustedBecause(status))
        << "owner " << c.owner << ", mode " << std::oct << c.mode;
  }
}

// The file is judged first, then its directory; a file reached through a
// link is named by its real path, and every path is shown on one line.
TEST(FileTrustProblem, NamesTheFileItsDirectoryAndWhy) {
  const struct {
    const char* name;
    bool linked;
    const char* path;
    uid_t owner;
    mode_t mode;
    const char* directory;
    uid_t directoryOwner;
    mode_t directoryMode;
    const char* problem;
  } cases[] = {
      {"plain", false, "/w/f", 0, 0644, "/w", 0, 0755, ""},
      {"linked", true, "/etc/f", 0, 0644, "/etc", 0, 0755, ""},
      {"writable", false, "/w/f", 0, 0666, "/w", 0, 0755,
       "f is writable by its group and by others"},
      {"given", false, "/w/f", 65534, 0644, "/w", 0, 0755,
       "f is owned by user 65534"},
      {"linked and given", true, "/s/f", 65534, 0644, "/s", 0, 0755,
       "f resolves to /s/f, owned by user 65534"},
      {"in a shared directory", false, "/w/f", 0, 0644, "/w", 0, 0775,
       "f is in the directory /w, which is writable by its group"},
      {"linked into another's directory", true, "/s/f", 0, 0644, "/s", 1000,
       0755,
       "f resolves to /s/f, in the directory /s, which is owned by user 1000"},
      {"file first", true, "/s/f", 0, 0602, "/s", 1000, 0755,
       "f resolves to /s/f, writable by others"},
      {"a path a line would not show", true, "/s/x\n[ERROR] y/f", 1000, 0644,
       "/s/x\n[ERROR] y", 0, 0755,
       "f resolves to \"/s/x\\n[ERROR] y/f\", owned by user 1000"},
  };
  for (const auto& c : cases) {
    WayToFile way;
    way.linked = c.linked;
    way.path = c.path;
    way.directory = c.directory;
    way.status.st_uid = c.owner;
    way.status.st_mode = S_IFREG | c.mode;
    way.directoryStatus.st_uid = c.directoryOwner;
    way.directoryStatus.st_mode = S_IFDIR | c.directoryMode;
    EXPECT_EQ(c.problem, fileTrustProblem("f", way)) << c.name;
  }
}

namespace {

// The user id no one logs in as.
constexpr uid_t kNobody = 65534;

// A fresh directory under the test's temporary folder, as root makes it
// (0755), removed at the end.
class TrustDir : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root can give files to another user";
    std::string pattern = testing::TempDir() + "kelvaro-trust-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir = std::filesystem::canonical(pattern).string();
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string file(const std::string& name) const { return dir + "/" + name; }
  // A script `name` of `mode`, owned by `owner`.
  void tool(const std::string& name, mode_t mode, uid_t owner = 0) {
    std::ofstream(file(name)) << "#!/bin/sh\n";
    ASSERT_EQ(0, chmod(file(name).c_str(), mode));
    ASSERT_EQ(0, chown(file(name).c_str(), owner, 0));
  }
  // A directory `name` of `mode`, owned by `owner`.
  void folder(const std::string& name, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(0, mkdir(file(name).c_str(), 0700));
    ASSERT_EQ(0, chmod(file(name).c_str(), mode));
    ASSERT_EQ(0, chown(file(name).c_str(), owner, 0));
  }
  // A symbolic link `name` to `target`, owned by `owner`.
  void link(const std::string& target, const std::string& name,
            uid_t owner = 0) {
    ASSERT_EQ(0, symlink(target.c_str(), file(name).c_str()));
    ASSERT_EQ(0, lchown(file(name).c_str(), owner, 0));
  }

  std::string dir;
};

}  // namespace

// Each thing a tool's start rests on is looked at: the link in the working
// directory, each link it passes through and the directory that holds it,
// the file it resolves to, and the directory that holds that file; the
// message names the real path and why.
TEST_F(TrustDir, ToolNamesWhatRootCannotTrust) {
  tool("plain", 0755);
  tool("shared", 0775);
  tool("open", 0777);
  tool("given", 0755, kNobody);
  folder("bin", 0755);
  tool("bin/real", 0755);
  tool("bin/theirs", 0755, kNobody);
  tool("bin/writable", 0757);
  folder("nobodys", 0755, kNobody);
  tool("nobodys/real", 0755);
  folder("sticky", 01777);
  tool("sticky/real", 0755);
  link("bin/real", "linked");
  link(file("bin/real"), "absolute");
  link("linked", "chained");
  link("bin/real", "lent", kNobody);
  link("bin/theirs", "to-theirs");
  link("bin/writable", "to-writable");
  link("nobodys/real", "into-nobodys");
  link("sticky/real", "into-sticky");
  link("lent", "through-lent");
  link("../bin/real", "nobodys/hop");
  link("nobodys/hop", "through-nobodys");
  const std::string bin = file("bin");
  const std::string nobodys = file("nobodys");
  const struct {
    const char* tool;
    std::string problem;
  } cases[] = {
      {"plain", ""},
      {"linked", ""},
      {"absolute", ""},
      {"chained", ""},
      {"shared", "is writable by its group"},
      {"open", "is writable by its group and by others"},
      {"given", "is owned by user 65534"},
      {"lent", "is a symbolic link owned by user 65534"},
      {"to-theirs", "resolves to " + bin + "/theirs, owned by user 65534"},
      {"to-writable", "resolves to " + bin + "/writable, writable by others"},
      {"into-nobodys", "resolves to " + file("nobodys/real") +
                           ", in the directory " + file("nobodys") +
                           ", which is owned by user 65534"},
      {"through-lent", "passes through " + file("lent") +
                           ", a symbolic link owned by user 65534"},
      {"through-nobodys", "passes through " + nobodys +
                              "/hop, in the directory " + nobodys +
                              ", which is owned by user 65534"},
      {"into-sticky", "resolves to " + file("sticky/real") +
                          ", in the directory " + file("sticky") +
                          ", which is writable by its group and by others"},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.tool);
    const std::string expected =
        c.problem.empty() ? "" : path + " " + c.problem;
    EXPECT_EQ(expected, toolTrustProblem(path.c_str())) << c.tool;
  }
}

// A plain file is judged with the directory it is in, as a link's target is.
TEST_F(TrustDir, ToolInADirectoryOthersMayWrite) {
  folder("open", 0777);
  tool("open/plain", 0755);
  EXPECT_EQ(file("open/plain") + " is in the directory " + file("open") +
                ", which is writable by its group and by others",
            toolTrustProblem(file("open/plain").c_str()));
}

// The working directory is judged as it is, and named by its real path.
TEST_F(TrustDir, WorkingDirectoryNamesItsPathAndWhy) {
  const struct {
    mode_t mode;
    uid_t owner;
    const char* problem;
  } cases[] = {
      {0755, 0, ""},
      {0700, 0, ""},
      {0775, 0, " is writable by its group"},
      {0757, 0, " is writable by others"},
      {01777, 0, " is writable by its group and by others"},
      {0755, kNobody, " is owned by user 65534"},
  };
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const auto& c : cases) {
    ASSERT_EQ(0, chmod(dir.c_str(), c.mode));
    ASSERT_EQ(0, chown(dir.c_str(), c.owner, 0));
    const std::string expected =
        *c.problem ? "the working directory " + dir + c.problem : "";
    EXPECT_EQ(expected, workingDirectoryProblem())
        << "owner " << c.owner << ", mode " << std::oct << c.mode;
  }
  std::filesystem::current_path(saved);
}
