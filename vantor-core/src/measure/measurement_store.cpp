/*
 * Finds, reads and extends the JSON file of measurements. Readers turn text into records through
 * the same document check the writer uses, so both agree on what counts as a measurements file.
 * Saving runs a merge callback inside update_file: the callback gets the current content and
 * returns the whole new text, moving an unusable file aside first. Failures travel as Result
 * errors or as a problem text, and a bad single record never spoils the rest.
 */
#include "measure/measurement_store.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "util/data_file.hpp"
#include "util/file_update.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kFileVersion = 1;

// The document of a file's text, or why it is not one.
Result<Json> parse_document(std::string_view text) {
  // With the last argument false the parser returns a discarded value on bad input instead of
  // throwing.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return make_error("it is not valid JSON", ErrorKind::Invalid);
  if (!doc.is_object() || !doc.contains("measurements") || !doc["measurements"].is_array())
    return make_error("it has no list of measurements", ErrorKind::Invalid);
  return doc;
}

// A free name beside `path` for a file moved aside: "{path}.corrupt-{time}",
// then "-2", "-3" ... when that is taken.
std::string aside_name(Host& host, const std::string& path) {
  // Without dashes and colons "2026-03-01T12:00:00Z" becomes "20260301T120000Z".
  std::string stamp = iso_utc(host.now());
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  std::string base = fmt::format("{}.corrupt-{}", path, stamp);
  std::string name = base;
  for (int n = 2; host.link_status(name).kind != FileStatus::Kind::Missing; ++n)
    name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace

std::optional<std::string> measurements_path_from(const std::optional<std::string>& xdg_state_home,
                                                  const std::optional<std::string>& home) {
  // An empty or relative value fails this test and falls through to HOME, as if it were unset.
  if (xdg_state_home && xdg_state_home->starts_with('/'))
    return (fs::path(*xdg_state_home) / "vantor" / "measurements.json").string();
  if (home && !home->empty())
    return (fs::path(*home) / ".local" / "state" / "vantor" / "measurements.json").string();
  return std::nullopt;
}

std::optional<std::string> measurements_path(Host& host) {
  return measurements_path_from(host.get_env("XDG_STATE_HOME"), host.get_env("HOME"));
}

MeasurementsRead read_measurements_text(std::string_view text) {
  MeasurementsRead out;
  auto doc = parse_document(text);
  if (!doc) {
    out.problem = doc.message();
    return out;
  }
  // Each record is judged alone, so one that fails only raises the count and the loop goes on.
  for (const Json& record : (*doc)["measurements"]) {
    auto m = measurement_from_json(record);
    if (m)
      out.measurements.push_back(std::move(*m));
    else
      ++out.unreadable;
  }
  return out;
}

MeasurementsRead read_measurements(Host& host, const std::string& path) {
  const DataFileRead file = host.read_data_file(path, kMeasurementsMaxBytes);
  if (file.state == DataFileRead::State::Read) return read_measurements_text(file.text);
  MeasurementsRead out;
  // A missing file returns without a problem, which lets callers tell "nothing measured yet" from
  // a failed read.
  if (file.state == DataFileRead::State::Missing) return out;
  out.not_regular = file.state == DataFileRead::State::NotRegular;
  out.problem = file.state == DataFileRead::State::Unreadable
                    ? "it cannot be read"
                    : "it is " + unread_reason(file, kMeasurementsMaxBytes);
  return out;
}

Result<std::string> measurements_text_with(std::optional<std::string_view> text,
                                           const Measurement& m) {
  Json doc = {{"version", kFileVersion}, {"measurements", Json::array()}};
  if (text) {
    auto existing = parse_document(*text);
    if (!existing) return existing.error();
    // The existing document replaces the fresh one whole, so its own version number and any other
    // keys stay; only the list grows.
    doc = std::move(*existing);
  }
  doc["measurements"].push_back(measurement_to_json(m));
  // Names from the operating system or a runtime might not be UTF-8; never fail on them.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<SavedMeasurement> save_measurement(Host& host, const std::string& path,
                                          const Measurement& m) {
  SavedMeasurement saved;
  auto merge = [&](const FileUpdate& update) -> Result<std::string> {
    using State = DataFileRead::State;
    const std::string& target = update.target;
    const DataFileRead& current = update.current;
    // These two states must stop here: the path below renames the target, which is only for
    // regular files that were readable but unusable.
    if (current.state == State::NotRegular || current.state == State::Unreadable)
      return make_error(
          fmt::format("cannot read {}: {}", target, unread_reason(current, kMeasurementsMaxBytes)));
    if (current.state == State::Missing) return measurements_text_with(std::nullopt, m);
    std::string why = "it is " + unread_reason(current, kMeasurementsMaxBytes);
    if (current.state == State::Read) {
      auto text = measurements_text_with(current.text, m);
      if (text) return text;
      // For text that was read, the parse error replaces the reason built from the file state.
      why = text.message();
    }
    // Too large, or not a measurements document: keep it aside and start anew.
    std::string aside = aside_name(host, target);
    if (auto ec = host.rename(target, aside))
      return make_error(fmt::format("cannot move {} aside: {}", target, ec.message()));
    // Set only after the rename succeeded, so the caller reports a move that happened. The fresh
    // text then holds just the new record.
    saved.moved_aside = aside;
    saved.moved_because = why;
    return measurements_text_with(std::nullopt, m);
  };
  auto written = update_file(host, path, kMeasurementsMaxBytes, merge);
  if (!written) return written.error();
  return saved;
}

}  // namespace vantor
