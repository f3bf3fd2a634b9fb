/*
 * Runs read_hub_gguf against a local fake server that HF_ENDPOINT points to. Each server test
 * builds headers with the shape writer, lets a handler answer with or without ranges, or with a
 * damaged answer, and then checks the model or message together with how much was read. The
 * fixture's small limits keep the oversized and stalled cases quick. The last test checks
 * content_range_total without a server.
 */
#include "gguf/hub_header.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "fake_http_server.hpp"
#include "gguf/model_shape.hpp"
#include "gguf_shapes.hpp"
#include "memory_host.hpp"

namespace vantor {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeRequest;
using testkit::FakeResponse;
using Clock = std::chrono::steady_clock;

// A file on the fake hub: a real header followed by the (virtual) zeros of
// its tensor data, served with or without range support.
struct HubFile {
  std::string header;
  std::uint64_t size;
};

// Answers with the slice from byte 0 up to the requested end, or with the whole file when ranges
// are off or none was asked for. For a 1000-byte file with a 300-byte header, a request for
// 0-4194303 is clipped to 0-999/1000 and sends the 300 header bytes, then 700 zeros.
FakeResponse serve(const HubFile& f, const FakeRequest& r, bool ranges) {
  FakeResponse res;
  const std::string range = r.header("range");
  std::uint64_t to = f.size - 1;
  if (ranges && range.rfind("bytes=0-", 0) == 0) {
    // "bytes=0-" is 8 characters long, so what follows is the inclusive end of the range.
    to = std::min<std::uint64_t>(to, std::stoull(range.substr(8)));
    res.status = 206;
    res.headers = {
        {"Content-Range", "bytes 0-" + std::to_string(to) + "/" + std::to_string(f.size)}};
  }
  const std::uint64_t n = to + 1;
  res.chunks = {f.header.substr(0, std::min<std::uint64_t>(n, f.header.size()))};
  if (n > f.header.size()) res.zeros_after = n - f.header.size();
  return res;
}

// The tensor data is only counted into the size, never built, so a file of several gigabytes costs
// no more memory than its header.
HubFile shaped(testkit::ShapeSpec spec) {
  auto w = testkit::shape_writer(spec);
  return {w.header(), w.header().size() + w.data_bytes()};
}

constexpr const char* kPath = "/org/model-GGUF/resolve/main/model-Q4_K_M.gguf";

struct HubHeader : ::testing::Test {
  HubHeaderLimits limits;
  testkit::MemoryHost host;  // HF_ENDPOINT and HF_TOKEN
  void SetUp() override {
    // Lower than the default 16 MiB, so that a generated header can exceed it.
    limits.budget = 4 << 20;
    limits.stall = std::chrono::milliseconds(300);
    limits.timeout = std::chrono::seconds(20);
  }
};

TEST_F(HubHeader, OneRangeRequestReadsOnlyTheHeader) {
  // A tokenizer makes the header about 2.6 MB: it arrives in many pieces.
  auto spec = testkit::llama31_8b();
  spec.tokenizer_tokens = 128256;
  spec.tokenizer_merges = 50000;
  const HubFile file = shaped(spec);
  FakeHttpServer hub([&](const FakeRequest& r) {
    // Any other path gets a 404, which makes the test also pin the address built from repository
    // and file name.
    if (r.target != kPath) return FakeResponse::json(404, "{}");
    return serve(file, r, true);
  });
  host.env["HF_ENDPOINT"] = hub.url();
  // The spaces around the token must be gone from the Authorization header checked below.
  host.env["HF_TOKEN"] = " hf_secret ";

  auto read = read_hub_gguf(host, "org/model-GGUF", "model-Q4_K_M.gguf", limits);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->requests, 1u);
  EXPECT_GE(read->bytes_read, file.header.size() - 64);
  // With a header of about 2.6 MB this allows some 3.7 MB, still under the 4 MiB asked for, so
  // reading the whole range would fail here.
  EXPECT_LE(read->bytes_read, file.header.size() + (1 << 20) + (64 << 10));
  EXPECT_EQ(read->files, std::vector<std::string>{hub.url() + kPath});
  auto shape = model_shape(read->model);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->parameters, 8030261312u);
  EXPECT_EQ(read->model.file_size, file.size);  // from Content-Range

  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The 4 MiB budget is 4194304 bytes, so the last one asked for is 4194303.
  EXPECT_EQ(requests[0].header("range"), "bytes=0-4194303");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer hf_secret");
}

TEST_F(HubHeader, ServerIgnoringTheRangeIsCutOff) {
  const HubFile small = shaped(testkit::qwen25_7b());
  auto big_spec = testkit::qwen25_7b();
  big_spec.tokenizer_tokens = 300000;  // a header past the 4 MiB budget
  const HubFile big = shaped(big_spec);
  FakeHttpServer hub([&](const FakeRequest& r) {
    // With ranges off the fake server offers the file from its start with no Content-Range, so
    // only the reader can end the transfer early.
    if (r.target.find("big") != std::string::npos) return serve(big, r, false);
    return serve(small, r, false);
  });
  host.env["HF_ENDPOINT"] = hub.url();

  // The whole 4.9 GB file is offered; the read stops once the header is in.
  auto read = read_hub_gguf(host, "org/model-GGUF", "small.gguf", limits);
  ASSERT_TRUE(read) << read.message();
  EXPECT_LE(read->bytes_read, 1u << 20);
  EXPECT_EQ(read->model.file_size, small.size);  // from Content-Length

  auto too_big = read_hub_gguf(host, "org/model-GGUF", "big.gguf", limits);
  ASSERT_FALSE(too_big);
  // The 4 in the message is the fixture's budget, 4194304 bytes, put in MiB.
  EXPECT_NE(too_big.message().find("does not end within the first 4 MiB"), std::string::npos)
      << too_big.message();
}

TEST_F(HubHeader, StalledBrokenAndMissingAnswers) {
  const HubFile file = shaped(testkit::llama31_8b());
  FakeHttpServer hub([&](const FakeRequest& r) {
    // Starts from a correct range answer, which the file name in the request then spoils in one
    // way.
    FakeResponse res = serve(file, r, true);
    if (r.target.find("stall") != std::string::npos) {
      res.chunks = {file.header.substr(0, 1000), file.header.substr(1000)};
      // Goes silent after the first chunk, which is why the expected message counts 1000 bytes;
      // its 0.3 s is the fixture's 300 ms stall limit.
      res.stall_after = 1;
    } else if (r.target.find("broken") != std::string::npos) {
      res.chunks = {file.header.substr(0, 1000)};
      res.zeros_after = 0;
      res.declared_extra = 5000;  // promises more than it sends, then hangs up
    } else if (r.target.find("short") != std::string::npos) {
      // A file that really ends inside its header.
      res = FakeResponse::file(file.header.substr(0, 2000), r);
    } else if (r.target.find("missing") != std::string::npos) {
      res = FakeResponse::json(404, "{}");
    }
    return res;
  });
  host.env["HF_ENDPOINT"] = hub.url();

  // Each message is a fragment to be found in the error. The short file arrives whole, so it is
  // the parser that refuses it, not the transport.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"stall.gguf", "nothing arrived for 0.3 s, after 1000 bytes"},
      {"broken.gguf", "the answer broke off after 1000 bytes, inside the GGUF header"},
      {"short.gguf", "claims 292 entries, more than the rest of the file could hold"},
      {"missing.gguf", "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto start = Clock::now();
    auto read = read_hub_gguf(host, "org/model-GGUF", c.file, limits);
    ASSERT_FALSE(read);
    EXPECT_NE(read.message().find(c.message), std::string::npos) << read.message();
    EXPECT_NE(read.message().find(c.file), std::string::npos) << read.message();
    // Well below the 20 s request timeout, so a stall noticed only by that timeout would fail the
    // test.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(HubHeader, SmallHeaderIsReadAsSoonAsItIsIn) {
  // A header well under any read-ahead, sent in pieces, then the link goes
  // silent for good: only noticing the header is complete can end the read,
  // since neither time limit runs out while the test waits.
  const HubFile file = shaped(testkit::llama31_8b());
  limits.stall = limits.timeout = std::chrono::hours(1);
  auto hub = std::make_unique<FakeHttpServer>([&](const FakeRequest& r) {
    FakeResponse res = serve(file, r, true);
    const std::string& h = file.header;
    // The first three chunks make up exactly the header. The zeros come fourth, after the silence
    // set by stall_after = 3, so they are never sent.
    res.chunks = {h.substr(0, 100), h.substr(100, 5000), h.substr(5100), std::string(4096, '\0')};
    res.zeros_after = 0;
    // Promises another 1 GiB, so the answer cannot look finished when the header ends.
    res.declared_extra = std::uint64_t{1} << 30;
    res.stall_after = 3;
    return res;
  });
  host.env["HF_ENDPOINT"] = hub->url();
  auto reading = std::async(std::launch::async, [&] {
    return read_hub_gguf(host, "org/model-GGUF", "model-Q4_K_M.gguf", limits);
  });
  // The wait has to come before get(), which has no time limit. A failing assertion would also
  // block, since the future from std::async waits for its task when destroyed; hanging up first
  // lets that task end.
  const bool ended = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) hub.reset();  // hangs up, so the read ends and the test can fail
  ASSERT_TRUE(ended) << "the read waited for bytes after the header";
  auto read = reading.get();
  ASSERT_TRUE(read) << read.message();
  // An exact match is possible because nothing after the header was sent.
  EXPECT_EQ(read->bytes_read, file.header.size());
  EXPECT_EQ(model_shape(read->model)->parameters, 8030261312u);
}

TEST_F(HubHeader, SplitFilesAreReadPartByPart) {
  // Three parts: the first with all metadata, each with a third of the tensors.
  auto whole = testkit::shape_writer(testkit::qwen25_7b());
  std::vector<HubFile> parts;
  // Refers into `whole`, which stays untouched: each part below clears and fills the list of its
  // own writer.
  const auto& tensors = whole.tensors();
  for (std::size_t p = 0; p < 3; ++p) {
    testkit::GgufWriter w =
        p == 0 ? testkit::shape_writer(testkit::qwen25_7b()) : testkit::GgufWriter{};
    w.tensors().clear();
    // split.no counts from 0 while the file names count from 1, so part 1 is served as
    // model-00002-of-00003.gguf.
    w.u32("split.no", static_cast<std::uint32_t>(p)).u32("split.count", 3);
    if (p == 0) w.u32("split.tensors.count", static_cast<std::uint32_t>(tensors.size()));
    // Deals the tensors out in turn: part 0 takes 0, 3, 6 and so on, part 1 takes 1, 4, 7. No part
    // holds a contiguous run of the model.
    for (std::size_t i = p; i < tensors.size(); i += 3) w.tensors().push_back(tensors[i]);
    parts.push_back({w.header(), w.header().size() + w.data_bytes()});
  }
  FakeHttpServer hub([&](const FakeRequest& r) {
    for (std::size_t p = 0; p < 3; ++p)
      if (r.target.ends_with("model-0000" + std::to_string(p + 1) + "-of-00003.gguf"))
        return serve(parts[p], r, true);
    return FakeResponse::json(404, "{}");
  });
  host.env["HF_ENDPOINT"] = hub.url();
  // Asks for the middle part, which carries no model metadata of its own; the read still has to
  // fetch all three, starting from the name of any one.
  auto read = read_hub_gguf(host, "org/model-GGUF", "model-00002-of-00003.gguf", limits);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->requests, 3u);
  EXPECT_EQ(read->files.size(), 3u);
  auto shape = model_shape(read->model);
  ASSERT_TRUE(shape);
  // Totals of the whole model, reached only if the tensors of all three parts are merged.
  EXPECT_EQ(shape->parameters, 7615616512u);
  EXPECT_EQ(shape->weights_bytes, 4928802816u);
}

TEST(HubHeaderRange, ContentRangeTotal) {
  EXPECT_EQ(content_range_total("bytes 0-99/12345"), 12345u);
  // A slice starting at byte 10 is refused although it gives a total, since a header can only be
  // parsed from byte 0. In the next case "*" stands for an unknown size and yields no number.
  EXPECT_FALSE(content_range_total("bytes 10-99/12345"));
  EXPECT_FALSE(content_range_total("bytes 0-99/*"));
}

}  // namespace
}  // namespace vantor
