/*
 * Feeds a generated header to ArrivingGgufHeader in pieces and checks when it stops asking, what
 * it returns and that it shuts down. The one-shot parse_gguf result serves as the reference for
 * the piecewise reads. The remaining cases end the input early, by closing, by a small budget or
 * by destruction.
 */
#include "gguf/arriving_header.hpp"

#include <gtest/gtest.h>

#include "gguf/model_shape.hpp"
#include "gguf_shapes.hpp"

namespace vantor {
namespace {

// A small header with a tokenizer, so pieces split strings, kept arrays and
// tensor descriptors alike.
std::string small_header() {
  auto spec = testkit::llama31_8b();
  spec.layers = 2;
  spec.tokenizer_tokens = 300;
  spec.tokenizer_merges = 100;
  return testkit::shape_writer(spec).header();
}

TEST(ArrivingGgufHeader, ReadIsCompleteWithThePieceThatEndsTheHeader) {
  const std::string header = small_header();
  // Adds 1 GiB that is never handed over, so finishing can't depend on the file's end arriving.
  const std::uint64_t file_size = header.size() + (std::uint64_t{1} << 30);
  auto whole = parse_gguf(header, file_size);
  ASSERT_TRUE(whole) << whole.message();
  const std::uint64_t end = whole->header_bytes;  // before the padding to the data
  // Without padding after the header's last byte, stopping at that byte would look the same as
  // stopping at the end of the string.
  ASSERT_LT(end, header.size());

  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, header.size()}) {
    for (bool size_known : {true, false}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", size known " << size_known);
      ArrivingGgufHeader arriving(size_known ? std::optional(file_size) : std::nullopt, 1 << 20);
      std::uint64_t handed = 0;
      // More is wanted until the piece holding the header's last byte, and not after it.
      while (handed < header.size()) {
        // substr clamps the last piece to what is left, and handed is clamped below to match.
        const bool more = arriving.add(std::string_view(header).substr(handed, piece));
        handed = std::min<std::uint64_t>(handed + piece, header.size());
        // Holds after every piece: with one piece of header.size(), handed passes end at once and
        // the first add() must return false.
        ASSERT_EQ(more, handed < end) << "after " << handed << " bytes";
        if (!more) break;
      }
      auto read = arriving.take_outcome();
      // The outer test is for an outcome, the inner one for a successful parse.
      ASSERT_TRUE(read && *read) << (read ? read->message() : "no outcome");
      EXPECT_EQ((*read)->header_bytes, end);
      EXPECT_EQ((*read)->tensors.size(), whole->tensors.size());
      EXPECT_EQ((*read)->metadata.size(), whole->metadata.size());
      EXPECT_EQ((*read)->find("tokenizer.ggml.tokens")->count, 300u);
      EXPECT_EQ(model_shape(**read)->parameters, model_shape(*whole)->parameters);
    }
  }
}

TEST(ArrivingGgufHeader, BytesThatStopShortOrExceedTheBudget) {
  const std::string header = small_header();
  const std::string cut = header.substr(0, header.size() / 2);
  struct Case {
    const char* name;
    std::uint64_t budget;
    bool whole;  // the bytes were the whole file
    bool outcome;
    bool over_budget;
    const char* message;
  };
  const Case cases[] = {
      {"the whole file is short", 1 << 20, true, true, false, "runs past the end of the file"},
      {"the answer stopped early", 1 << 20, false, false, false, ""},
      {"the header is larger than the budget", 1000, false, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArrivingGgufHeader arriving(std::nullopt, c.budget);
    const bool more = arriving.add(cut);
    // With a budget of 1000 the reader asks for bytes beyond it and fails inside add(), before
    // close(). With 1 << 20 it has used the whole cut and is still waiting, so add() returns true
    // and close() settles the case.
    EXPECT_EQ(more, !c.over_budget);
    arriving.close(c.whole);
    EXPECT_EQ(arriving.over_budget(), c.over_budget);
    auto read = arriving.take_outcome();
    ASSERT_EQ(read.has_value(), c.outcome);
    // A shortfall gives no outcome, so there is no message to check.
    if (!read) continue;
    ASSERT_FALSE(*read);
    EXPECT_NE(read->message().find(c.message), std::string::npos) << read->message();
  }
}

// Passing means both destructors return: each must wake a blocked reader and join it, or the test
// hangs.
TEST(ArrivingGgufHeader, DroppedWhileTheReaderWaits) {
  // Nothing handed over: the reader waits for the magic number and is let go.
  { ArrivingGgufHeader waiting(std::nullopt, 1 << 20); }
  ArrivingGgufHeader partial(std::nullopt, 1 << 20);
  // The temporary string may die after this statement because add() copies the bytes into
  // incoming_.
  EXPECT_TRUE(partial.add(small_header().substr(0, 100)));
}

}  // namespace
}  // namespace vantor
