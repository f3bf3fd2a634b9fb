#pragma once
// Client of a local Ollama server: which models it has installed, whether a
// catalog model is among them, and pulls with streamed progress.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "models/catalog.hpp"
#include "providers/http_client.hpp"
#include "providers/transfer.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

struct OllamaProvider {
  std::string base_url;  // "http://host:port", no path
};

using NameSet = std::unordered_set<std::string>;

// The base URL from OLLAMA_HOST (or the default), with a warning for a bad value.
Warned<std::string> ollama_base_url(Host& host);

// The same rule on a given value, for tests; the warning (if any) goes to `warning`.
std::string ollama_base_url_from(const std::optional<std::string>& value,
                                 std::optional<std::string>* warning);

struct OllamaListing {
  NameSet installed;  // lower-cased, each with and without its ":tag"
  bool answered = false;
  std::size_t count = 0;
  std::vector<std::string> tags;  // "name:tag" as the server wrote them
};

// The installed models (0.8 s limit): empty and unanswered when the server is unreachable.
OllamaListing list_ollama_models(const OllamaProvider& provider);

// The same with a 5 s limit, for an explicit refresh.
OllamaListing refresh_ollama_models(const OllamaProvider& provider);

// The same within `limit` without libcurl, for shell completion: only a
// server at an "http://" address given as an IP address or "localhost".
OllamaListing list_ollama_models_quickly(const OllamaProvider& provider,
                                         std::chrono::milliseconds limit);

// The installed-name set from a tags response body; nothing when it does not decode.
std::optional<OllamaListing> parse_ollama_tags(std::string_view body);

// A progress line of Ollama's is a few hundred bytes; a longer one ends the pull.
inline constexpr std::size_t kOllamaPullMaxLine = std::size_t{64} << 10;

// Turns the pull response, a stream of JSON lines, into transfer events. Fed
// the body in pieces as they arrive; a line may span pieces. Used by the pull
// worker, and by tests and fuzzing without a server.
class OllamaPullDecoder {
 public:
  using Sink = std::function<void(TransferEvent)>;

  // Decodes every complete line in `chunk` (keeping a partial last line for
  // the next call) and hands its events to `emit`. False once the pull has
  // ended with Done or Error: the rest of the stream means nothing.
  bool feed(std::string_view chunk, const Sink& emit);

  // The stream is over: decodes a last line without a line end when the body
  // arrived whole, then reports the fixed error if nothing ended the pull.
  void finish(bool body_complete, const Sink& emit);

  bool ended() const { return ended_; }
  // Bytes of a line not yet complete (for tests: what the decoder holds).
  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  bool decode_line(std::string_view line, const Sink& emit);
  bool line_too_long(const Sink& emit);

  std::string pending_;
  bool ended_ = false;
};

// True when the installed-name set holds the model's Ollama tag (a fact of the
// catalog), or a build of it
// ("llama3.2:3b" also matches an installed "llama3.2:3b-instruct-q8_0").
bool is_installed_in_ollama(const CatalogModel& model, const NameSet& installed);

// Starts pulling `tag` on a new thread; the handle's label is the tag. The
// pull fails when the server sends nothing for `stall`.
TransferHandle start_ollama_pull(const OllamaProvider& provider, const std::string& tag,
                                 std::chrono::milliseconds timeout = std::chrono::hours(1),
                                 std::chrono::milliseconds stall = kStallTimeout);

}  // namespace vantor
