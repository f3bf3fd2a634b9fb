/*
 * Three independent functions over plain values: one names the first fault in a parsed head, one
 * reduces a target to path and query, one formats a time in UTC.
 */
#include "serve_api/http_request.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vantor {

std::optional<std::string_view> request_problem(const RequestHead& head) {
  if (head.transfer_encoding_fields > 0 && !head.chunked)
    return "Transfer-Encoding other than a final chunked is not supported";
  if (head.host_fields > 1) return "more than one Host header";
  // HTTP/1.0 may omit Host, but a repeated Host was already refused above for either version.
  if (head.version >= 11 && head.host_fields == 0) return "HTTP/1.1 request without Host";
  return std::nullopt;
}

std::optional<std::string> origin_form(std::string_view target) {
  if (target.starts_with('/')) return std::string(target);
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    // Only the prefix is lowered for the comparison, so the path keeps its letter case.
    if (target.size() >= scheme.size() && ascii_lower(target.substr(0, scheme.size())) == scheme) {
      rest = target.substr(scheme.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  std::size_t end = rest.find_first_of("/?");
  if (end == 0) return std::nullopt;  // no authority
  if (end == std::string_view::npos) return std::string("/");
  if (rest[end] == '?') return "/" + std::string(rest.substr(end));
  return std::string(rest.substr(end));
}

std::string http_date(std::time_t t) {
  // Fixed English names, since an HTTP date must not follow the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace vantor
