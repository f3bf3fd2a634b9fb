/*
 * Table-driven checks of the request rules, the target forms and the date format, each calling one
 * function directly with literal inputs.
 */
#include "serve_api/http_request.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(RequestProblem, FramingAndHostRules) {
  struct Case {
    const char* what;
    RequestHead head;
    bool refused;
  };
  // The head's numbers are version, Host fields, Transfer-Encoding fields and the chunked flag, in
  // that order.
  const Case cases[] = {
      {"plain 1.1 request", {11, 1, 0, false}, false},
      {"chunked body", {11, 1, 1, true}, false},
      {"gzip or chunked-then-identity: the body's end is unknown", {11, 1, 1, false}, true},
      {"no Host on 1.1", {11, 0, 0, false}, true},
      {"two Host lines", {11, 2, 0, false}, true},
      {"two Host lines on 1.0", {10, 2, 0, false}, true},
      {"no Host on 1.0", {10, 0, 0, false}, false},
  };
  // Only the presence of a problem is compared, so the message texts can change freely.
  for (const auto& c : cases) EXPECT_EQ(request_problem(c.head).has_value(), c.refused) << c.what;
}

TEST(OriginForm, OriginAndAbsoluteTargets) {
  struct Case {
    const char* target;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"/health", "/health"},
      {"/api/v1/models?limit=1", "/api/v1/models?limit=1"},
      {"http://127.0.0.1:8787/health", "/health"},
      {"HTTP://node:8787/api/v1/models/top?limit=2", "/api/v1/models/top?limit=2"},
      {"https://node/api/v1/system", "/api/v1/system"},
      {"http://node", "/"},
      {"http://node?limit=1", "/?limit=1"},
      {"http:///health", std::nullopt},
      {"http://", std::nullopt},
      {"ftp://node/health", std::nullopt},
      {"*", std::nullopt},
      {"health", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_form(c.target), c.origin) << c.target;
}

TEST(HttpDate, ImfFixdate) {
  // The first date needs zero padding in the day, hour and minute-free positions alike: 6 must
  // print as "06".
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace vantor
