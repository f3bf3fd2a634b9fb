/*
 * Checks how source texts are sorted, how split files merge and how local headers are read. The
 * split and error cases run on an in-memory host, with sparse files that hold a header but only
 * claim their full size. The window case writes a real file and compares it with parsing the same
 * header from memory. Within the split test the steps build on each other, as each changes the
 * files the previous one left.
 */
#include "gguf/model_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "gguf/model_shape.hpp"
#include "gguf_shapes.hpp"
#include "memory_host.hpp"
#include "temp_dir.hpp"

namespace vantor {
namespace {

using Kind = ModelSource::Kind;

// The same kind of text can change meaning with is_path: "models/x.gguf" is a file only because
// the flag says it exists.
TEST(ModelSource, OneSyntaxForEverySource) {
  const struct {
    const char* text;
    bool is_path;
    Kind kind;
    const char* what;  // path, name or repo
    const char* file;
  } good[] = {
      {"ollama:llama3.1:8b", false, Kind::Ollama, "llama3.1:8b", ""},
      {"models/x.gguf", true, Kind::File, "models/x.gguf", ""},
      {"/no/such/x.gguf", false, Kind::File, "/no/such/x.gguf", ""},
      {"./x.gguf", false, Kind::File, "./x.gguf", ""},
      {"org/repo-GGUF/model-Q4_K_M.gguf", false, Kind::HubFile, "org/repo-GGUF",
       "model-Q4_K_M.gguf"},
      {"org/repo-GGUF", false, Kind::HubRepo, "org/repo-GGUF", ""},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    auto s = parse_model_source(g.text, g.is_path);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(s->kind, g.kind);
    // Picks the one field the kind fills: path for a file, name for Ollama, repo for both hub
    // kinds.
    EXPECT_EQ(g.kind == Kind::File ? s->path : g.kind == Kind::Ollama ? s->name : s->repo, g.what);
    EXPECT_EQ(s->file, g.file);
  }
  // In order: no name after the prefix, a single piece, a third piece that is no GGUF file, four
  // pieces, a ".." piece and an empty piece.
  for (const char* bad :
       {"ollama:", "model.gguf", "a/b/c", "a/b/c/d.gguf", "a/../b.gguf", "a//b"}) {
    auto s = parse_model_source(bad, false);
    EXPECT_FALSE(s) << bad;
  }
  EXPECT_NE(parse_model_source("model.gguf", false).message().find("ollama:NAME"),
            std::string::npos);
}

TEST(ModelSource, SplitFilesReadAsOneModel) {
  EXPECT_EQ(split_part_names("/m/x-00002-of-00003.gguf"),
            (std::vector<std::string>{"/m/x-00001-of-00003.gguf", "/m/x-00002-of-00003.gguf",
                                      "/m/x-00003-of-00003.gguf"}));
  EXPECT_FALSE(split_part_names("/m/x-00004-of-00003.gguf"));
  EXPECT_FALSE(split_part_names("/m/x-0000a-of-00003.gguf"));
  EXPECT_FALSE(split_part_names("/m/x.gguf"));

  // Llama 3.1 8B in three parts, as llama.cpp's gguf-split writes them: the
  // first keeps the metadata, every part its share of the tensors.
  testkit::MemoryHost host;
  const std::string dir = "/models";
  auto whole = testkit::shape_writer(testkit::llama31_8b());
  // Deals the tensors out in turn: part p takes p, p+3, p+6 and so on, so 292 tensors fall into
  // 98, 97 and 97. The first parameter is the part count the headers claim, which may differ from
  // the number of files written.
  auto write_parts = [&](std::uint32_t count_in_first, std::size_t parts_written) {
    for (std::size_t p = 0; p < parts_written; ++p) {
      testkit::GgufWriter w =
          p == 0 ? testkit::shape_writer(testkit::llama31_8b()) : testkit::GgufWriter{};
      // The first part's writer starts with the full tensor list, which must go before its own
      // share is added, or the merge would meet repeated names.
      w.tensors().clear();
      // split.no counts from 0, while the file name below uses p + 1.
      w.u32("split.no", static_cast<std::uint32_t>(p)).u32("split.count", count_in_first);
      if (p == 0) w.u32("split.tensors.count", 292);
      for (std::size_t i = p; i < whole.tensors().size(); i += 3)
        w.tensors().push_back(whole.tensors()[i]);
      host.add_sparse_file(dir + "/llama-0000" + std::to_string(p + 1) + "-of-00003.gguf",
                           w.written(), w.file_size());
    }
  };
  // Reading starts from the third part to show that any part leads to the whole model. The totals
  // below match only if each tensor is counted once.
  write_parts(3, 3);
  auto read = read_gguf_file(host, dir + "/llama-00003-of-00003.gguf");
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->files.size(), 3u);
  auto shape = model_shape(read->model);
  ASSERT_TRUE(shape) << shape.message();
  EXPECT_EQ(shape->parameters, 8030261312u);
  EXPECT_EQ(shape->weights_bytes, 5172420864u);
  EXPECT_EQ(shape->tensor_count, 292u);

  // The second part is removed, yet the first is asked for: the error must name the file that is
  // missing, not the one requested.
  host.files.erase(dir + "/llama-00002-of-00003.gguf");
  auto missing = read_gguf_file(host, dir + "/llama-00001-of-00003.gguf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("llama-00002-of-00003.gguf: no such file"), std::string::npos)
      << missing.message();

  // Writes all three files again, the removed one included, so that the read gets past the missing
  // file and fails on the count instead.
  write_parts(2, 3);  // the first part names 2 parts
  auto disagree = read_gguf_file(host, dir + "/llama-00001-of-00003.gguf");
  ASSERT_FALSE(disagree);
  EXPECT_NE(disagree.message().find("names 2 parts, 3 were read"), std::string::npos)
      << disagree.message();
}

// A local file passes through a small window: a header of megabytes, with
// strings across the window's edges and a string longer than the window, reads
// as the same bytes in memory do, and not much more than the header is read.
TEST(ModelSource, LocalHeaderThroughTheWindowReadsAsInMemory) {
  testkit::TempDir dir;
  auto spec = testkit::llama31_8b();
  // Large token and merge lists push the header beyond 2 MiB, at least eight windows of 256 KiB,
  // so entries are bound to cross window edges.
  spec.tokenizer_tokens = 100000;
  spec.tokenizer_merges = 50000;
  auto w = testkit::shape_writer(spec);
  // 60000 bytes fit in one window and are compared in full; 300000 exceed its 262144 bytes, and
  // only the length is compared.
  w.str("tokenizer.chat_template", std::string(60000, 't'))
      .str("general.description", std::string(300000, 'd'))
      .u32s("v.kept", std::vector<std::uint32_t>(4000, 7));
  const std::string path = dir.path + "/big.gguf";
  w.write(path);
  const std::string header = w.header();
  ASSERT_GT(header.size(), 2u << 20);

  auto local = read_gguf_file(system_host(), path);
  ASSERT_TRUE(local) << local.message();
  // The second argument is the size of the whole file, header and tensor data, as the file reader
  // learns it from the host.
  auto memory = parse_gguf(header, header.size() + w.data_bytes());
  ASSERT_TRUE(memory) << memory.message();
  EXPECT_EQ(local->model.header_bytes, memory->header_bytes);
  EXPECT_EQ(local->model.string("tokenizer.chat_template"), std::string(60000, 't'));
  EXPECT_EQ(local->model.find("general.description")->count, 300000u);
  EXPECT_EQ(local->model.ints("v.kept"), std::vector<std::int64_t>(4000, 7));
  // Must hold before the loop, which indexes both lists by the same i.
  ASSERT_EQ(local->model.tensors.size(), memory->tensors.size());
  for (std::size_t i = 0; i < memory->tensors.size(); ++i) {
    EXPECT_EQ(local->model.tensors[i].name, memory->tensors[i].name);
    EXPECT_EQ(local->model.tensors[i].offset, memory->tensors[i].offset);
  }
  // Bytes kept when the window moves are not read again, so the excess is at most one window of
  // read-ahead past the header.
  EXPECT_LE(local->bytes_read, header.size() + (256u << 10));
}

// Messages are compared whole, so the path must appear exactly once in front. The four-byte file
// holds just the magic, and for it only failure is required.
TEST(ModelSource, LocalFileErrorsNameTheFile) {
  testkit::MemoryHost host;
  host.add_file("/models/notes.gguf", "not a model at all");
  host.add_sparse_file("/models/cut.gguf", "GGUF", 4);
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"/models/notes.gguf",
       "/models/notes.gguf: not a GGUF file (it does not begin with \"GGUF\")"},
      {"/models/none.gguf", "/models/none.gguf: no such file"},
      {"/models", "/models: not a regular file"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_gguf_file(host, c.path).message(), c.message);
  EXPECT_EQ(read_gguf_file(host, "/models/none.gguf").kind(), ErrorKind::NotFound);
  EXPECT_FALSE(read_gguf_file(host, "/models/cut.gguf"));
}

}  // namespace
}  // namespace vantor
