/*
 * Turns the record of an answered request into one log line, as text or JSON. Both forms take
 * their time from the same UTC formatter and pass peer, method and target through the same
 * escaping, so a request reads alike in either. Nothing here writes the line out or keeps state
 * between calls.
 */
#include "serve_api/access_log.hpp"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "util/json_writer.hpp"

namespace vantor {

std::string log_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The unsigned copy makes bytes from 0x80 up compare as large, not negative. The backslash is
    // escaped too, so one in the output always starts an escape: a space becomes \x20 and a
    // backslash \x5C.
    if (c > 0x20 && c < 0x7f && c != '"' && c != '\\')
      out += ch;
    else
      out += fmt::format("\\x{:02X}", c);
  }
  return out;
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  // Division truncates toward zero, so a time before 1970 needs one second less. For ms = -1 this
  // gives second -1 and, below, 999 milliseconds, not second 0 and -1.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const long millis = static_cast<long>((ms % 1000 + 1000) % 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string_view access_log_format_name(AccessLogFormat format) {
  return format == AccessLogFormat::Json ? "json" : "text";
}

std::string format_access_log_line(const RequestRecord& r, AccessLogFormat format) {
  const double ms = std::chrono::duration<double, std::milli>(r.duration).count();
  const std::string time = utc_timestamp(r.time);
  const std::string method = log_safe_text(r.method);
  const std::string target = log_safe_text(r.target);
  if (format == AccessLogFormat::Text)
    return fmt::format("{} {} {} {} {} {} {:.3f}ms\n", time, log_safe_text(r.peer), method, target,
                       r.status, r.body_bytes, ms);
  JsonWriter w;
  w.begin_object();
  w.key("time");
  w.string(time);
  w.key("peer");
  w.string(log_safe_text(r.peer));
  w.key("method");
  w.string(method);
  w.key("target");
  w.string(target);
  w.key("status");
  w.integer(static_cast<std::int64_t>(r.status));
  w.key("bytes");
  w.integer(static_cast<std::uint64_t>(r.body_bytes));
  w.key("duration_ms");
  w.raw(fmt::format("{:.3f}", ms));  // fixed milliseconds, as in the text form
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

}  // namespace vantor
