#include "measure/measurement_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"
#include "util/system.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kFileVersion = 1;

// The document of a file's text, or why it is not one.
Result<Json> parse_document(const std::string& text) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return make_error("it is not valid JSON", ErrorKind::Invalid);
  if (!doc.is_object() || !doc.contains("measurements") || !doc["measurements"].is_array())
    return make_error("it has no list of measurements", ErrorKind::Invalid);
  return doc;
}

// Holds an exclusive lock on `path` for its lifetime.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(fmt::format("cannot lock {}: {}", path, std::strerror(errno)));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return make_error(fmt::format("cannot lock {}: {}", path, std::strerror(error)));
    }
    return FileLock(fd);
  }
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A free name beside `path` for a file moved aside: "{path}.corrupt-{time}",
// then "-2", "-3" ... when that is taken.
std::string aside_name(const std::string& path) {
  std::string stamp = iso_utc(std::chrono::system_clock::now());
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  std::string base = fmt::format("{}.corrupt-{}", path, stamp);
  std::error_code ec;
  std::string name = base;
  for (int n = 2; fs::exists(fs::symlink_status(name, ec)); ++n)
    name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace

std::optional<std::string> measurements_path_from(const std::optional<std::string>& xdg_state_home,
                                                  const std::optional<std::string>& home) {
  if (xdg_state_home && xdg_state_home->starts_with('/'))
    return (fs::path(*xdg_state_home) / "vantor" / "measurements.json").string();
  if (home && !home->empty())
    return (fs::path(*home) / ".local" / "state" / "vantor" / "measurements.json").string();
  return std::nullopt;
}

std::optional<std::string> measurements_path() {
  return measurements_path_from(get_env("XDG_STATE_HOME"), get_env("HOME"));
}

MeasurementsRead read_measurements(const std::string& path) {
  MeasurementsRead out;
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  auto text = read_file(path);
  if (!text) {
    out.problem = "it cannot be read";
    return out;
  }
  auto doc = parse_document(*text);
  if (!doc) {
    out.problem = doc.message();
    return out;
  }
  for (const Json& record : (*doc)["measurements"]) {
    auto m = measurement_from_json(record);
    if (m)
      out.measurements.push_back(std::move(*m));
    else
      ++out.unreadable;
  }
  return out;
}

Result<SavedMeasurement> save_measurement(const std::string& path, const Measurement& m) {
  const fs::path file(path);
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      return make_error(
          fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
  }
  auto lock = FileLock::acquire(path + ".lock");
  if (!lock) return lock.error();

  // Read again under the lock: another bench may have added a record since.
  SavedMeasurement saved;
  Json doc = {{"version", kFileVersion}, {"measurements", Json::array()}};
  if (fs::exists(path, ec)) {
    auto text = read_file(path);
    if (!text) return make_error(fmt::format("cannot read {}", path));
    auto existing = parse_document(*text);
    if (existing) {
      doc = std::move(*existing);
    } else {
      std::string aside = aside_name(path);
      fs::rename(path, aside, ec);
      if (ec) return make_error(fmt::format("cannot move {} aside: {}", path, ec.message()));
      saved.moved_aside = aside;
      saved.moved_because = existing.message();
    }
  }
  doc["measurements"].push_back(measurement_to_json(m));
  // Names from the operating system or a runtime might not be UTF-8; never fail on them.
  auto written = replace_file(path, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  if (!written) return written.error();
  return saved;
}

}  // namespace vantor
