#pragma once
// The access log of `vantor serve --access-log`: one line per answered
// request (time, peer, method, target, status, body bytes, duration), as
// space-separated text or as a JSON object per line.

#include <array>
#include <string>
#include <string_view>

#include "serve_api/server_hooks.hpp"

namespace vantor {

enum class AccessLogFormat { Text, Json };
inline constexpr std::array<AccessLogFormat, 2> kAccessLogFormats = {AccessLogFormat::Text,
                                                                     AccessLogFormat::Json};

// "text", "json": the spellings of --log-format.
std::string_view access_log_format_name(AccessLogFormat format);

// One line, with its line feed:
//   2025-01-02T03:04:05.678Z 127.0.0.1:41234 GET /api/v1/models?limit=2 200 1234 3.214ms
//   {"time":"2025-01-02T03:04:05.678Z","peer":"127.0.0.1:41234","method":"GET",
//    "target":"/api/v1/models?limit=2","status":200,"bytes":1234,"duration_ms":3.214}
// The method and target come from the client, so they are written with
// log_safe_text: a forged line break or terminal escape cannot start a fake
// entry or reach an operator's terminal, and the text form always splits into
// seven fields.
std::string format_access_log_line(const RequestRecord& record, AccessLogFormat format);

// Printable ASCII other than space, '"' and '\' as it is; every other byte
// (controls, space, DEL, anything outside ASCII) as \xHH.
std::string log_safe_text(std::string_view text);

// UTC, milliseconds: "2025-01-02T03:04:05.678Z".
std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace vantor
