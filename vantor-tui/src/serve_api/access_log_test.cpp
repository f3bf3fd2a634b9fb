/*
 * Checks the exact bytes of both log forms and the escaping of text chosen by a client. Both tests
 * build their requests with record(), which fixes every field except the target, so expected lines
 * can be written out in full. The escaping test sends each target through log_safe_text alone and
 * then through both forms.
 */
#include "serve_api/access_log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor {
namespace {

RequestRecord record(std::string_view target) {
  RequestRecord r;
  // These milliseconds are 2025-01-02T03:04:05.678Z, and the 3214 microseconds below print as
  // 3.214ms.
  r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1735787045678));
  r.peer = "[::1]:41234";
  r.method = "GET";
  r.target = target;
  r.status = 200;
  r.body_bytes = 1234;
  r.duration = std::chrono::microseconds(3214);
  return r;
}

TEST(AccessLog, TextAndJsonLines) {
  const RequestRecord r = record("/api/v1/models?limit=2");
  EXPECT_EQ(format_access_log_line(r, AccessLogFormat::Text),
            "2025-01-02T03:04:05.678Z [::1]:41234 GET /api/v1/models?limit=2 200 1234 3.214ms\n");
  EXPECT_EQ(format_access_log_line(r, AccessLogFormat::Json),
            R"({"time":"2025-01-02T03:04:05.678Z","peer":"[::1]:41234","method":"GET",)"
            R"("target":"/api/v1/models?limit=2","status":200,"bytes":1234,"duration_ms":3.214})"
            "\n");
}

// What a client puts in its request line cannot break a line, forge an entry,
// add a field or reach a terminal as a control sequence.
TEST(AccessLog, ClientTextIsEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/health", "/health"},
      {"/x 200 0 0.1ms\n2025-01-01T00:00:00.000Z",
       "/x\\x20200\\x200\\x200.1ms\\x0A2025-01-01T00:00:00.000Z"},
      {"/\x1b[31mred\r", "/\\x1B[31mred\\x0D"},
      {"/caf\xc3\xa9\xff", "/caf\\xC3\\xA9\\xFF"},
      {"/\"quoted\"\\", "/\\x22quoted\\x22\\x5C"},
      {"/\x7f", "/\\x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_safe_text(c.in), c.out);
    const std::string text = format_access_log_line(record(c.in), AccessLogFormat::Text);
    // The only line feed must be the last character, so a target holding one cannot split the
    // entry.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << c.out;
    // Seven fields need exactly six separators; an unescaped space in the target would raise the
    // count.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 6) << c.out;
    auto json = nlohmann::json::parse(format_access_log_line(record(c.in), AccessLogFormat::Json));
    // Parsing undoes JSON's own doubling of backslashes, which leaves the log_safe_text output to
    // compare.
    EXPECT_EQ(json["target"], c.out);
  }
}

}  // namespace
}  // namespace vantor
