/*
 * Exercises the GGUF reader on files built with GgufWriter and on headers assembled by hand. One
 * test reads each value type and the tensor layout back, one feeds in a table of inconsistent
 * headers and matches the error text, and one checks how partial input is reported. For the
 * second, the global operator new is replaced so that the largest allocation made during parsing
 * can be compared with a limit. The replacement records sizes only while `tracking` is on, so the
 * test switches it on just around the parse.
 */
#include "gguf/gguf_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gguf_writer.hpp"

// The largest single allocation while `tracking` is on: hostile headers must
// be refused without allocating what they claim. AddressSanitizer keeps its
// own operator new (and limits allocations itself), so its builds do not count.
namespace {
// Atomic because the replaced operator new serves the whole program, on whatever thread allocates.
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest_allocation{0};
}  // namespace

// GCC says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VANTOR_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_TEST_UNDER_ASAN 1
#endif
#endif

#if defined(VANTOR_TEST_UNDER_ASAN)
// With the sanitizer's own operator new in place nothing is recorded, so the size check is
// skipped; the error messages are still checked.
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
// GCC cannot tell that the replaced operator delete pairs with the replaced operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Must not allocate through new itself, or it would recurse. malloc(0) may return null, which
// would look like exhaustion here, so a request for zero bytes asks for one.
void* operator new(std::size_t size) {
  if (tracking.load(std::memory_order_relaxed) && size > largest_allocation.load())
    largest_allocation.store(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replacement above comes from malloc, so both forms of delete have to hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace vantor {
namespace {

using testkit::Gguf;
using testkit::GgufWriter;
using testkit::kF16;
using testkit::kF32;
using testkit::kQ4_K;
using testkit::kQ8_0;

std::string le(std::uint64_t v, int bytes) { return GgufWriter::le(v, bytes); }
// A GGUF string is an 8-byte length followed by its bytes without a terminator, so "k" takes 9
// bytes.
std::string str_bytes(const std::string& s) { return le(s.size(), 8) + s; }

TEST(GgufReader, ReadsEveryValueTypeAndTheTensors) {
  GgufWriter w;
  // Set on the writer and stored as a key as well: the reader learns the alignment from
  // general.alignment alone and otherwise assumes 32.
  w.alignment = 64;
  w.u32("general.alignment", 64).str("general.architecture", "tiny");
  // The values have their top bit set, so a wrong sign extension would show: 200 must stay 200,
  // while 0xfb must become -5.
  w.raw("v.u8", Gguf::U8, le(200, 1)).raw("v.i8", Gguf::I8, le(0xfb, 1));
  w.raw("v.u16", Gguf::U16, le(65000, 2)).raw("v.i16", Gguf::I16, le(0xfffe, 2));
  w.i32("v.i32", -7).f32("v.f32", 1.5f).boolean("v.bool", true);
  w.u64("v.u64", 1ull << 40).raw("v.i64", Gguf::I64, le(static_cast<std::uint64_t>(-3), 8));
  w.raw("v.f64", Gguf::F64, le(0x4002000000000000ull, 8));  // 2.25
  w.u32s("v.u32s", {1, 2, 3}).bools("v.bools", {true, false});
  w.strs("v.strs", {"a", "bc"});
  // [[1, 2], [3]] as an array of two u8 arrays.
  w.raw("v.nested", Gguf::Array,
        GgufWriter::array_head(Gguf::Array, 2) + GgufWriter::array_head(Gguf::U8, 2) + "\x01\x02" +
            GgufWriter::array_head(Gguf::U8, 1) + "\x03");
  // The data sizes match what the reader computes: 4 * 2 floats take 32 bytes, 64 Q8_0 values are
  // two 34-byte blocks, and three halves take 6.
  w.tensor("a", {4, 2}, kF32, std::string(32, 'a'));
  w.tensor("b", {64}, kQ8_0, std::string(68, 'b'));
  w.tensor("c", {3}, kF16, std::string(6, 'c'));

  for (std::uint32_t version : {2u, 3u}) {
    w.version = version;
    const std::string file = w.bytes();
    auto m = parse_gguf(file, file.size());
    ASSERT_TRUE(m) << m.message();
    EXPECT_EQ(m->version, version);
    EXPECT_EQ(m->alignment, 64u);
    EXPECT_EQ(m->string("general.architecture"), "tiny");
    EXPECT_EQ(m->uint("v.u8"), 200u);
    EXPECT_EQ(m->ints("v.i8"), std::vector<std::int64_t>{-5});
    EXPECT_EQ(m->uint("v.u16"), 65000u);
    EXPECT_EQ(m->ints("v.i16"), std::vector<std::int64_t>{-2});
    EXPECT_EQ(m->ints("v.i32"), std::vector<std::int64_t>{-7});
    // uint() refuses a negative scalar, though ints() returns the same entry as one value.
    EXPECT_FALSE(m->uint("v.i32"));
    EXPECT_EQ(m->number("v.f32"), 1.5);
    EXPECT_EQ(m->ints("v.bool"), std::vector<std::int64_t>{1});
    EXPECT_EQ(m->uint("v.u64"), 1ull << 40);
    EXPECT_EQ(m->number("v.i64"), -3.0);
    EXPECT_EQ(m->number("v.f64"), 2.25);
    EXPECT_EQ(m->ints("v.u32s"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(m->ints("v.bools"), (std::vector<std::int64_t>{1, 0}));
    const GgufEntry* strs = m->find("v.strs");
    ASSERT_NE(strs, nullptr);
    EXPECT_EQ(strs->element_type, GgufValueType::String);
    // String arrays are walked but not kept, so only their element type and count can be checked.
    EXPECT_EQ(strs->count, 2u);
    EXPECT_EQ(m->find("v.nested")->count, 2u);

    ASSERT_EQ(m->tensors.size(), 3u);
    EXPECT_EQ(m->data_offset % 64, 0u);
    EXPECT_LE(m->header_bytes, m->data_offset);
    const struct {
      const char* name;
      std::uint64_t elements, bytes;
      char fill;
    } want[] = {{"a", 8, 32, 'a'}, {"b", 64, 68, 'b'}, {"c", 3, 6, 'c'}};
    for (std::size_t i = 0; i < 3; ++i) {
      const GgufTensor& t = m->tensors[i];
      EXPECT_EQ(t.name, want[i].name);
      EXPECT_EQ(t.elements, want[i].elements);
      EXPECT_EQ(t.bytes, want[i].bytes);
      EXPECT_EQ(t.offset % 64, 0u);
      // The descriptor's offset leads to the tensor's own bytes.
      EXPECT_EQ(file.substr(m->data_offset + t.offset, t.bytes),
                std::string(t.bytes, want[i].fill));
    }
    EXPECT_EQ(m->tensors[0].n_dims, 2u);
    EXPECT_EQ(m->tensors[0].dims[1], 2u);
  }
}

// A header by hand: magic, version, counts, then whatever follows.
std::string head(std::uint64_t tensors, std::uint64_t kv, std::uint32_t version = 3) {
  return "GGUF" + le(version, 4) + le(tensors, 8) + le(kv, 8);
}

// One refused input; `bytes` owns its data because the headers contain zero bytes.
struct Hostile {
  const char* name;
  std::string bytes;
  const char* message;  // part of the error
};

// Most of these inputs are wrong in a single respect, so that the message shows which check caught
// them. Checks that run earlier have to pass for the intended one to be reached.
std::vector<Hostile> hostile_headers() {
  auto with_tensor = [](std::vector<std::uint64_t> dims, testkit::Ggml type,
                        std::optional<std::uint64_t> offset = std::nullopt) {
    GgufWriter w;
    w.str("general.architecture", "x");
    w.tensor("t", std::move(dims), type);
    // Replaces the offset in the descriptor after the tensor has been added.
    if (offset) w.tensors().back().offset = offset;
    return w;
  };
  // Each level is an array with one element that is again an array. The reader gives up at its
  // eighth level, long before the hundred are used up.
  auto nested = [](int depth) {
    std::string value;
    for (int i = 0; i < depth; ++i) value += GgufWriter::array_head(Gguf::Array, 1);
    return head(0, 1) + str_bytes("deep") + le(9, 4) + value;
  };
  GgufWriter overlap = with_tensor({64}, kF32);
  overlap.tensor("u", {64}, kF32);
  // 128 is a multiple of the default alignment of 32, so the alignment check passes and the
  // overlap check is the one that answers.
  overlap.tensors().back().offset = 128;  // inside t's 256 bytes
  GgufWriter twice = with_tensor({8}, kF32);
  twice.tensor("t", {8}, kF32);
  // The offset of 2^20 is aligned too. The table cuts this file down to 4096 bytes after the
  // header, so the tensor lies far beyond its end.
  GgufWriter past = with_tensor({1024}, kF32, 1 << 20);
  GgufWriter odd_alignment;
  // A multiple of 16 but not a power of two: 48 & 47 leaves 32.
  odd_alignment.u32("general.alignment", 48);
  const std::string valid = with_tensor({1024}, kF32).header();

  // The counts are chosen to reach different limits. 2^60 tensors exceed the fixed cap, while
  // 60000 are below it but would need 60000 * 24 = 1440000 bytes that the file lacks. The long key
  // really supplies its 2^20 bytes, so the length limit refuses it and not a shortage of data.
  return {
      {"magic", "GGUX" + le(3, 4) + le(0, 16), "not a GGUF file"},
      {"version 1", head(0, 0, 1), "version 1 is not supported"},
      {"big-endian", std::string("GGUF\0\0\0\3", 8) + le(0, 16), "big-endian"},
      {"unknown version", head(0, 0, 7), "unknown version 7"},
      {"2^60 tensors", head(1ull << 60, 0), "claims 1152921504606846976 tensors"},
      {"2^60 entries", head(0, 1ull << 60), "claims 1152921504606846976 metadata entries"},
      {"more tensors than bytes", head(60000, 0), "more than the rest of the file could hold"},
      {"1 TB string", head(0, 1) + str_bytes("general.name") + le(8, 4) + le(1ull << 40, 8),
       "is 1099511627776 bytes long"},
      {"2^60 strings", head(0, 1) + str_bytes("tokens") + le(9, 4) + le(8, 4) + le(1ull << 60, 8),
       "claims 1152921504606846976 entries"},
      {"2^40 numbers", head(0, 1) + str_bytes("n") + le(9, 4) + le(4, 4) + le(1ull << 40, 8),
       "claims 1099511627776 entries"},
      {"endless nesting", nested(100), "nest deeper than 8 levels"},
      {"unknown value type", head(0, 1) + str_bytes("k") + le(13, 4), "unknown value type 13"},
      {"unknown element type", head(0, 1) + str_bytes("k") + le(9, 4) + le(99, 4) + le(1, 8),
       "unknown value type 99"},
      {"long key", head(0, 1) + le(1 << 20, 8) + std::string(1 << 20, 'k'),
       "is 1048576 bytes long (at most 256"},
      {"repeated key",
       head(0, 2) + str_bytes("k") + le(4, 4) + le(1, 4) + str_bytes("k") + le(4, 4) + le(2, 4),
       "key 'k' appears twice"},
      {"cut short", valid.substr(0, valid.size() - 40), "runs past the end of the file"},
      {"offset past the end", past.bytes().substr(0, past.header().size() + 4096),
       "ends past the end of the file"},
      {"overlap", overlap.bytes(), "tensors 't' and 'u' overlap"},
      {"misaligned", with_tensor({8}, kF32, 4).bytes(), "is not aligned to 32 bytes"},
      {"repeated tensor", twice.bytes(), "tensor 't' appears twice"},
      {"unknown ggml type", with_tensor({8}, {99, 1, 1}).header(), "unknown ggml type 99"},
      {"removed ggml type", with_tensor({32}, {4, 32, 20}).header(), "no longer has"},
      {"partial block", with_tensor({100}, kQ4_K).header(), "not whole 256-value blocks of Q4_K"},
      {"five dimensions", with_tensor({1, 1, 1, 1, 1}, kF32).bytes(), "5 dimensions"},
      {"2^96 values", with_tensor({1ull << 32, 1ull << 32, 1ull << 32}, kF32).header(),
       "more than 2^63 values"},
      {"alignment 48", odd_alignment.bytes(), "general.alignment is not a power of two"},
  };
}

TEST(GgufReader, RefusesHostileHeadersWithoutAllocatingTheirClaims) {
  for (const auto& c : hostile_headers()) {
    SCOPED_TRACE(c.name);
    largest_allocation = 0;
    // The inputs are already built, so only what the parser allocates is recorded, not the
    // megabyte-sized test data.
    tracking = true;
    auto m = parse_gguf(c.bytes, c.bytes.size());
    tracking = false;
    ASSERT_FALSE(m);
    EXPECT_NE(m.message().find(c.message), std::string::npos) << m.message();
    if (kCountsAllocations) {
      // Reserving before checking would show here: 60000 descriptors of more than 64 bytes each
      // come to over 3.8 MB, well above this limit.
      EXPECT_LT(largest_allocation.load(), std::size_t{2} << 20);
    }
  }
}

TEST(GgufReader, PartialBytesSayWhetherMoreWouldHelp) {
  GgufWriter w;
  // A thousand strings of 8 + 5 bytes make 13000, so a cut at 5000 falls inside this array.
  w.str("general.architecture", "x").strs("tokens", std::vector<std::string>(1000, "token"));
  w.tensor("t", {8}, kF32);
  const std::string header = w.header();

  // No file size is given, so the entry count is measured only against the header cap and the
  // reader gets as far as asking for the missing bytes.
  GgufMemorySource part(std::string_view(header).substr(0, 5000), std::nullopt, true);
  auto cut = read_gguf(part);
  EXPECT_FALSE(cut);
  EXPECT_TRUE(part.ran_out());
  EXPECT_GT(part.wanted(), 5000u);

  // The header alone is enough even though the tensor's data is absent: without a file size,
  // check_layout() cannot compare extents with the end of the file.
  GgufMemorySource whole(header, std::nullopt, true);
  EXPECT_TRUE(read_gguf(whole));
  EXPECT_FALSE(whole.ran_out());

  // A real fault is not a shortage: more bytes would not mend it.
  const std::string bad = "GGUX" + header.substr(4, 100);
  // The four magic bytes are present, so parsing stops there without asking for more, and
  // ran_out() stays false.
  GgufMemorySource wrong(bad, std::nullopt, true);
  EXPECT_FALSE(read_gguf(wrong));
  EXPECT_FALSE(wrong.ran_out());
}

}  // namespace
}  // namespace vantor
