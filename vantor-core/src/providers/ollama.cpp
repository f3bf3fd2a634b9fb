/*
 * Lists the models an Ollama server holds and pulls new ones. Listings come from the tags
 * endpoint, through the general HTTP client or the lighter loopback one, and both feed the same
 * parser. A pull runs on a detached thread that streams the reply into a line decoder, which turns
 * JSON lines into transfer events. The decoder remembers whether it has sent the final event, so
 * the worker adds its own only when no successful response began.
 */
#include "providers/ollama.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

#include "providers/http_client.hpp"
#include "providers/loopback_http.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

constexpr const char* kDefaultUrl = "http://localhost:11434";

std::string endpoint(const OllamaProvider& p, const char* name) {
  std::string base = p.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/" + name;
}

// Keeps two failures apart: no usable response gives a default listing, while a response that
// cannot be parsed gives an empty one marked as answered.
OllamaListing list_with_timeout(const OllamaProvider& provider, std::chrono::milliseconds limit) {
  HttpRequest req;
  req.url = endpoint(provider, "tags");
  req.timeout = limit;
  HttpResult res = http_fetch(req);
  if (!res.ok) return {};
  auto listing = parse_ollama_tags(res.body);
  if (!listing) return {{}, true, 0};
  return *listing;
}

// Blocks until the stream ends, so the callbacks may refer to the local channel and decoder.
// Cancelling works through keep_going, which reads the channel's flag.
void pull_worker(TransferSender tx, std::string url, std::string body,
                 std::chrono::milliseconds timeout, std::chrono::milliseconds stall) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.json_body = std::move(body);
  req.timeout = timeout;
  req.stall_timeout = stall;
  req.keep_going = [&tx] { return !tx.cancelled(); };

  OllamaPullDecoder decoder;
  const OllamaPullDecoder::Sink emit = [&tx](TransferEvent e) { tx.send(std::move(e)); };
  bool answered = false;
  HttpResult res = http_stream(
      req,
      [&](long, const auto&) {
        answered = true;
        return true;
      },
      [&](std::string_view chunk) { return decoder.feed(chunk, emit); });
  // The decoder has already sent the final event, and its false return may itself have stopped the
  // stream, so the transfer result no longer matters.
  if (decoder.ended()) return;
  if (!answered) {
    // No successful response: the request itself failed.
    tx.send(TransferError{res.error});
    return;
  }
  decoder.finish(res.ok, emit);
}

}  // namespace

std::string ollama_base_url_from(const std::optional<std::string>& value,
                                 std::optional<std::string>* warning) {
  if (!value || !is_valid_utf8(*value)) return kDefaultUrl;
  auto warn = [&] {
    if (warning)
      *warning = "Warning: could not parse OLLAMA_HOST='" + *value +
                 "'. Expected host:port or http(s)://host:port";
    return std::string(kDefaultUrl);
  };
  std::string_view t = trim(*value);
  if (t.empty()) return warn();
  if (t.starts_with("http://") || t.starts_with("https://")) return std::string(t);
  if (contains(t, "://")) return warn();
  return "http://" + std::string(t);
}

Warned<std::string> ollama_base_url(Host& host) {
  std::optional<std::string> warning;
  Warned<std::string> url{ollama_base_url_from(host.get_env("OLLAMA_HOST"), &warning), {}};
  if (warning) url.warnings.push_back(std::move(*warning));
  return url;
}

// Lines may be split across chunks: the unfinished tail waits in pending_ for the next call. False
// tells the caller to stop reading, and every call after the end returns false.
bool OllamaPullDecoder::feed(std::string_view chunk, const Sink& emit) {
  if (ended_) return false;
  // Only the new bytes are searched for line ends: what came before held none.
  std::size_t scan = pending_.size();
  pending_.append(chunk);
  std::size_t start = 0;
  for (std::size_t nl; (nl = pending_.find('\n', scan)) != std::string::npos; start = scan) {
    scan = nl + 1;
    // Finished lines are measured too, so the limit does not depend on how the stream was cut into
    // chunks.
    if (nl - start > kOllamaPullMaxLine) return line_too_long(emit);
    if (!decode_line(std::string_view(pending_).substr(start, nl - start), emit)) {
      pending_.clear();
      return false;
    }
  }
  // Consumed lines are removed together after the loop, as start and scan are offsets into the
  // buffer and would shift with each removal.
  pending_.erase(0, start);
  // A line that never ends is no progress report: stop before it fills the memory.
  if (pending_.size() > kOllamaPullMaxLine) return line_too_long(emit);
  return true;
}

// Sets ended_ before emitting, so later feed and finish calls add no second final event. The shift
// by 10 turns bytes into KiB.
bool OllamaPullDecoder::line_too_long(const Sink& emit) {
  pending_ = std::string();
  ended_ = true;
  emit(TransferError{fmt::format("Ollama sent a line longer than {} KiB; pull stopped",
                                 kOllamaPullMaxLine >> 10)});
  return false;
}

void OllamaPullDecoder::finish(bool body_complete, const Sink& emit) {
  if (ended_) return;
  // The last line may lack a newline, but it is decoded only if the body arrived whole; after a
  // broken transfer it could be half a line. If decoding it ends the pull, the final event is
  // already out.
  if (body_complete && !pending_.empty() && !decode_line(pending_, emit)) return;
  pending_.clear();
  ended_ = true;
  emit(TransferError{"Pull ended without success (model may not exist in Ollama registry)"});
}

// Handles one line; false once the pull has reached its end.
bool OllamaPullDecoder::decode_line(std::string_view line, const Sink& emit) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
  // Parsing without exceptions marks bad input as discarded. Such a line is skipped and the pull
  // goes on.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return true;
  // The texts are shown on the terminal: no control sequence of the server's gets through.
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return replace_control_chars(it->get_ref<const std::string&>());
  };
  auto num = [&](const char* k) -> std::optional<std::uint64_t> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  // A member of the wrong type makes the line undecodable.
  for (const char* k : {"status", "error"})
    if (j.contains(k) && !j[k].is_null() && !j[k].is_string()) return true;
  for (const char* k : {"total", "completed"})
    if (j.contains(k) && !j[k].is_null() && !j[k].is_number_unsigned()) return true;
  // An error outranks a status on the same line and ends the pull without a progress event.
  if (auto err = str("error")) {
    ended_ = true;
    emit(TransferError{*err});
    return false;
  }
  TransferProgress p{str("status").value_or(""), std::nullopt};
  // With total 200, completed 50 gives 25 percent and completed 250 is capped at 100. A missing or
  // zero total leaves the share unset.
  auto total = num("total"), completed = num("completed");
  // A server may count past its own total; a share never exceeds the whole.
  if (total && completed && *total != 0)
    p.percent =
        std::min(100.0, static_cast<double>(*completed) / static_cast<double>(*total) * 100.0);
  // Compared before p is moved into the event. A success line therefore emits its progress first
  // and TransferDone second.
  bool success = p.status == "success";
  emit(std::move(p));
  if (success) {
    ended_ = true;
    emit(TransferDone{});
    return false;
  }
  return true;
}

std::optional<OllamaListing> parse_ollama_tags(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto models = j.find("models");
  if (models == j.end() || !models->is_array()) return std::nullopt;
  OllamaListing listing;
  listing.answered = true;
  // Every entry is checked before any is stored: one without a text name rejects the whole answer.
  for (const auto& m : *models) {
    if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) return std::nullopt;
  }
  for (const auto& m : *models) {
    listing.tags.push_back(m["name"].get<std::string>());
    // "Qwen3:8B" adds "qwen3" and "qwen3:8b" to the set, while tags keeps the server's spelling.
    // The short form must be taken before the name is moved.
    std::string name = to_lower(listing.tags.back());
    listing.installed.insert(name.substr(0, name.find(':')));
    listing.installed.insert(std::move(name));
  }
  listing.count = models->size();
  return listing;
}

OllamaListing list_ollama_models(const OllamaProvider& provider) {
  return list_with_timeout(provider, std::chrono::milliseconds(800));
}

OllamaListing refresh_ollama_models(const OllamaProvider& provider) {
  return list_with_timeout(provider, std::chrono::seconds(5));
}

// The loopback client refuses hosts that are neither an IP address nor localhost, so for those
// this returns the same default listing as for a silent server.
OllamaListing list_ollama_models_quickly(const OllamaProvider& provider,
                                         std::chrono::milliseconds limit) {
  auto body = loopback_http_get(endpoint(provider, "tags"), limit);
  if (!body) return {};
  auto listing = parse_ollama_tags(*body);
  if (!listing) return {{}, true, 0};
  return *listing;
}

// Tags are compared as they stand with lower-case names. "qwen3:8b" also matches "qwen3:8b-q4",
// and the added '-' keeps "qwen3:1" from matching "qwen3:14b". A tag without ':' needs an exact
// entry, which any installed variant of that model provides.
bool is_installed_in_ollama(const CatalogModel& model, const NameSet& installed) {
  const std::optional<std::string>& tag = model.ollama_tag;
  if (!tag) return false;
  if (installed.count(*tag)) return true;
  if (!contains(*tag, ":")) return false;
  std::string prefix = *tag + "-";
  for (const auto& name : installed)
    if (name.starts_with(prefix)) return true;
  return false;
}

TransferHandle start_ollama_pull(const OllamaProvider& provider, const std::string& tag,
                                 std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds stall) {
  auto [tx, rx] = make_transfer_channel();
  nlohmann::json body = {{"model", tag}, {"stream", true}};
  // The address and body are built before the thread starts and handed over by value, so the
  // provider need not outlive this call.
  std::thread(pull_worker, std::move(tx), endpoint(provider, "pull"), body.dump(), timeout, stall)
      .detach();
  return {std::move(rx), tag};
}

}  // namespace vantor
