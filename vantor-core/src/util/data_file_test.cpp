#include "util/data_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using State = DataFileRead::State;

// Whatever is put at the path, the read returns at once (a FIFO nobody writes
// to would otherwise hold it for ever) and never holds more than the cap.
TEST(ReadDataFile, EachKindOfThingAtThePath) {
  testkit::TempDir dir;
  const std::string d = dir.path;
  std::ofstream(d + "/small") << "12345";
  std::ofstream(d + "/at-cap") << std::string(64, 'c');
  std::ofstream(d + "/over-cap") << std::string(65, 'o');
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  fs::create_directory(d + "/folder");
  fs::create_symlink(d + "/small", d + "/link");
  fs::create_symlink("/dev/zero", d + "/endless");
  fs::create_symlink(d + "/fifo", d + "/link-to-fifo");
  fs::create_symlink(d + "/nowhere", d + "/dangling");

  struct Case {
    std::string name;
    State state;
    std::string text;
  };
  const Case cases[] = {
      {"small", State::Read, "12345"},
      {"at-cap", State::Read, std::string(64, 'c')},
      {"over-cap", State::TooLarge, ""},
      {"fifo", State::NotRegular, ""},
      {"link-to-fifo", State::NotRegular, ""},
      {"folder", State::NotRegular, ""},
      {"link", State::Read, "12345"},
      {"endless", State::NotRegular, ""},  // a device, whatever it would give
      {"dangling", State::Missing, ""},
      {"missing", State::Missing, ""},
  };
  for (const Case& c : cases) {
    const DataFileRead r = read_data_file(d + "/" + c.name, 64);
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
  EXPECT_EQ(unread_reason(read_data_file(d + "/fifo", 64), 64), "not a regular file");
  EXPECT_EQ(unread_reason(read_data_file(d + "/over-cap", 64), 64), "larger than 64 bytes");
  const DataFileRead too_large{State::TooLarge, "", ""};
  EXPECT_EQ(unread_reason(too_large, std::size_t{4} << 20), "larger than 4 MiB");
  EXPECT_EQ(unread_reason(too_large, 4096), "larger than 4 KiB");

  // A file it may not read (only meaningful when not running as root).
  std::ofstream(d + "/secret") << "x";
  ::chmod((d + "/secret").c_str(), 0);
  if (::geteuid() != 0) {
    const DataFileRead r = read_data_file(d + "/secret", 64);
    EXPECT_EQ(r.state, State::Unreadable);
    EXPECT_EQ(unread_reason(r, 64), "Permission denied");
  }
}

}  // namespace
}  // namespace vantor
