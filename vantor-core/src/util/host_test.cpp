// The system host and the in-memory one tests use side by side: the same
// steps give the same answers, so a test on the in-memory host says what the
// program does on a real file system.

#include "util/host.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "memory_host.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace vantor {
namespace {

// Words rather than enum numbers, so that a differing transcript can be read. The return after the
// switch serves a value outside the enumerators.
std::string kind_name(FileStatus::Kind k) {
  switch (k) {
    case FileStatus::Kind::Missing:
      return "missing";
    case FileStatus::Kind::Regular:
      return "file";
    case FileStatus::Kind::Directory:
      return "folder";
    case FileStatus::Kind::Link:
      return "link";
    case FileStatus::Kind::Other:
      return "other";
  }
  return "?";
}

// The `said` overloads turn each kind of answer into text, so that two hosts can be compared as
// strings. A missing value gets words of its own and is not confused with an empty file.
std::string said(const std::optional<std::string>& text) { return text.value_or("(nothing)"); }

std::string said(const std::optional<std::vector<std::string>>& names) {
  if (!names) return "(nothing)";
  std::vector<std::string> sorted = *names;  // the system lists in no set order
  std::sort(sorted.begin(), sorted.end());
  return fmt::format("{}", fmt::join(sorted, ","));
}

// The quotes make an empty text visible, and the cause is included, so both hosts must also word
// their errors alike.
std::string said(const DataFileRead& read) {
  return fmt::format("{} '{}' {}", static_cast<int>(read.state), read.text, read.cause);
}

// Compares by message, so codes of different categories with the same wording count as equal.
std::string said(std::error_code ec) { return ec ? ec.message() : "ok"; }

// The parts in the order given (the elements of a braced list are evaluated in order).
std::string all(std::initializer_list<std::string> parts) {
  return fmt::format("{}", fmt::join(parts, " | "));
}

// One named action on a host; its result is the text that goes into the transcript.
struct Step {
  const char* what;
  std::function<std::string(Host&, const std::string& root)> run;
};

// Each step's answer, in order; the paths are below `root`.
std::vector<std::string> transcript(Host& host, const std::string& root) {
  // The steps build on each other and their order matters: `a/f` is made in the third, read by the
  // next two, and renamed to `a/g` in the eighth, which later steps use. The test below also picks
  // answers by position, so a step put in the middle shifts those indexes.
  const Step steps[] = {
      {"a missing file",
       [](Host& h, const std::string& r) {
         return all({said(h.read_file(r + "/none")), said(h.read_data_file(r + "/none", 9)),
                     kind_name(h.status(r + "/none").kind)});
       }},
      {"folders made",
       [](Host& h, const std::string& r) {
         // Making a folder that already exists must succeed as well, hence the second call on `a`.
         return all({said(h.create_directories(r + "/a/b")), said(h.create_directories(r + "/a")),
                     kind_name(h.status(r + "/a/b").kind), said(h.list_dir(r + "/a"))});
       }},
      {"a file replaced whole",
       [](Host& h, const std::string& r) {
         // The second write is shorter in nothing but must win whole: the file ends as `world`,
         // size 5.
         return all({said(h.replace_file(r + "/a/f", "hello")),
                     said(h.replace_file(r + "/a/f", "world")), said(h.read_file(r + "/a/f")),
                     std::to_string(h.status(r + "/a/f").size)});
       }},
      {"capped reads",
       [](Host& h, const std::string& r) {
         // `a/f` holds the 5 bytes of `world`: a cap of 5 just fits, a cap of 4 is one too few,
         // and the last path is a folder.
         return all({said(h.read_data_file(r + "/a/f", 5)), said(h.read_data_file(r + "/a/f", 4)),
                     said(h.read_data_file(r + "/a", 4))});
       }},
      {"a range",
       [](Host& h, const std::string& r) {
         char buf[8] = {};
         // Asks for 8 bytes from offset 1 of a 5-byte file and gets the 4 that are left, `orld`.
         // The 99 stands for no answer, as no real count can exceed the buffer's 8.
         auto n = h.read_range(r + "/a/f", 1, buf, sizeof buf);
         return fmt::format("{} {} {}", n.value_or(99), std::string(buf, n.value_or(0)),
                            h.read_range(r + "/none", 0, buf, 1).has_value());
       }},
      {"no folder to write into",
       [](Host& h, const std::string& r) {
         // Three targets that cannot be written: one in a folder that is missing, one below a
         // regular file, and one that is itself a folder.
         return all({said(h.replace_file(r + "/none/f", "x")),
                     said(h.replace_file(r + "/a/f/g", "x")), said(h.replace_file(r + "/a", "x"))});
       }},
      {"a file where a folder goes",
       [](Host& h, const std::string& r) {
         // `a/f` is a file, so it can neither be made a folder nor hold one.
         return all(
             {said(h.create_directories(r + "/a/f")), said(h.create_directories(r + "/a/f/g"))});
       }},
      {"renames",
       [](Host& h, const std::string& r) {
         // The second rename from `a/f` fails because the first moved it away; the last fails for
         // want of the folder `none`. `a/g` must survive both for the steps that follow.
         return all({said(h.rename(r + "/a/f", r + "/a/g")), said(h.read_file(r + "/a/f")),
                     said(h.read_file(r + "/a/g")), said(h.rename(r + "/a/f", r + "/a/h")),
                     said(h.rename(r + "/a/g", r + "/none/g"))});
       }},
      {"a lock",
       [](Host& h, const std::string& r) {
         // Two codes, so that the failure in the missing folder cannot hide what the first lock
         // reported.
         std::error_code ec, no_folder;
         auto held = h.lock(r + "/a/g.lock", ec);
         auto none = h.lock(r + "/none/g.lock", no_folder);
         // The listing comes last and shows that taking the lock created `g.lock`.
         return all({held ? "held" : "not held", said(ec), none ? "held" : "not held",
                     said(no_folder), said(h.list_dir(r + "/a"))});
       }},
      {"listing what is no folder",
       [](Host& h, const std::string& r) {
         return all({said(h.list_dir(r + "/none")), said(h.list_dir(r + "/a/g"))});
       }},
      {"no link",
       [](Host& h, const std::string& r) {
         std::error_code ec;
         // `a/g` is a regular file, so reading it as a link must set the error.
         h.read_link(r + "/a/g", ec);
         return all({said(ec), kind_name(h.link_status(r + "/a/g").kind)});
       }},
      {"programs on PATH",
       [](Host& h, const std::string& r) {
         // The root is cut off the first answer so that it can be checked against a fixed string.
         // A name with a slash comes back as given, without a search of PATH.
         return all({said(h.find_program("tool")).substr(r.size()), said(h.find_program("absent")),
                     said(h.find_program("/abs/tool"))});
       }},
      {"a program",
       [](Host& h, const std::string& r) {
         // The same program with and without its error output captured; its exit status of 3 makes
         // ok() false, printed as 0.
         const ProgramResult both = h.run(r + "/bin/tool", {"a"}, true);
         const ProgramResult out = h.run(r + "/bin/tool", {"a"}, false);
         return all({std::to_string(both.exit_status), both.output, both.error_output, out.output,
                     out.error_output, std::to_string(out.ok())});
       }},
      {"the environment",
       [](Host& h, const std::string&) {
         return all({said(h.get_env("VANTOR_HOST_TEST")), said(h.get_env("VANTOR_HOST_UNSET"))});
       }},
  };
  std::vector<std::string> out;
  for (const Step& step : steps)
    out.push_back(fmt::format("{}: {}", step.what, step.run(host, root)));
  return out;
}

TEST(Host, TheSystemAndTheMemoryHostAgree) {
  testkit::TempDir dir;
  std::filesystem::create_directory(dir.path + "/bin");
  testkit::write_script(dir.path + "/bin/tool", "echo \"out $1\"; echo err >&2; exit 3\n");
  // The system host reads the real environment, so these must be in place before its transcript is
  // taken. The third clears a variable the machine might happen to have.
  testkit::ScopedEnv path("PATH", dir.path + "/bin");
  testkit::ScopedEnv set("VANTOR_HOST_TEST", "yes");
  testkit::ScopedEnv unset("VANTOR_HOST_UNSET", std::nullopt);
  const std::vector<std::string> real = transcript(system_host(), dir.path);

  testkit::MemoryHost memory;
  // The same root as on disk, so that paths appearing in answers or errors match.
  memory.add_dir(dir.path);
  memory.add_file(dir.path + "/bin/tool", "#!/bin/sh\n");
  // What the script above does when run with `a`, written out by hand: `out a` on standard output,
  // `err` on standard error, exit status 3.
  ProgramResult tool;
  tool.started = true;
  tool.exit_status = 3;
  tool.output = "out a\n";
  tool.error_output = "err\n";
  memory.programs[dir.path + "/bin/tool a"] = tool;
  memory.env = {{"PATH", dir.path + "/bin"}, {"VANTOR_HOST_TEST", "yes"}};
  EXPECT_EQ(transcript(memory, dir.path), real);

  // The answers themselves, where a slip in both would pass the comparison.
  EXPECT_EQ(real[2], "a file replaced whole: ok | ok | world | 5");
  // Indexes count from 0, so this is the fifth step.
  EXPECT_EQ(real[4], "a range: 4 orld false");
  EXPECT_EQ(real[7],
            "renames: ok | (nothing) | world | No such file or directory | No such file or "
            "directory");
  EXPECT_EQ(real[11], "programs on PATH: /bin/tool | (nothing) | /abs/tool");
  // The gap between the last bars is the error output that was not captured.
  EXPECT_EQ(real[12], "a program: 3 | out a\n | err\n | out a\n |  | 0");
}

// What the in-memory host adds: failures the system gives only to another
// user or on a full disk, and a clock that stands still.
TEST(MemoryHost, FailsWhereToldAndKeepsItsClock) {
  testkit::MemoryHost host;
  host.add_file("/home/u/file", "text");
  // One entry makes both the read and the replacement of this path fail.
  host.failing["/home/u/file"] = std::errc::permission_denied;
  EXPECT_EQ(host.read_data_file("/home/u/file", 64).cause, "Permission denied");
  EXPECT_EQ(host.replace_file("/home/u/file", "x"), std::errc::permission_denied);
  host.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
  // Exact equality is possible only because the clock does not advance between the two reads.
  EXPECT_EQ(host.now(), host.clock);
}

}  // namespace
}  // namespace vantor
