/*
 * Fetches GGUF headers over HTTP and turns them into one model. read_hub_gguf checks the names,
 * builds an address for each split part and calls fetch_header for them in turn, adding to one
 * ModelRead; the first failing part ends the read. In fetch_header the header callback must start
 * the parser before the chunk callback can feed it, and both leave their findings in shared locals
 * that decide the result or error once the transfer is over.
 */
#include "gguf/hub_header.hpp"

#include <fmt/format.h>

#include "gguf/arriving_header.hpp"
#include "providers/http_client.hpp"
#include "providers/hub_gguf.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Looks the name up exactly as spelled, so callers pass it in lower case; an absent header gives
// nothing.
std::optional<std::uint64_t> header_number(const std::map<std::string, std::string>& headers,
                                           const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return parse_unsigned(trim(it->second));
}

std::string mib(std::uint64_t bytes) {
  return plain_number(static_cast<double>(bytes) / (1 << 20));
}

Result<GgufModel> fetch_header(Host& host, const std::string& url, const HubHeaderLimits& limits,
                               ModelRead& stats) {
  HttpRequest req;
  req.url = url;
  req.timeout = limits.timeout;
  // The end of a range is inclusive, hence the minus one: a 16 MiB budget asks for bytes
  // 0-16777215.
  req.headers = {fmt::format("Range: bytes=0-{}", limits.budget - 1)};
  if (auto token = host.get_env("HF_TOKEN")) {
    std::string_view t = trim(*token);
    // A line break inside the token would split the header line, so such a token is left out and
    // the request goes without it.
    if (!t.empty() && !has_control_chars(t))
      req.headers.push_back(fmt::format("Authorization: Bearer {}", t));
  }

  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // Parses the body as it arrives, started once the headers give the size.
  std::optional<ArrivingGgufHeader> header;
  bool bad_range = false;

  req.stall_timeout = limits.stall;
  HttpResult res = http_stream(
      req,
      [&](long status, const std::map<std::string, std::string>& headers) {
        // The Content-Length of a 206 answer covers only the slice, so the file size has to come
        // from Content-Range.
        if (status == 206) {
          auto range = headers.find("content-range");
          total = range == headers.end() ? std::nullopt : content_range_total(range->second);
          bad_range = !total;
          if (!bad_range) header.emplace(total, limits.budget);
          return !bad_range;
        }
        total = header_number(headers, "content-length");
        header.emplace(total, limits.budget);
        return true;
      },
      [&](std::string_view chunk) {
        // Counted before parsing, so the chunk that completes the header counts in full.
        received += chunk.size();
        return header && header->add(chunk);
      });
  ++stats.requests;
  stats.bytes_read += received;

  auto failed = [&](std::string why) -> Result<GgufModel> {
    return make_error(fmt::format("{}: {}", url, why));
  };
  std::optional<Result<GgufModel>> outcome;
  // A 4 MiB slice of a larger file has received < total, so its end is not taken for the end of
  // the file.
  if (header) {
    // A complete answer that ran out early is the whole of a small file, or less than the header.
    header->close(res.ok && (!total || received >= *total));
    if (header->over_budget())
      return failed(
          fmt::format("the GGUF header does not end within the first {} MiB, "
                      "the most read from the hub",
                      mib(limits.budget)));
    outcome = header->take_outcome();
  }
  // The parser's verdict comes before the transport state: a finished header counts however the
  // transfer ended.
  if (outcome) {
    if (*outcome) return std::move(*outcome);
    return failed(outcome->message());
  }
  if (bad_range) return failed("the server answered a range that does not start at byte 0");
  if (res.stalled)
    return failed(fmt::format("nothing arrived for {} s, after {} bytes",
                              plain_number(limits.stall.count() / 1000.0), received));
  if (!res.ok) {
    if (received == 0) return failed(res.error);
    return failed(fmt::format("the answer broke off after {} bytes, inside the GGUF header ({})",
                              received, res.error));
  }
  return failed(fmt::format("the answer ended after {} bytes, inside the GGUF header", received));
}

}  // namespace

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes 0-")) return std::nullopt;
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_unsigned(value.substr(slash + 1));
}

Result<ModelRead> read_hub_gguf(Host& host, std::string_view repo, std::string_view file,
                                const HubHeaderLimits& limits) {
  if (auto valid = validate_gguf_filename(file); !valid) return valid.error();
  if (split(repo, '/').size() != 2 || has_control_chars(repo))
    return make_error(fmt::format("'{}' is not a hub repository (OWNER/NAME)", repo),
                      ErrorKind::Invalid);
  const std::string base = hub_base_url(host) + "/" + std::string(repo) + "/resolve/main/";
  std::vector<std::string> files{std::string(file)};
  if (auto parts = split_part_names(file)) files = std::move(*parts);

  ModelRead read;
  std::vector<GgufModel> models;
  for (const auto& name : files) {
    // The budget and time limits apply to each part afresh, while requests and bytes add up in
    // `read`.
    auto model = fetch_header(host, base + name, limits, read);
    if (!model) return model.error();
    models.push_back(std::move(*model));
    read.files.push_back(base + name);
  }
  if (models.size() == 1) {
    read.model = std::move(models.front());
    return read;
  }
  auto merged = merge_split_parts(std::move(models));
  if (!merged) return make_error(fmt::format("{}{}: {}", base, file, merged.message()));
  read.model = std::move(*merged);
  return read;
}

}  // namespace vantor
