#include "util/file_update.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Appends one line to the file.
Result<void> append_line(const std::string& path, const std::string& line) {
  return update_file(system_host(), path, 1 << 20, [&](const FileUpdate& u) -> Result<std::string> {
    if (u.current.state != DataFileRead::State::Read &&
        u.current.state != DataFileRead::State::Missing)
      return make_error("not a file to append to");
    return u.current.text + line + "\n";
  });
}

// Two writers at once, each reading, changing and replacing the file 50
// times: neither loses the other's lines.
TEST(UpdateFile, ConcurrentWritersLoseNothing) {
  testkit::TempDir dir;
  const std::string path = dir.path + "/deep/file";  // the folder is created
  constexpr int kRounds = 50;
  auto writer = [&](char who) {
    for (int i = 0; i < kRounds; ++i) {
      auto r = append_line(path, std::string(1, who) + std::to_string(i));
      EXPECT_TRUE(r.ok()) << r.message();
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::set<std::string> lines;
  const std::string text = read_file(path).value_or("");
  for (auto line : split_lines(text)) lines.emplace(line);
  lines.erase("");
  EXPECT_EQ(lines.size(), 2u * kRounds);
  EXPECT_EQ(testkit::entries_of(dir.path + "/deep"),
            (std::vector<std::string>{"file", "file.lock"}));
}

// A link at the path is followed through a chain, relative or not: the file
// it leads to is replaced, and the links stay links.
TEST(UpdateFile, ALinkedFileKeepsItsLink) {
  testkit::TempDir dir;
  fs::create_directories(dir.path + "/dotfiles");
  fs::create_directories(dir.path + "/home");
  std::ofstream(dir.path + "/dotfiles/real") << "old\n";
  fs::create_symlink("../dotfiles/real", dir.path + "/home/relative");
  fs::create_symlink(dir.path + "/home/relative", dir.path + "/home/chained");

  ASSERT_TRUE(append_line(dir.path + "/home/chained", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path + "/home/chained"));
  EXPECT_TRUE(fs::is_symlink(dir.path + "/home/relative"));
  EXPECT_EQ(read_file(dir.path + "/dotfiles/real"), "old\nnew\n");
  EXPECT_EQ(link_target(system_host(), dir.path + "/home/chained").value(),
            dir.path + "/home/../dotfiles/real");

  // A link to a file not made yet: the file is made where it points.
  fs::create_symlink(dir.path + "/dotfiles/later", dir.path + "/home/dangling");
  ASSERT_TRUE(append_line(dir.path + "/home/dangling", "first").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path + "/home/dangling"));
  EXPECT_EQ(read_file(dir.path + "/dotfiles/later"), "first\n");

  // A loop is an error, and nothing is written.
  fs::create_symlink(dir.path + "/home/loop-b", dir.path + "/home/loop-a");
  fs::create_symlink(dir.path + "/home/loop-a", dir.path + "/home/loop-b");
  auto looped = append_line(dir.path + "/home/loop-a", "x");
  ASSERT_FALSE(looped.ok());
  EXPECT_NE(looped.message().find("cannot follow the link"), std::string::npos);
}

// A writer killed part way through its write (here by the file size limit,
// as a full disk would stop it, but with its default signal): the
// temporary file it left names it.
pid_t killed_writer(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{4096, 4096}, no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)replace_file(path, std::string(1 << 20, 'k'));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  return pid;
}

// Temporary files of writers that were killed go at the next write; those of
// a writer still running, of other files and of other names stay.
TEST(UpdateFile, LeftoversOfEndedWritersAreRemoved) {
  testkit::TempDir dir;
  const std::string path = dir.path + "/models.json";
  const pid_t killed = killed_writer(path);
  std::vector<std::string> left = testkit::entries_of(dir.path);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(temporary_file_writer(left[0], "models.json"), killed) << left[0];

  const std::string dead = std::to_string(killed);
  const std::string alive = std::to_string(::getpid());
  for (const std::string& name : std::vector<std::string>{
           ".models.json.tmp-" + alive + "-a1B2c3", ".other.json.tmp-" + dead + "-a1B2c3",
           ".models.json.tmp-a1B2c3", "models.json.bak"})
    std::ofstream(dir.path + "/" + name) << "half";
  ASSERT_TRUE(append_line(path, "x").ok());
  EXPECT_EQ(
      testkit::entries_of(dir.path),
      (std::vector<std::string>{".models.json.tmp-" + alive + "-a1B2c3", ".models.json.tmp-a1B2c3",
                                ".other.json.tmp-" + dead + "-a1B2c3", "models.json",
                                "models.json.bak", "models.json.lock"}));
  EXPECT_EQ(read_file(path), "x\n");
}

TEST(UpdateFile, TemporaryNamesCarryTheirWriter) {
  struct Case {
    const char* file;
    std::optional<long> writer;
  };
  const Case cases[] = {
      {".models.json.tmp-4242-Ab1xYz", 4242},
      {".models.json.tmp-1-aaaaaa", 1},
      {".models.json.tmp-0-aaaaaa", std::nullopt},
      {".models.json.tmp-4242-Ab1xY", std::nullopt},   // mkstemp writes six
      {".models.json.tmp-42x2-Ab1xYz", std::nullopt},  // not a number
      {".models.json.tmp--Ab1xYz", std::nullopt},
      {".models.json.tmp-Ab1xYz", std::nullopt},  // no writer in the name
      {".models.json.tmp-1234567890-Ab1xYz", std::nullopt},
      {".other.json.tmp-4242-Ab1xYz", std::nullopt},
      {"models.json", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(temporary_file_writer(c.file, "models.json"), c.writer) << c.file;
}

// What the merge is handed when the file cannot be read, and that a refusal
// leaves the file as it was with nothing beside it.
TEST(UpdateFile, MergeSeesWhatIsThereAndARefusalChangesNothing) {
  testkit::TempDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DataFileRead::State seen = DataFileRead::State::Read;
  auto refused =
      update_file(system_host(), fifo, 64, [&](const FileUpdate& u) -> Result<std::string> {
        seen = u.current.state;
        return make_error("not ours to replace");
      });
  EXPECT_EQ(refused.message(), "not ours to replace");
  EXPECT_EQ(seen, DataFileRead::State::NotRegular);

  const std::string big = dir.path + "/big";
  std::ofstream(big) << std::string(100, 'b');
  auto over = update_file(system_host(), big, 64, [&](const FileUpdate& u) -> Result<std::string> {
    seen = u.current.state;
    return make_error("too large to merge");
  });
  EXPECT_FALSE(over.ok());
  EXPECT_EQ(seen, DataFileRead::State::TooLarge);
  EXPECT_EQ(read_file(big), std::string(100, 'b'));
  EXPECT_EQ(testkit::entries_of(dir.path),
            (std::vector<std::string>{"big", "big.lock", "fifo", "fifo.lock"}));
}

}  // namespace
}  // namespace vantor
