/*
 * Checks that replace_file swaps in a new file instead of rewriting the old one, and that a failed
 * call leaves no temporary file. Each test works in a TempDir and ends by looking at what remains
 * there.
 */
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "temp_dir.hpp"
#include "util/system.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// A reader that opened the old file keeps reading it whole; a new reader gets
// the new file whole, readable by all; nothing else stays in the directory.
TEST(ReplaceFile, SwapsWholeFilesAndLeavesNothingBehind) {
  testkit::TempDir dir;
  const std::string path = dir.path + "/vantor";
  ASSERT_TRUE(replace_file(path, "vantor.io/a=1\n").ok());
  // This descriptor stays bound to the old file after the rename; writing in place would change
  // the 14 bytes read through it below.
  int old_reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(old_reader, 0);

  ASSERT_TRUE(replace_file(path, "vantor.io/a=2\nvantor.io/b=3\n").ok());
  char buf[64] = {};
  EXPECT_EQ(::read(old_reader, buf, sizeof buf - 1), 14);
  EXPECT_STREQ(buf, "vantor.io/a=1\n");
  ::close(old_reader);
  EXPECT_EQ(read_file(path), "vantor.io/a=2\nvantor.io/b=3\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // mkstemp creates files with mode 0600, so this fails if the mode is not widened before the
  // rename.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(testkit::entries_of(dir.path), std::vector<std::string>{"vantor"});
}

TEST(ReplaceFile, FailuresNameThePathAndKeepTheDirectoryClean) {
  testkit::TempDir dir;
  fs::create_directory(dir.path + "/taken");
  struct Case {
    std::string path;
    std::string message;
  };
  // The first case fails when the temporary file is created, the second only at the rename, so the
  // second proves the clean-up.
  const Case cases[] = {
      {dir.path + "/missing/vantor",
       "cannot write " + dir.path + "/missing/vantor: No such file or directory"},
      {dir.path + "/taken", "cannot write " + dir.path + "/taken: Is a directory"},
  };
  for (const Case& c : cases) {
    auto r = replace_file(c.path, "x=1\n");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.message(), c.message);
  }
  EXPECT_EQ(testkit::entries_of(dir.path), std::vector<std::string>{"taken"});
  EXPECT_TRUE(fs::is_empty(dir.path + "/taken"));
}

}  // namespace
}  // namespace vantor
