#pragma once
// The GGUF header of a file on the model hub, without downloading the file:
// one GET per file part asking for its first bytes (a Range request), read as
// they arrive and cut off as soon as the header is complete. A server that
// ignores the range and sends the whole file is cut off at the byte budget;
// one that stops sending is given up after the stall time. Addresses follow
// HF_ENDPOINT like every hub call; HF_TOKEN, when set, is sent as the bearer
// token the hub expects for gated repositories.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "gguf/model_source.hpp"
#include "providers/http_client.hpp"
#include "util/result.hpp"

namespace vantor {

struct HubHeaderLimits {
  // Bytes asked for and accepted per part: more than the largest real header.
  std::uint64_t budget = std::uint64_t{16} << 20;
  std::chrono::milliseconds timeout{60000};         // per request
  std::chrono::milliseconds stall = kStallTimeout;  // without a byte arriving
};

// Reads the header of `file` in `repo` (every part of a split file).
Result<ModelRead> read_hub_gguf(Host& host, std::string_view repo, std::string_view file,
                                const HubHeaderLimits& limits = {});

// The total size in a Content-Range value "bytes 0-99/12345"; nothing when
// it does not start at 0 or gives no total.
std::optional<std::uint64_t> content_range_total(std::string_view value);

}  // namespace vantor
