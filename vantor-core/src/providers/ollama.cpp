#include "providers/ollama.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <thread>
#include <unordered_map>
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

const std::pair<const char*, const char*> kTags[] = {
    {"llama-3.3-70b-instruct", "llama3.3:70b"},
    {"llama-3.2-11b-vision-instruct", "llama3.2-vision:11b"},
    {"llama-3.2-3b-instruct", "llama3.2:3b"},
    {"llama-3.2-3b", "llama3.2:3b"},
    {"llama-3.2-1b-instruct", "llama3.2:1b"},
    {"llama-3.2-1b", "llama3.2:1b"},
    {"llama-3.1-405b-instruct", "llama3.1:405b"},
    {"llama-3.1-405b", "llama3.1:405b"},
    {"llama-3.1-70b-instruct", "llama3.1:70b"},
    {"llama-3.1-8b-instruct", "llama3.1:8b"},
    {"llama-3.1-8b", "llama3.1:8b"},
    {"meta-llama-3-8b-instruct", "llama3:8b"},
    {"meta-llama-3-8b", "llama3:8b"},
    {"llama-2-7b-hf", "llama2:7b"},
    {"codellama-34b-instruct-hf", "codellama:34b"},
    {"codellama-13b-instruct-hf", "codellama:13b"},
    {"codellama-7b-instruct-hf", "codellama:7b"},
    {"gemma-3-12b-it", "gemma3:12b"},
    {"gemma-2-27b-it", "gemma2:27b"},
    {"gemma-2-9b-it", "gemma2:9b"},
    {"gemma-2-2b-it", "gemma2:2b"},
    {"phi-4", "phi4"},
    {"phi-4-mini-instruct", "phi4-mini"},
    {"phi-3.5-mini-instruct", "phi3.5"},
    {"phi-3-mini-4k-instruct", "phi3"},
    {"phi-3-medium-14b-instruct", "phi3:14b"},
    {"phi-2", "phi"},
    {"orca-2-7b", "orca2:7b"},
    {"orca-2-13b", "orca2:13b"},
    {"mistral-7b-instruct-v0.3", "mistral:7b"},
    {"mistral-7b-instruct-v0.2", "mistral:7b"},
    {"mistral-nemo-instruct-2407", "mistral-nemo"},
    {"mistral-small-24b-instruct-2501", "mistral-small:24b"},
    {"mistral-large-instruct-2407", "mistral-large"},
    {"mixtral-8x7b-instruct-v0.1", "mixtral:8x7b"},
    {"mixtral-8x22b-instruct-v0.1", "mixtral:8x22b"},
    {"qwen2-1.5b-instruct", "qwen2:1.5b"},
    {"qwen2.5-72b-instruct", "qwen2.5:72b"},
    {"qwen2.5-32b-instruct", "qwen2.5:32b"},
    {"qwen2.5-14b-instruct", "qwen2.5:14b"},
    {"qwen2.5-7b-instruct", "qwen2.5:7b"},
    {"qwen2.5-7b", "qwen2.5:7b"},
    {"qwen2.5-3b-instruct", "qwen2.5:3b"},
    {"qwen2.5-1.5b-instruct", "qwen2.5:1.5b"},
    {"qwen2.5-1.5b", "qwen2.5:1.5b"},
    {"qwen2.5-0.5b-instruct", "qwen2.5:0.5b"},
    {"qwen2.5-0.5b", "qwen2.5:0.5b"},
    {"qwen2.5-coder-32b-instruct", "qwen2.5-coder:32b"},
    {"qwen2.5-coder-14b-instruct", "qwen2.5-coder:14b"},
    {"qwen2.5-coder-7b-instruct", "qwen2.5-coder:7b"},
    {"qwen2.5-coder-1.5b-instruct", "qwen2.5-coder:1.5b"},
    {"qwen2.5-coder-0.5b-instruct", "qwen2.5-coder:0.5b"},
    {"qwen2.5-vl-7b-instruct", "qwen2.5vl:7b"},
    {"qwen2.5-vl-3b-instruct", "qwen2.5vl:3b"},
    {"qwen3-235b-a22b", "qwen3:235b"},
    {"qwen3-32b", "qwen3:32b"},
    {"qwen3-30b-a3b", "qwen3:30b-a3b"},
    {"qwen3-30b-a3b-instruct-2507", "qwen3:30b-a3b"},
    {"qwen3-14b", "qwen3:14b"},
    {"qwen3-8b", "qwen3:8b"},
    {"qwen3-4b", "qwen3:4b"},
    {"qwen3-4b-instruct-2507", "qwen3:4b"},
    {"qwen3-1.7b-base", "qwen3:1.7b"},
    {"qwen3-0.6b", "qwen3:0.6b"},
    {"qwen3-coder-30b-a3b-instruct", "qwen3-coder"},
    {"qwen3.5-27b", "qwen3.5"},
    {"qwen3.5-35b-a3b", "qwen3.5:35b"},
    {"qwen3.5-122b-a10b", "qwen3.5:122b"},
    {"qwen3-coder-next", "qwen3-coder-next"},
    {"deepseek-v3", "deepseek-v3"},
    {"deepseek-v3.2", "deepseek-v3"},
    {"deepseek-r1", "deepseek-r1"},
    {"deepseek-r1-0528", "deepseek-r1"},
    {"deepseek-r1-distill-qwen-32b", "deepseek-r1:32b"},
    {"deepseek-r1-distill-qwen-14b", "deepseek-r1:14b"},
    {"deepseek-r1-distill-qwen-7b", "deepseek-r1:7b"},
    {"deepseek-coder-v2-lite-instruct", "deepseek-coder-v2:16b"},
    {"tinyllama-1.1b-chat-v1.0", "tinyllama"},
    {"stablelm-2-1_6b-chat", "stablelm2:1.6b"},
    {"yi-6b-chat", "yi:6b"},
    {"yi-34b-chat", "yi:34b"},
    {"starcoder2-7b", "starcoder2:7b"},
    {"starcoder2-15b", "starcoder2:15b"},
    {"falcon-7b-instruct", "falcon:7b"},
    {"falcon-40b-instruct", "falcon:40b"},
    {"falcon-180b-chat", "falcon:180b"},
    {"falcon3-7b-instruct", "falcon3:7b"},
    {"openchat-3.5-0106", "openchat:7b"},
    {"vicuna-7b-v1.5", "vicuna:7b"},
    {"vicuna-13b-v1.5", "vicuna:13b"},
    {"glm-4-9b-chat", "glm4:9b"},
    {"solar-10.7b-instruct-v1.0", "solar:10.7b"},
    {"zephyr-7b-beta", "zephyr:7b"},
    {"c4ai-command-r-v01", "command-r"},
    {"nous-hermes-2-mixtral-8x7b-dpo", "nous-hermes2-mixtral:8x7b"},
    {"hermes-3-llama-3.1-8b", "hermes3:8b"},
    {"nomic-embed-text-v1.5", "nomic-embed-text"},
    {"bge-large-en-v1.5", "bge-large"},
    {"smollm2-135m-instruct", "smollm2:135m"},
    {"smollm2-135m", "smollm2:135m"},
    {"gemma-3n-e4b-it", "gemma3n:e4b"},
    {"gemma-3n-e2b-it", "gemma3n:e2b"},
    {"phi-4-reasoning", "phi4-reasoning"},
    {"phi-4-mini-reasoning", "phi4-mini-reasoning"},
    {"deepseek-v3.2-speciale", "deepseek-v3"},
    {"lfm2-350m", "lfm2:350m"},
    {"lfm2-700m", "lfm2:700m"},
    {"lfm2-1.2b", "lfm2:1.2b"},
    {"lfm2-2.6b", "lfm2:2.6b"},
    {"lfm2-2.6b-exp", "lfm2:2.6b"},
    {"lfm2-8b-a1b", "lfm2:8b-a1b"},
    {"lfm2-24b-a2b", "lfm2:24b"},
    {"lfm2.5-1.2b-instruct", "lfm2.5:1.2b"},
    {"lfm2.5-1.2b-thinking", "lfm2.5-thinking:1.2b"},
};

std::string last_segment_lower(std::string_view name) {
  auto slash = name.rfind('/');
  return to_lower(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

void pull_worker(TransferSender tx, std::string url, std::string body,
                 std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.json_body = std::move(body);
  req.timeout = timeout;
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

Warned<std::string> ollama_base_url() {
  std::optional<std::string> warning;
  Warned<std::string> url{ollama_base_url_from(get_env("OLLAMA_HOST"), &warning), {}};
  if (warning) url.warnings.push_back(std::move(*warning));
  return url;
}

bool OllamaPullDecoder::feed(std::string_view chunk, const Sink& emit) {
  if (ended_) return false;
  pending_.append(chunk);
  std::size_t start = 0;
  for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (!decode_line(std::string_view(pending_).substr(start, nl - start), emit)) {
      pending_.clear();
      return false;
    }
  }
  pending_.erase(0, start);
  return true;
}

void OllamaPullDecoder::finish(bool body_complete, const Sink& emit) {
  if (ended_) return;
  if (body_complete && !pending_.empty() && !decode_line(pending_, emit)) return;
  pending_.clear();
  ended_ = true;
  emit(TransferError{"Pull ended without success (model may not exist in Ollama registry)"});
}

// Handles one line; false once the pull has reached its end.
bool OllamaPullDecoder::decode_line(std::string_view line, const Sink& emit) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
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
  if (auto err = str("error")) {
    ended_ = true;
    emit(TransferError{*err});
    return false;
  }
  TransferProgress p{str("status").value_or(""), std::nullopt};
  auto total = num("total"), completed = num("completed");
  // A server may count past its own total; a share never exceeds the whole.
  if (total && completed && *total != 0)
    p.percent =
        std::min(100.0, static_cast<double>(*completed) / static_cast<double>(*total) * 100.0);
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
  for (const auto& m : *models) {
    if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) return std::nullopt;
  }
  for (const auto& m : *models) {
    listing.tags.push_back(m["name"].get<std::string>());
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

OllamaListing list_ollama_models_quickly(const OllamaProvider& provider,
                                         std::chrono::milliseconds limit) {
  auto body = loopback_http_get(endpoint(provider, "tags"), limit);
  if (!body) return {};
  auto listing = parse_ollama_tags(*body);
  if (!listing) return {{}, true, 0};
  return *listing;
}

std::optional<std::string> ollama_tag_for(std::string_view catalog_name) {
  // The interface asks this for every catalog model: look names up in an
  // index built once instead of walking the table. The first row of a name
  // wins, as in the walk.
  static const std::unordered_map<std::string_view, std::string_view> index = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& [name, tag] : kTags) m.emplace(name, tag);
    return m;
  }();
  auto it = index.find(last_segment_lower(catalog_name));
  if (it == index.end()) return std::nullopt;
  return std::string(it->second);
}

std::vector<std::string_view> ollama_tag_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : kTags) names.push_back(entry.first);
  return names;
}

bool has_ollama_tag(std::string_view catalog_name) {
  return ollama_tag_for(catalog_name).has_value();
}

bool is_installed_in_ollama(std::string_view catalog_name, const NameSet& installed) {
  auto tag = ollama_tag_for(catalog_name);
  if (!tag) return false;
  if (installed.count(*tag)) return true;
  if (!contains(*tag, ":")) return false;
  std::string prefix = *tag + "-";
  for (const auto& name : installed)
    if (name.starts_with(prefix)) return true;
  return false;
}

TransferHandle start_ollama_pull(const OllamaProvider& provider, const std::string& tag,
                                 std::chrono::milliseconds timeout) {
  auto [tx, rx] = make_transfer_channel();
  nlohmann::json body = {{"model", tag}, {"stream", true}};
  std::thread(pull_worker, std::move(tx), endpoint(provider, "pull"), body.dump(), timeout)
      .detach();
  return {std::move(rx), tag};
}

}  // namespace vantor
