/*
 * Checks how Ollama model names, manifests, blobs and server answers turn into a GGUF model.
 * OllamaFolder builds a models folder in a memory host, and show_answer turns the same synthetic
 * GGUF writer into the JSON a server would send, so the file route and the server route can be
 * compared on one model. The tests cover the read from the blob, the fallback to a loopback HTTP
 * server, the error texts of both routes, and the name parser with its defaults.
 */
#include "gguf/ollama_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "fake_http_server.hpp"
#include "gguf/model_shape.hpp"
#include "gguf_shapes.hpp"
#include "memory_host.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using testkit::FakeHttpServer;
using testkit::FakeRequest;
using testkit::FakeResponse;

// Digest of the template layer. No blob is stored under it, so a reader that took the wrong layer
// would find no file.
const std::string kDigest(64, 'a');

// A models folder laid out as Ollama lays it out: one manifest per installed
// name, naming its layers by digest, and the blobs beside.
struct OllamaFolder {
  testkit::MemoryHost host;
  std::string dir = "/home/u/.ollama/models";
  // `host_ns_model` is the manifest path below manifests/, with host and namespace spelled out. A
  // null `model` writes the manifest alone: the name is then listed, but no blob stands behind its
  // digest.
  void install(const std::string& host_ns_model, const std::string& tag, const std::string& digest,
               const testkit::GgufWriter* model) {
    fs::path manifest = fs::path(dir) / "manifests" / host_ns_model / tag;
    // The template layer comes before the model layer, so the reader has to choose by media type
    // and not by position.
    nlohmann::json m = {
        {"schemaVersion", 2},
        {"config",
         {{"mediaType", "application/vnd.docker.container.image.v1+json"},
          {"digest", "sha256:" + std::string(64, 'c')}}},
        {"layers",
         {{{"mediaType", "application/vnd.ollama.image.template"}, {"digest", "sha256:" + kDigest}},
          {{"mediaType", "application/vnd.ollama.image.model"},
           {"digest", "sha256:" + digest},
           {"size", 1}}}}};
    host.add_file(manifest.string(), m.dump());
    if (model)
      host.add_sparse_file((fs::path(dir) / "blobs" / ("sha256-" + digest)).string(),
                           model->written(), model->file_size());
  }
};

// These names carry no mix suffix: the tensor type is "Q4_K", while the whole model is called
// "Q4_K_M". An id outside the three becomes "?".
const char* type_name(std::uint32_t id) {
  switch (id) {
    case 0:
      return "F32";
    case 12:
      return "Q4_K";
    case 14:
      return "Q6_K";
  }
  return "?";
}

// The /api/show answer a server holding this model gives: its metadata as
// model_info and its tensors by name, type and shape.
std::string show_answer(const testkit::ShapeSpec& s, testkit::GgufWriter& w) {
  // Shape keys carry the architecture as prefix: with "llama" the block count is stored under
  // "llama.block_count".
  const std::string p = s.arch + ".";
  // Two values disagree with the model on purpose of the checks below: the parameter count is 1
  // and the token list has two entries, yet the server test expects the file's parameter count and
  // a vocabulary of 128256. Neither figure can therefore be copied from here.
  nlohmann::json info = {{"general.architecture", s.arch},
                         {"general.file_type", s.file_type},
                         {"general.parameter_count", 1},
                         {p + "block_count", s.layers},
                         {p + "context_length", s.context},
                         {p + "embedding_length", s.embd},
                         {p + "feed_forward_length", s.ff},
                         {p + "attention.head_count", s.heads},
                         {p + "attention.head_count_kv", s.kv_heads},
                         {p + "rope.freq_base", 500000.0},
                         {"tokenizer.ggml.tokens", {"a", "b"}},
                         {"tokenizer.ggml.merges", nullptr}};
  nlohmann::json tensors = nlohmann::json::array();
  for (const auto& t : w.tensors())
    tensors.push_back({{"name", t.name}, {"type", type_name(t.type.id)}, {"shape", t.dims}});
  return nlohmann::json{{"model_info", info}, {"tensors", tensors}, {"license", "x"}}.dump();
}

TEST(OllamaModel, ReadsTheBlobTheManifestNames) {
  OllamaFolder ollama;
  auto w = testkit::shape_writer(testkit::llama31_8b());
  const std::string digest(64, 'b');
  // Only this install stores a blob; the other two names exist just to be listed.
  ollama.install("registry.ollama.ai/library/llama3.1", "8b-instruct-q4_K_M", digest, &w);
  ollama.install("registry.ollama.ai/someone/tiny", "latest", digest, nullptr);
  ollama.install("hf.co/org/repo-GGUF", "Q4_K_M", digest, nullptr);

  // The default host and the library namespace are dropped from listed names, while another host
  // or namespace stays. The comparison also fixes the order.
  EXPECT_EQ(ollama_manifest_names(ollama.host, ollama.dir),
            (std::vector<std::string>{"hf.co/org/repo-GGUF:Q4_K_M", "llama3.1:8b-instruct-q4_K_M",
                                      "someone/tiny:latest"}));
  // A folder that cannot be read gives no list at all, which differs from an empty one.
  EXPECT_FALSE(ollama_manifest_names(ollama.host, ollama.dir + "/nothing"));

  // No server is expected at this address, so the read has to succeed from the blob alone; the
  // zero request count below confirms it.
  OllamaProvider nobody{"http://127.0.0.1:9"};
  auto read = read_ollama_model(ollama.host, "llama3.1:8b-instruct-q4_K_M", ollama.dir, nobody);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->files, std::vector<std::string>{ollama.dir + "/blobs/sha256-" + digest});
  EXPECT_EQ(read->requests, 0u);
  auto shape = model_shape(read->model);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->parameters, 8030261312u);
}

TEST(OllamaModel, AsksTheServerWhenTheFilesAreNotThere) {
  const auto spec = testkit::llama31_8b();
  auto w = testkit::shape_writer(spec);
  const std::string answer = show_answer(spec, w);
  // Any other method or path gets a 404, so the read succeeds only through POST /api/show.
  FakeHttpServer server([&](const FakeRequest& r) {
    if (r.method == "POST" && r.target == "/api/show") return FakeResponse::json(200, answer);
    return FakeResponse::json(404, "{}");
  });
  testkit::MemoryHost empty;
  // The server address ends in a slash here, and the expected source below has a single slash
  // before "api", so joining the two must not double it.
  auto read =
      read_ollama_model(empty, "llama3.1:8b", "/home/u/.ollama/models", {server.url() + "/"});
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->requests, 1u);
  EXPECT_EQ(read->files, std::vector<std::string>{server.url() + "/api/show"});
  auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["model"], "llama3.1:8b");
  EXPECT_EQ(body["verbose"], true);

  // The same figures as from the file itself.
  auto bytes = w.header();
  auto from_file = model_shape(*parse_gguf(bytes));
  auto from_server = model_shape(read->model);
  ASSERT_TRUE(from_file && from_server) << from_server.message();
  EXPECT_EQ(from_server->parameters, from_file->parameters);
  EXPECT_EQ(from_server->weights_bytes, from_file->weights_bytes);
  EXPECT_EQ(from_server->kv_heads, from_file->kv_heads);
  // The tensors only say "Q4_K", so the "_M" has to come from the answer's metadata.
  EXPECT_EQ(from_server->quantization, "Q4_K_M");
  EXPECT_EQ(from_server->vocab_size, 128256u);
}

TEST(OllamaModel, FailuresSayWhatWasTried) {
  OllamaFolder ollama;
  // The digest would climb out of the blobs folder if it were pasted into a path. The bare name
  // "bad" resolves to this manifest through the defaults library and latest.
  ollama.install("registry.ollama.ai/library/bad", "latest", "../../../etc/passwd", nullptr);
  OllamaProvider nobody{"http://127.0.0.1:9"};
  // One case for each stage that can stop the file route: no manifest, a manifest with an unusable
  // digest, and a name refused by the parser.
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"missing:7b", "no readable manifest"},
      {"bad", "malformed digest"},
      {"../escape", "is not an Ollama model name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_ollama_model(ollama.host, c.name, ollama.dir, nobody);
    ASSERT_FALSE(read);
    EXPECT_NE(read.message().find(c.message), std::string::npos) << read.message();
  }
  // When both routes fail, the message names the server address as well as the file problem.
  auto read = read_ollama_model(ollama.host, "missing:7b", ollama.dir, nobody);
  EXPECT_NE(read.message().find("Ollama at http://127.0.0.1:9/api/show"), std::string::npos);

  // Each answer gets one step further than the one before: not an object, no metadata, no tensors,
  // an unknown type, and a shape of 100 values where the type packs 256 to a block.
  const struct {
    const char* body;
    const char* message;
  } answers[] = {
      {"[]", "not a JSON object"},
      {R"({"tensors": []})", "no model_info"},
      {R"({"model_info": {}})", "lists no tensors"},
      {R"({"model_info": {}, "tensors": [{"name": "t", "type": "Q9_X", "shape": [1]}]})",
       "unknown type 'Q9_X'"},
      {R"({"model_info": {}, "tensors": [{"name": "t", "type": "Q4_K", "shape": [100]}]})",
       "not whole 256-value blocks"},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.body);
    auto model = parse_ollama_show(a.body);
    ASSERT_FALSE(model);
    EXPECT_NE(model.message().find(a.message), std::string::npos) << model.message();
  }
}

// Parts are filled from the right: one part is the model, two are namespace and model, three add
// the host. The tag defaults on its own, whatever the number of parts.
TEST(OllamaModel, NamesAndTheirDefaults) {
  const struct {
    const char* text;
    const char* host;
    const char* ns;
    const char* model;
    const char* tag;
  } good[] = {
      {"llama3.1:8b", "registry.ollama.ai", "library", "llama3.1", "8b"},
      {"phi4", "registry.ollama.ai", "library", "phi4", "latest"},
      {"someone/tiny", "registry.ollama.ai", "someone", "tiny", "latest"},
      {"hf.co/org/repo-GGUF:Q4_K_M", "hf.co", "org", "repo-GGUF", "Q4_K_M"},
  };
  for (const auto& g : good) {
    auto n = parse_ollama_model_name(g.text);
    ASSERT_TRUE(n) << g.text;
    EXPECT_EQ(n->host, g.host);
    EXPECT_EQ(n->ns, g.ns);
    EXPECT_EQ(n->model, g.model);
    EXPECT_EQ(n->tag, g.tag);
  }
  // These cover empty text, an empty tag, an empty model, too many parts, ".." as namespace, a
  // blank, an empty namespace, and a tag with a path in it. Name parts become folder names in the
  // manifest path, so ".." must not pass.
  for (const char* bad : {"", "m:", ":tag", "a/b/c/d", "../x", "x y", "a//b", "m:../t"})
    EXPECT_FALSE(parse_ollama_model_name(bad)) << bad;
}

}  // namespace
}  // namespace vantor
