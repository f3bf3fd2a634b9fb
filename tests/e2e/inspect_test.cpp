// inspect on the built binary: local files, the fake hub, an Ollama models
// folder and a stand-in Ollama server; and info's figures for an installed
// model. The GPU comes from --memory and no vendor program is on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "fake_http_server.hpp"
#include "gguf_shapes.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::run_vantor;
using vantor::testkit::FakeHttpServer;
using vantor::testkit::FakeRequest;
using vantor::testkit::FakeResponse;
using Args = std::vector<std::string>;

// gtest builds a new fixture for each test, so each one starts with its own folders and its own
// copy of the Llama file, and what a test adds to opts.env does not reach the next.
class Inspect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty folder replaces the whole search path, so a GPU tool installed on the test machine
    // cannot change the figures.
    opts.env["PATH"] = empty.path;
    llama = dir.path + "/Llama-3.1-8B-Instruct-Q4_K_M.gguf";
    vantor::testkit::shape_writer(vantor::testkit::llama31_8b()).write(llama);
  }

  // The checks here are non-fatal. Output that is not JSON records a failure with its first 300
  // characters and gives a null document, whose fields then read as null in the caller instead of
  // parse() throwing. Any text on stderr fails as well, even with exit status 0.
  nlohmann::json document(const Args& args) {
    auto r = run_vantor(args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!nlohmann::json::accept(r.out)) {
      ADD_FAILURE() << r.out.substr(0, 300);
      return {};
    }
    return nlohmann::json::parse(r.out);
  }

  e2e::TempDir empty;
  e2e::TempDir dir;
  e2e::RunOptions opts;
  std::string llama;
};

// Llama 3.1 8B: the figures worked out by hand in memory_figures_test.cpp.
TEST_F(Inspect, LocalFileJsonAndReport) {
  auto doc = document({"--memory", "24G", "inspect", llama, "--json"});
  EXPECT_EQ(doc["architecture"], "llama");
  EXPECT_EQ(doc["parameters"], 8030261312u);
  EXPECT_EQ(doc["weights_bytes"], 5172420864u);
  EXPECT_EQ(doc["layers"], 32);
  EXPECT_EQ(doc["kv_heads"], 8);
  EXPECT_EQ(doc["key_length"], 128);
  EXPECT_EQ(doc["value_length"], 128);
  EXPECT_EQ(doc["context_trained"], 131072);
  // One token takes 32 layers x 8 heads x (128 + 128) = 65536 values. At two bytes each that is
  // 131072 for f16. The quantized types pack 32 values into a block of 34 bytes (q8_0) or 18 bytes
  // (q4_0), so 2048 blocks make 69632 and 36864.
  EXPECT_EQ(doc["kv_bytes_per_token"],
            (nlohmann::json{{"f16", 131072}, {"q8_0", 69632}, {"q4_0", 36864}}));
  EXPECT_EQ(doc["context"], 131072);
  // Weights 5172420864 plus 131072 tokens x 131072 bytes of f16 cache come to 22352290048; the
  // other 480772096 bytes are the compute buffer. The sum is below 24 GiB (25769803776), which is
  // why the full trained context and all 32 layers fit below.
  EXPECT_EQ(doc["memory_bytes"], 22833062144u);
  EXPECT_EQ(doc["max_context_gpu"], 131072);
  EXPECT_EQ(doc["gpu_layers"], 32);
  EXPECT_TRUE(doc["max_context_memory"].is_number_unsigned());
  EXPECT_EQ(doc["files"], nlohmann::json::array({llama}));
  EXPECT_EQ(doc["requests"], 0);

  // A context and cache type of one's own; the global cap limits the default.
  doc = document(
      {"--memory", "24G", "inspect", llama, "--context", "8192", "--cache-type", "q8_0", "--json"});
  EXPECT_EQ(doc["context"], 8192);
  EXPECT_EQ(doc["cache_type"], "q8_0");
  // Cache, 32 layers of rotation matrices (128 x 128 and 64 x 64 f32), compute buffer.
  EXPECT_EQ(doc["memory_bytes"], 5172420864u + 8192u * 69632u + 2621440u + 354942976u);
  // Without --context the default is the trained 131072, so 4096 can only come from the cap. It is
  // a global option and stands before the command.
  EXPECT_EQ(document({"--max-context", "4096", "inspect", llama, "--json"})["context"], 4096);

  auto r = run_vantor({"--memory", "24G", "inspect", llama}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // The report's labels are Chinese: quantization, parameters, and a last line saying that all 32
  // layers fit on the GPU. A leading or trailing newline in a pattern ties it to the start or end
  // of a line.
  for (const char* line :
       {"\n=== Llama 3.1 8B Instruct ===\n", "量化: Q4_K_M\n", "参数: 8.03B (8030261312)\n",
        "  f16: 128.0 KB   q8_0: 68.0 KB   q4_0: 36.0 KB\n", "全部 32 层可放入 GPU"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(Inspect, FailuresAreOneLineAndUsageErrorsTwo) {
  const std::string text_file = dir.path + "/notes.gguf";
  std::ofstream(text_file) << "hello";
  struct Case {
    Args args;
    int status;
    std::string err;  // start of stderr
  };
  // Status 1 is for input that cannot be read or found, status 2 for a command line that is wrong
  // in itself. notes.gguf has the right extension but holds "hello", so it is refused for its
  // content.
  for (const auto& c : {
           Case{
               {"inspect", "/nonexistent/x.gguf"}, 1, "Error: /nonexistent/x.gguf: no such file\n"},
           Case{{"inspect", text_file}, 1, "Error: " + text_file + ": not a GGUF file"},
           Case{{"inspect", "model.gguf"}, 1, "Error: 'model.gguf' is not a file here"},
           Case{{"inspect", dir.path}, 1, "Error: " + dir.path + ": not a regular file\n"},
           Case{{"inspect", "ollama:"}, 1, "Error: the Ollama source needs a model name"},
           Case{{"inspect", llama, "--cache-type", "q5_1"},
                2,
                "error: --cache-type: invalid value 'q5_1'"},
           Case{{"inspect"}, 2, "error: "},
           Case{{"inspect", llama, "--context", "-1"}, 2, "error: --context: invalid value '-1'"},
       }) {
    auto r = run_vantor(c.args, opts);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // A failure at run time is exactly one line on stderr with nothing on stdout; usage errors are
    // checked only for how they start.
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(Inspect, HubFileAndRepository) {
  auto w = vantor::testkit::shape_writer(vantor::testkit::qwen25_7b());
  const std::string header = w.header();
  // The full file size is only declared, in the listing and in Content-Range; the tensor data is
  // never built. The handler captures header and size by reference, so both must be declared
  // before the server.
  const std::uint64_t size = header.size() + w.data_bytes();
  FakeHttpServer hub([&](const FakeRequest& r) {
    if (r.target == "/api/models/org/qwen-GGUF/tree/main")
      return FakeResponse::json(200,
                                R"([{"type": "file", "path": "qwen-Q8_0.gguf", "size": 8000000000},
        {"type": "file", "path": "qwen-Q4_K_M.gguf", "size": )" +
                                    std::to_string(size) + "}]");
    if (r.target != "/org/qwen-GGUF/resolve/main/qwen-Q4_K_M.gguf")
      return FakeResponse::json(404, "{}");
    FakeResponse res;
    res.status = 206;
    res.headers = {{"Content-Range", "bytes 0-16777215/" + std::to_string(size)}};
    res.chunks = {header};
    // Zeros fill the answer up to the 16 MiB (16777216 bytes) that the Content-Range promises.
    res.zeros_after = (16u << 20) - header.size();
    return res;
  });
  opts.env["HF_ENDPOINT"] = hub.url();
  auto doc = document({"--memory", "24G", "inspect", "org/qwen-GGUF/qwen-Q4_K_M.gguf", "--json"});
  EXPECT_EQ(doc["parameters"], 7615616512u);
  EXPECT_EQ(doc["requests"], 1);
  // The hub offers 16 MiB, so staying below 2 MiB shows that reading stops soon after the header.
  EXPECT_LT(doc["bytes_read"], 2u << 20);
  doc = document({"--memory", "24G", "inspect", "org/qwen-GGUF", "--quant", "q4_k_m", "--json"});
  EXPECT_EQ(doc["weights_bytes"], 4928802816u);
  EXPECT_EQ(doc["requests"], 2);  // the listing, then the header

  auto r = run_vantor({"inspect", "org/qwen-GGUF", "--quant", "IQ1_S"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no GGUF file in 'org/qwen-GGUF' matches quantization 'IQ1_S'\n");
}

TEST_F(Inspect, OllamaFolderAndServer) {
  // The folder: a manifest naming the blob.
  e2e::TempDir models;
  // The digest only has the length of a SHA-256 in hex; it is not the hash of the blob. The
  // manifest writes it as "sha256:" and the file name as "sha256-", and the two must name the same
  // digest.
  const std::string digest(64, 'e');
  fs::create_directories(models.path + "/manifests/registry.ollama.ai/library/qwen2.5");
  fs::create_directories(models.path + "/blobs");
  std::ofstream(models.path + "/manifests/registry.ollama.ai/library/qwen2.5/7b")
      << R"({"layers": [{"mediaType": "application/vnd.ollama.image.model", "digest": "sha256:)"
      << digest << R"("}]})";
  vantor::testkit::shape_writer(vantor::testkit::qwen25_7b())
      .write(models.path + "/blobs/sha256-" + digest);
  opts.env["OLLAMA_MODELS"] = models.path;
  auto doc = document({"--memory", "24G", "inspect", "ollama:qwen2.5:7b", "--json"});
  EXPECT_EQ(doc["parameters"], 7615616512u);
  EXPECT_EQ(doc["kv_bytes_per_token"]["f16"], 57344);

  // The server, for a model whose files are not here.
  FakeHttpServer ollama([](const FakeRequest& r) {
    if (r.target != "/api/show") return FakeResponse::json(404, "{}");
    return FakeResponse::json(200, R"({"model_info": {"general.architecture": "llama",
        "llama.block_count": 2, "llama.embedding_length": 256, "llama.attention.head_count": 4,
        "llama.attention.head_count_kv": 2, "llama.context_length": 2048},
      "tensors": [{"name": "token_embd.weight", "type": "Q8_0", "shape": [256, 1000]},
                  {"name": "blk.0.attn_q.weight", "type": "F16", "shape": [256, 256]},
                  {"name": "blk.1.attn_q.weight", "type": "F16", "shape": [256, 256]}]})");
  });
  // OLLAMA_MODELS is still set, but that folder has no manifest for tiny:latest, so the answer has
  // to come from /api/show.
  opts.env["OLLAMA_HOST"] = ollama.url();
  doc = document({"--memory", "24G", "inspect", "ollama:tiny:latest", "--json"});
  EXPECT_EQ(doc["parameters"], 256000u + 2 * 65536u);
  // Q8_0 stores 32 values in 34 bytes: 256000 / 32 x 34 = 272000. The two F16 tensors add 2 x
  // 65536 x 2 = 262144, which makes 534144.
  EXPECT_EQ(doc["weights_bytes"], 256000u / 32 * 34 + 2 * 65536u * 2);
  EXPECT_EQ(doc["kv_bytes_per_token"]["f16"], 2 * 2 * (64 + 64) * 2);  // 2 layers, 2 heads of 64
  EXPECT_EQ(doc["context"], 2048);
}

TEST_F(Inspect, InfoShowsTheInstalledFileBesideTheEstimate) {
  // SetUp wrote the Llama file into this folder, so the model counts as installed.
  opts.env["VANTOR_MODELS_DIR"] = dir.path;
  auto r = run_vantor(
      {"--memory", "24G", "--max-context", "8192", "info", "meta-llama/Llama-3.1-8B-Instruct"},
      opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The searches below start at this heading, so the same text in an earlier part of the report
  // cannot satisfy them.
  const auto section = r.out.find("文件实测 (来自 GGUF 文件头):\n");
  ASSERT_NE(section, std::string::npos) << r.out;
  for (const char* line : {"  文件: ", "  上下文 8192 tokens 时内存: 6.15 GB",
                           "  目录估算 (Q4_K_M): ", "  GPU 层数: 32 / 32\n"})
    EXPECT_NE(r.out.find(line, section), std::string::npos) << line << "\n" << r.out;

  auto doc = document({"--memory", "24G", "--max-context", "8192", "info",
                       "meta-llama/Llama-3.1-8B-Instruct", "--json"});
  // Weights 5172420864, an f16 cache of 8192 x 131072 = 1073741824 and a compute buffer of
  // 354942976. Divided by 2^30 this is the 6.15 GB of the report. The rotation matrices counted
  // for the q8_0 cache are not part of the f16 figure.
  EXPECT_EQ(doc["file"]["memory_bytes"], 6601105664u);
  EXPECT_EQ(doc["file"]["source"], llama);
  EXPECT_EQ(doc["file"]["catalog_quantization"], "Q4_K_M");
  EXPECT_EQ(doc["models"].size(), 1u);

  // Nothing installed: the document has no "file" and the report no section.
  opts.env["VANTOR_MODELS_DIR"] = empty.path;
  EXPECT_FALSE(document({"--memory", "24G", "info", "meta-llama/Llama-3.1-8B-Instruct", "--json"})
                   .contains("file"));
}

}  // namespace
