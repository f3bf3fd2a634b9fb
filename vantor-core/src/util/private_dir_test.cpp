/*
 * Exercises private_dirs against real folders in temporary places: creation and repetition, a link
 * in the path, a missing folder and a folder of another owner. The last case needs root, so the
 * others come first and run for every user.
 */
#include "util/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a folder
  // made with 0700 compares equal to 0700.
  return st.st_mode & 07777;
}

TEST(PrivateDirs, MadePrivateAndRefusedWhenNotTheUsersOwn) {
  testkit::TempDir base;
  ASSERT_TRUE(private_dirs(base.path, ".cache/vantor/models", true).ok());
  for (const char* dir : {"/.cache", "/.cache/vantor", "/.cache/vantor/models"})
    EXPECT_EQ(mode_of(base.path + dir), 0700u) << dir;
  // Again, with everything in place: still fine, and checking alone too.
  EXPECT_TRUE(private_dirs(base.path, ".cache/vantor/models", true).ok());
  EXPECT_TRUE(private_dirs(base.path, ".cache/vantor/models", false).ok());

  testkit::TempDir elsewhere;
  testkit::TempDir other;
  fs::create_directories(other.path + "/.cache");
  fs::create_directory_symlink(elsewhere.path, other.path + "/.cache/vantor");
  auto linked = private_dirs(other.path, ".cache/vantor/models", true);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.message(),
            other.path + "/.cache/vantor is not a folder (a link or a file is in its place)");
  // The link's target stays empty: the walk ended at the link, before making models through it.
  EXPECT_TRUE(fs::is_empty(elsewhere.path));

  testkit::TempDir missing;
  auto absent = private_dirs(missing.path, ".cache/vantor/models", false);
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.message().find("No such file or directory"), std::string::npos);

  // A folder another user made first (only root can make one for the test).
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testkit::TempDir shared;
  fs::create_directories(shared.path + "/.cache/vantor/models");
  // Just the middle folder changes owner, so the error must name it rather than .cache or models.
  ASSERT_EQ(::chown((shared.path + "/.cache/vantor").c_str(), 65534, 65534), 0);
  auto theirs = private_dirs(shared.path, ".cache/vantor/models", true);
  ASSERT_FALSE(theirs.ok());
  EXPECT_EQ(theirs.message(), shared.path + "/.cache/vantor belongs to another user");
}

}  // namespace
}  // namespace vantor
