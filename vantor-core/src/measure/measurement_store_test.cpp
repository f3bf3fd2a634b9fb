/*
 * Exercises the measurements file at two levels. The in-memory host covers path choice, file
 * content, aside names and injected failures under a fixed clock, so exact names and messages can
 * be compared. The fixture on a temporary directory uses the real system host for what needs an
 * operating system: parallel writers, FIFOs, folders, oversized files and symbolic links. Most
 * tests save through save_measurement and then check the result by reading it back or looking at
 * the stored text.
 */
#include "measure/measurement_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fit_fixtures.hpp"
#include "memory_host.hpp"
#include "temp_dir.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Builds a record complete enough to be read back; the model name is what tells records apart in
// the tests.
Measurement record(std::string model) {
  Measurement m;
  m.model = std::move(model);
  m.generation = {10.0, 0.5, 3};
  m.measured_at = "2026-03-01T12:00:00Z";
  m.machine = machine_fingerprint(testkit::cpu_machine());
  return m;
}

TEST(MeasurementsPath, FromXdgStateHomeOrHome) {
  struct Case {
    std::optional<std::string> xdg, home, path;
  };
  // An empty XDG value behaves like a relative one and yields to HOME, while an empty HOME gives
  // no path at all.
  const Case cases[] = {
      {"/state", "/home/a", "/state/vantor/measurements.json"},
      {"relative", "/home/a",
       "/home/a/.local/state/vantor/measurements.json"},  // XDG: absolute only
      {"", "/home/a", "/home/a/.local/state/vantor/measurements.json"},
      {std::nullopt, "/home/a", "/home/a/.local/state/vantor/measurements.json"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(measurements_path_from(c.xdg, c.home), c.path) << c.xdg.value_or("-");
}

// On the in-memory host: what the file holds and where it goes.
struct MemoryStore : ::testing::Test {
  testkit::MemoryHost host;
  std::string path = "/state/vantor/measurements.json";
  void SetUp() override {
    // Only the parent exists, so the first save has to create the vantor folder itself.
    host.add_dir("/state");
    // Noon on 1 March 2026 fixes the stamp 20260301T120000Z that the aside names below are
    // compared with.
    host.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(12);
  }
};

TEST_F(MemoryStore, MissingFileIsEmptyAndSavingCreatesIt) {
  MeasurementsRead empty = read_measurements(host, path);
  EXPECT_TRUE(empty.measurements.empty());
  // No problem is expected here: a missing file is a normal state, not an error.
  EXPECT_FALSE(empty.problem);

  ASSERT_TRUE(save_measurement(host, path, record("a")));
  ASSERT_TRUE(save_measurement(host, path, record("b")));
  MeasurementsRead read = read_measurements(host, path);
  ASSERT_EQ(read.measurements.size(), 2u);
  // The order matters as well as the count, since new records are appended after the old ones.
  EXPECT_EQ(read.measurements[0].model, "a");
  EXPECT_EQ(read.measurements[1].model, "b");
  EXPECT_TRUE(host.held.empty());
}

// Records this version cannot read are counted, not shown, and survive a rewrite.
TEST_F(MemoryStore, UnreadableRecordsAreKept) {
  // The record lacks required fields and the file names another version, yet the document has a
  // list, so it is accepted as a whole.
  host.add_file(path, R"({"version": 2, "measurements": [{"model": "future", "speed": "fast"}]})");
  MeasurementsRead read = read_measurements(host, path);
  EXPECT_TRUE(read.measurements.empty());
  EXPECT_EQ(read.unreadable, 1u);
  EXPECT_FALSE(read.problem);

  ASSERT_TRUE(save_measurement(host, path, record("a")));
  // Looks at the raw JSON, because read_measurements would leave the unknown record out and could
  // not show that its fields survived.
  auto doc = nlohmann::json::parse(host.files.at(path));
  ASSERT_EQ(doc["measurements"].size(), 2u);
  EXPECT_EQ(doc["measurements"][0]["model"], "future");
  EXPECT_EQ(doc["measurements"][0]["speed"], "fast");
}

// Moved aside under the host's time, the next free name when that is taken.
TEST_F(MemoryStore, CorruptFileIsReportedThenMovedAsideWhole) {
  struct Case {
    const char* text;
    const char* problem;
    const char* aside;
  };
  // The cases share one host and one clock, so their order counts: the first takes the plain name,
  // which pushes the second to "-2" and the third to "-3".
  const Case cases[] = {
      {"{\"measurements\": [", "it is not valid JSON", ".corrupt-20260301T120000Z"},
      {"[1, 2]", "it has no list of measurements", ".corrupt-20260301T120000Z-2"},
      {"{\"measurements\": {}}", "it has no list of measurements", ".corrupt-20260301T120000Z-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host.add_file(path, c.text);
    EXPECT_EQ(read_measurements(host, path).problem, c.problem);
    EXPECT_EQ(host.files.at(path), c.text);  // readers leave it alone

    auto saved = save_measurement(host, path, record("a"));
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(saved->moved_aside, path + c.aside);
    EXPECT_EQ(saved->moved_because, c.problem);
    // The moved file must hold the broken text byte for byte, so nothing of it is lost.
    EXPECT_EQ(host.files.at(*saved->moved_aside), c.text);
    EXPECT_EQ(read_measurements(host, path).measurements.size(), 1u);
  }
  host.add_file(path, "[]");
  // Three names are taken by now, so the next move would go to "-4"; making that name fail tests a
  // rename that is refused. The original must then still be in place.
  host.failing[path + ".corrupt-20260301T120000Z-4"] = std::errc::permission_denied;
  EXPECT_EQ(save_measurement(host, path, record("a")).message(),
            "cannot move " + path + " aside: Permission denied");
  EXPECT_EQ(host.files.at(path), "[]");
}

TEST_F(MemoryStore, UnwritableFolderFailsWithPathAndLeavesNothing) {
  // A regular file takes the folder's name, so creating the folder cannot succeed.
  host.add_file("/state/vantor", "a file where the folder should be");
  auto saved = save_measurement(host, path, record("a"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message(), "cannot create /state/vantor: Not a directory");
  // The one file left is the blocking one: no partial or temporary file remains.
  EXPECT_EQ(host.files.size(), 1u);
}

struct Store : ::testing::Test {
  testkit::TempDir dir;
  // Must stay below dir, because members are initialized in declaration order and this reads
  // dir.path.
  std::string path = dir.path + "/vantor/measurements.json";
};

// Writers in parallel (each with its own lock descriptor, as processes have)
// keep every record.
TEST_F(Store, ParallelWritersKeepEveryRecord) {
  constexpr int kWriters = 8, kEach = 5;
  std::vector<std::thread> writers;
  // The writer number is captured by value, since the loop changes it while earlier threads still
  // run.
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(save_measurement(system_host(), path, record(fmt::format("{}-{}", w, i))));
    });
  for (auto& t : writers) t.join();
  MeasurementsRead read = read_measurements(system_host(), path);
  EXPECT_EQ(read.measurements.size(), static_cast<std::size_t>(kWriters * kEach));
  // The size alone could hide a lost record behind a repeated one; 8 writers with 5 records each
  // must give 40 different names.
  std::set<std::string> names;
  for (const auto& m : read.measurements) names.insert(m.model);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kEach));
}

// What is not a regular file is reported at once (a FIFO is never waited
// on) and left alone by the writer too; a file over the cap (a link to
// an endless file, a runaway) is reported, and moved aside whole by the writer.
TEST_F(Store, FifosFoldersAndOversizedFilesAreNeverWaitedOnNorReadWhole) {
  fs::create_directories(dir.path + "/vantor");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_measurements(system_host(), path).problem, "it is not a regular file");
  EXPECT_TRUE(read_measurements(system_host(), path).not_regular);
  auto into_fifo = save_measurement(system_host(), path, record("a"));
  ASSERT_FALSE(into_fifo);
  EXPECT_EQ(into_fifo.message(), "cannot read " + path + ": not a regular file");
  // The failed save must not have put a regular file in the FIFO's place.
  EXPECT_FALSE(fs::is_regular_file(path));
  fs::remove(path);

  fs::create_directory(path);
  EXPECT_EQ(read_measurements(system_host(), path).problem, "it is not a regular file");
  EXPECT_FALSE(save_measurement(system_host(), path, record("a")));
  EXPECT_TRUE(fs::is_directory(path));
  fs::remove(path);

  // Valid JSON padded with blanks inside the list: the padding alone equals the cap and the
  // surrounding text takes it over, so size is the only reason to refuse it.
  std::string big =
      R"({"version": 1, "measurements": [)" + std::string(kMeasurementsMaxBytes, ' ') + "]}";
  std::ofstream(path) << big;
  EXPECT_EQ(read_measurements(system_host(), path).problem, "it is larger than 4 MiB");
  // Too large is still a regular file, which is why the writer below may move it aside.
  EXPECT_FALSE(read_measurements(system_host(), path).not_regular);
  auto saved = save_measurement(system_host(), path, record("a"));
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(saved->moved_because, "it is larger than 4 MiB");
  // Equal sizes show that the file was moved whole, not cut at the cap.
  EXPECT_EQ(fs::file_size(*saved->moved_aside), big.size());
  EXPECT_EQ(read_measurements(system_host(), path).measurements.size(), 1u);
}

// A measurements file kept elsewhere through a link stays linked.
TEST_F(Store, ALinkedFileKeepsItsLink) {
  testkit::TempDir elsewhere;
  const std::string real = elsewhere.path + "/measurements.json";
  ASSERT_TRUE(save_measurement(system_host(), real, record("a")));
  fs::create_directories(dir.path + "/vantor");
  fs::create_symlink(real, path);
  // Saving through the link must update the file it points to. Replacing the path itself would
  // leave a regular file here and only one record in the real one.
  ASSERT_TRUE(save_measurement(system_host(), path, record("b")));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_measurements(system_host(), real).measurements.size(), 2u);
  EXPECT_EQ(read_measurements(system_host(), path).measurements.size(), 2u);
}

}  // namespace
}  // namespace vantor
