/*
 * Finds the header of a model installed in Ollama, first from Ollama's files on disk and then from
 * its server. A model name is split into host, namespace, model and tag, which form the path of a
 * manifest; the manifest gives the digest that names the GGUF blob. When the blob cannot be found
 * or read, the server's /api/show answer is turned into the same GgufModel, so callers need not
 * know which way was taken. Listing the installed names is a separate walk over the manifest
 * folders.
 */
#include "gguf/ollama_model.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "gguf/ggml_types.hpp"
#include "providers/http_client.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelMediaType = "application/vnd.ollama.image.model";
constexpr std::string_view kDefaultHost = "registry.ollama.ai";
constexpr std::string_view kDefaultNamespace = "library";
// Manifests looked at when listing, at most: a bound on a folder nobody tidies.
constexpr std::size_t kMaxManifests = 100000;

// The accepted parts become folder and file names in ollama_model_blob, so slashes and a leading
// dot are refused. A colon is allowed only in a host, where it precedes a port.
bool name_part(std::string_view s, bool host) {
  if (s.empty() || s == "." || s == ".." || s.front() == '.' || s.front() == '-') return false;
  return std::all_of(s.begin(), s.end(), [host](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || (host && c == ':');
  });
}

// The digest becomes part of a file name, so its form is fixed: "sha256:" and 64 lowercase hex
// digits. Uppercase digits are refused.
bool sha256_digest(std::string_view d) {
  if (!d.starts_with("sha256:") || d.size() != 7 + 64) return false;
  return std::all_of(d.begin() + 7, d.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string show_url(const OllamaProvider& server) {
  // Works on a copy, so that a base ending in slashes does not give "//api/show".
  std::string base = server.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/show";
}

// One model_info value as a metadata entry; false for values with no GGUF form (null).
bool entry_from_json(const std::string& key, const nlohmann::json& v, GgufEntry& e) {
  e.key = key;
  // Appends one number or boolean to ints or floats and reports its type; anything else returns
  // false and appends nothing. Used for single values and for array elements.
  auto scalar = [](const nlohmann::json& x, GgufValueType& type, std::vector<std::int64_t>& ints,
                   std::vector<double>& floats) {
    // The order of the tests matters: is_number_integer is also true for unsigned values, so the
    // unsigned case must come first.
    if (x.is_boolean()) {
      type = GgufValueType::Bool;
      ints.push_back(x.get<bool>() ? 1 : 0);
    } else if (x.is_number_unsigned()) {
      type = GgufValueType::U64;
      auto u = x.get<std::uint64_t>();
      // Values are kept as signed 64-bit numbers, so one above INT64_MAX is held at INT64_MAX
      // instead of turning negative.
      ints.push_back(u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                               : static_cast<std::int64_t>(u));
    } else if (x.is_number_integer()) {
      type = GgufValueType::I64;
      ints.push_back(x.get<std::int64_t>());
    } else if (x.is_number_float()) {
      type = GgufValueType::F64;
      floats.push_back(x.get<double>());
    } else {
      return false;
    }
    return true;
  };
  if (v.is_string()) {
    e.type = GgufValueType::String;
    const auto& s = v.get_ref<const std::string&>();
    // The length is recorded even when the text is too long to keep, so a reader can still tell
    // how long it was.
    e.count = s.size();
    e.kept = s.size() <= kGgufKeptString;
    if (e.kept) e.text = s;
    return true;
  }
  if (!v.is_array()) {
    e.kept = true;
    // A null or an object returns false here, and parse_ollama_show then leaves the entry out.
    return scalar(v, e.type, e.ints, e.floats);
  }
  e.type = GgufValueType::Array;
  e.count = v.size();
  if (v.empty()) {
    e.kept = true;
    return true;
  }
  const auto& first = v.front();
  // I64 stands for "perhaps numbers" at this point; the loop below replaces it with the type it
  // finds.
  e.element_type = first.is_string()  ? GgufValueType::String
                   : first.is_array() ? GgufValueType::Array
                                      : GgufValueType::I64;
  // Arrays of strings, nested arrays and arrays above the limit return with their count only, and
  // kept stays unset.
  if (e.element_type != GgufValueType::I64 || v.size() > kGgufKeptArray) return true;
  for (const auto& x : v) {
    GgufValueType t = GgufValueType::I64;
    if (!scalar(x, t, e.ints, e.floats)) {
      e.ints.clear();
      e.floats.clear();
      return true;  // mixed: counted, not kept
    }
    // The last element decides: [1, -1] ends as I64, since -1 is not unsigned, and [-1, 1] ends as
    // U64.
    e.element_type = t;
  }
  // An array is either all integers or all floats once kept.
  if (!e.ints.empty() && !e.floats.empty()) {
    e.ints.clear();
    e.floats.clear();
    return true;
  }
  e.kept = true;
  return true;
}

}  // namespace

// A name has one to three pieces separated by slashes, read from the right: model, namespace,
// host. Pieces not given keep the initial values of OllamaModelName.
Result<OllamaModelName> parse_ollama_model_name(std::string_view name) {
  auto bad = [&] {
    return make_error(fmt::format("'{}' is not an Ollama model name", name), ErrorKind::Invalid);
  };
  OllamaModelName out;
  std::string_view path = name;
  const auto slash = name.rfind('/');
  const auto colon = name.rfind(':');
  // Only a colon after the last slash starts a tag. In "reg:5000/ns/m" the colon at 3 comes before
  // the slash at 11 and belongs to the host; in "reg:5000/ns/m:8b" the last colon, at 13, gives
  // the tag "8b".
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    out.tag = std::string(name.substr(colon + 1));
    path = name.substr(0, colon);
    if (!name_part(out.tag, false)) return bad();
  }
  auto parts = split(path, '/');
  if (parts.size() > 3) return bad();
  // Only the first of three pieces is a host, so "a:1/b" is refused.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!name_part(parts[i], parts.size() == 3 && i == 0)) return bad();
  out.model = std::string(parts.back());
  if (parts.size() >= 2) out.ns = std::string(parts[parts.size() - 2]);
  if (parts.size() == 3) out.host = std::string(parts[0]);
  return out;
}

// A blank OLLAMA_MODELS counts as unset. Without HOME either, the result is relative to the
// working directory.
std::string ollama_models_dir(Host& host) {
  if (auto dir = host.get_env("OLLAMA_MODELS"); dir && !trim(*dir).empty()) return *dir;
  if (auto home = host.get_env("HOME")) return (fs::path(*home) / ".ollama" / "models").string();
  return ".ollama/models";
}

// Walks the four folder levels: registry, namespace, model, tag. Nothing is returned when the
// manifests folder itself cannot be listed, which differs from an empty list of names; deeper
// folders that cannot be listed are passed over.
std::optional<std::vector<std::string>> ollama_manifest_names(Host& host,
                                                              const std::string& models_dir) {
  const fs::path root = fs::path(models_dir) / "manifests";
  auto hosts = host.list_dir(root.string());
  if (!hosts) return std::nullopt;
  std::vector<std::string> names;
  // Shared by all four levels, so folders count towards the bound as well as tags.
  std::size_t seen = 0;
  // The names of a folder (none when it cannot be listed), sorted, within the bound.
  auto within_bound = [&](std::vector<std::string> listed) {
    if (seen >= kMaxManifests) return std::vector<std::string>{};
    // With 99990 names seen, a folder of 30 adds 10, and later folders add none. As seen never
    // passes the bound, the subtraction cannot wrap.
    if (listed.size() > kMaxManifests - seen) listed.resize(kMaxManifests - seen);
    seen += listed.size();
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  auto children = [&](const fs::path& dir) {
    return within_bound(host.list_dir(dir.string()).value_or(std::vector<std::string>{}));
  };
  for (const auto& registry : within_bound(std::move(*hosts)))
    for (const auto& ns : children(root / registry))
      for (const auto& model : children(root / registry / ns))
        for (const auto& tag : children(root / registry / ns / model)) {
          // Leaves out what a short name implies: library/llama3.1/8b in the default registry
          // becomes "llama3.1:8b", and another namespace there gives "ns/model:tag". For any other
          // registry both pieces stay, even when the namespace is "library".
          std::string prefix;
          if (registry != kDefaultHost)
            prefix = registry + "/" + ns + "/";
          else if (ns != kDefaultNamespace)
            prefix = ns + "/";
          names.push_back(prefix + model + ":" + tag);
        }
  return names;
}

// Only the path is worked out here; whether the blob exists shows when it is opened.
Result<std::string> ollama_model_blob(Host& host, const std::string& models_dir,
                                      const OllamaModelName& name) {
  const fs::path manifest =
      fs::path(models_dir) / "manifests" / name.host / name.ns / name.model / name.tag;
  auto text = host.read_file(manifest.string());
  if (!text)
    return make_error(fmt::format("no readable manifest {}", manifest.string()),
                      ErrorKind::NotFound);
  // With exceptions turned off, malformed JSON gives a discarded value, which has to be tested
  // before any use.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("layers") || !j["layers"].is_array())
    return make_error(fmt::format("manifest {} is not an Ollama manifest", manifest.string()));
  // The first layer with the model media type decides. Other layers are skipped, but a bad digest
  // on that one is an error and the search does not go on.
  for (const auto& layer : j["layers"]) {
    if (!layer.is_object()) continue;
    auto media = layer.find("mediaType");
    if (media == layer.end() || !media->is_string() || *media != kModelMediaType) continue;
    auto found = layer.find("digest");
    // A missing digest, or one that is not a string, becomes empty text and fails the check below.
    const std::string digest =
        found != layer.end() && found->is_string() ? found->get<std::string>() : "";
    if (!sha256_digest(digest))
      return make_error(fmt::format("manifest {} has a malformed digest", manifest.string()));
    // The blob's file name has "sha256-" where the digest has "sha256:", so the first 7 characters
    // are replaced.
    return (fs::path(models_dir) / "blobs" / ("sha256-" + digest.substr(7))).string();
  }
  return make_error(fmt::format("manifest {} lists no model file", manifest.string()));
}

// Builds a model from model_info and the tensor list. An unusable metadata entry is left out,
// while an unusable tensor fails the whole answer, because a skipped tensor would make the weights
// add up too low.
Result<GgufModel> parse_ollama_show(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return make_error("Ollama /api/show: the answer is not a JSON object");
  auto info = j.find("model_info");
  if (info == j.end() || !info->is_object())
    return make_error("Ollama /api/show: the answer has no model_info");
  auto tensors = j.find("tensors");
  if (tensors == j.end() || !tensors->is_array() || tensors->empty())
    return make_error("Ollama /api/show: the answer lists no tensors (an older Ollama?)");
  // Checked before anything is built, with the limits that hold for a GGUF header.
  if (info->size() > kGgufMaxKeys || tensors->size() > kGgufMaxTensors)
    return make_error("Ollama /api/show: more entries than a GGUF header is read for");

  GgufModel model;
  for (const auto& [key, value] : info->items()) {
    GgufEntry e;
    if (key.size() > kGgufMaxName || !entry_from_json(key, value, e)) continue;
    model.metadata.push_back(std::move(e));
  }
  model.finish_index();

  std::unordered_set<std::string> names;
  for (const auto& t : *tensors) {
    if (!t.is_object()) return make_error("Ollama /api/show: a tensor entry is not an object");
    auto name = t.find("name");
    auto type = t.find("type");
    auto shape = t.find("shape");
    if (name == t.end() || !name->is_string() || type == t.end() || !type->is_string() ||
        shape == t.end() || !shape->is_array())
      return make_error("Ollama /api/show: a tensor lacks its name, type or shape");
    const auto& n = name->get_ref<const std::string&>();
    if (n.size() > kGgufMaxName || !names.insert(n).second)
      return make_error("Ollama /api/show: a tensor name is too long or repeated");
    const GgmlType* gt = ggml_type_named(type->get_ref<const std::string&>());
    // The type is free text from the answer, so control characters are replaced before it goes
    // into a message.
    if (!gt)
      return make_error(fmt::format("Ollama /api/show: tensor '{}' has unknown type '{}'", n,
                                    replace_control_chars(type->get_ref<const std::string&>())));
    std::vector<std::uint64_t> dims;
    for (const auto& d : *shape) {
      // Negative and fractional sizes are not unsigned and are refused. The size test runs before
      // the push, so four dimensions pass and a fifth does not.
      if (!d.is_number_unsigned() || dims.size() == 4)
        return make_error(fmt::format("Ollama /api/show: tensor '{}' has a malformed shape", n));
      dims.push_back(d.get<std::uint64_t>());
    }
    // The offset is given as 0, since none is taken from the answer.
    auto tensor = make_gguf_tensor(n, dims, gt->id, 0);
    if (!tensor) return make_error("Ollama /api/show: " + tensor.message());
    model.tensors.push_back(std::move(*tensor));
  }
  return model;
}

Result<ModelRead> read_ollama_model(Host& host, std::string_view name,
                                    const std::string& models_dir, const OllamaProvider& server) {
  // A malformed name ends here, before any file or the server is touched.
  auto parsed = parse_ollama_model_name(name);
  if (!parsed) return parsed.error();
  // Kept until the server has been tried, so that the message can give both reasons when neither
  // way works.
  std::string local_error;
  // Any local failure, from a missing manifest to an unreadable blob, leads on to the server.
  if (auto blob = ollama_model_blob(host, models_dir, *parsed)) {
    auto read = read_gguf_file(host, *blob);
    if (read) return read;
    local_error = read.message();
  } else {
    local_error = blob.message();
  }

  HttpRequest req;
  req.method = "POST";
  req.url = show_url(server);
  // Sends the name as the caller wrote it, not the pieces parsed from it.
  req.json_body = nlohmann::json{{"model", std::string(name)}, {"verbose", true}}.dump();
  req.timeout = std::chrono::seconds(10);
  HttpResult res = http_fetch(req, kGgufMaxHeaderBytes);
  if (!res.ok)
    return make_error(
        fmt::format("ollama:{}: {}; Ollama at {}: {}", name, local_error, req.url, res.error));
  // Once the server has answered, only the fault in its answer is reported and the local reason is
  // dropped.
  auto model = parse_ollama_show(res.body);
  if (!model) return make_error(fmt::format("ollama:{}: {}", name, model.message()));
  ModelRead read;
  read.model = std::move(*model);
  // The address stands in for a file path, and bytes_read counts the JSON body, not a GGUF header.
  read.files = {req.url};
  read.requests = 1;
  read.bytes_read = res.body.size();
  return read;
}

}  // namespace vantor
