#pragma once
// The measurements file, $XDG_STATE_HOME/vantor/measurements.json (by default
// ~/.local/state/vantor/measurements.json): every measurement `vantor bench`
// has made, of this machine and of others that share the home directory.
//
// Readers (fit, info, the interface, the server) only read it; a file they
// cannot read is reported and left alone, since they promise to change
// nothing. The writer (bench) adds its record through util/file_update, so
// two benches finishing at once both keep their records and a reader sees the
// old file or the new one, never a part. A file the writer cannot make sense
// of (not a measurements document, or over the size cap) is renamed aside
// (never deleted) and a new one started; something that is not a regular
// file at all (a FIFO, a directory) is left alone and the save fails.
//
// Records this version cannot read are kept as they are when the file is
// rewritten, so an older or newer vantor loses nothing of the other's.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/measurement.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

// Thousands of records; a larger file is not one bench wrote, and is never read whole.
inline constexpr std::size_t kMeasurementsMaxBytes = std::size_t{4} << 20;

// The file's path from XDG_STATE_HOME (used when it is an absolute path, as
// the XDG rules ask) or else HOME; nothing when neither gives one.
std::optional<std::string> measurements_path_from(const std::optional<std::string>& xdg_state_home,
                                                  const std::optional<std::string>& home);
// The same from the host's environment.
std::optional<std::string> measurements_path(Host& host);

struct MeasurementsRead {
  std::vector<Measurement> measurements;  // in file order (oldest first)
  std::size_t unreadable = 0;             // records kept in the file but not understood
  // Why the file as a whole could not be read (not JSON, not a measurements
  // document); the measurements are then empty. Absent for a missing file.
  std::optional<std::string> problem;
  // What is there is no regular file at all (a FIFO, a folder): bench leaves
  // it alone rather than move it aside.
  bool not_regular = false;
};

// Reads the file at `path`. A file that does not exist is an empty list.
MeasurementsRead read_measurements(Host& host, const std::string& path);

// The same from the file's text.
MeasurementsRead read_measurements_text(std::string_view text);

// The file's new text with `m` added after the records of `text` (nothing: a
// new file), which are kept as they are; an error when `text` is not a
// measurements document.
Result<std::string> measurements_text_with(std::optional<std::string_view> text,
                                           const Measurement& m);

struct SavedMeasurement {
  // Where an unreadable file was moved before the new one was started.
  std::optional<std::string> moved_aside;
  std::optional<std::string> moved_because;
};

// Adds `m` to the file at `path`, creating its folder when needed; a file
// moved aside is named for the host's time. Fails with a message naming the
// path and the cause; the file is then unchanged.
Result<SavedMeasurement> save_measurement(Host& host, const std::string& path,
                                          const Measurement& m);

}  // namespace vantor
