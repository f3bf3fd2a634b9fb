/*
 * Parses the front of a GGUF byte stream into a GgufModel and answers typed lookups on the result.
 * A Reader walks the header in file order with one cursor, pos_: magic, version, counts, metadata
 * entries, tensor descriptors, and last a layout check that needs all of these. need() and skip()
 * bound a range and ask the GgufByteSource for it, after which at() points into the current
 * window. The first failure is kept in error_ and travels up as false or nullopt until run()
 * returns it. The lookups go through the key index that run() fills together with the metadata.
 */
#include "gguf/gguf_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "gguf/ggml_types.hpp"

namespace vantor {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Smallest encoding of a value of each type: what a count of them needs at least.
std::uint64_t min_size(GgufValueType t) {
  switch (t) {
    case GgufValueType::U8:
    case GgufValueType::I8:
    case GgufValueType::Bool:
      return 1;
    case GgufValueType::U16:
    case GgufValueType::I16:
      return 2;
    case GgufValueType::U32:
    case GgufValueType::I32:
    case GgufValueType::F32:
      return 4;
    case GgufValueType::U64:
    case GgufValueType::I64:
    case GgufValueType::F64:
    case GgufValueType::String:  // the length alone
      return 8;
    case GgufValueType::Array:  // element type and count
      return 12;
  }
  return 1;
}

// For these types min_size() is the exact encoded size, so an array of them spans count *
// min_size() bytes. The other two have to be walked element by element.
bool is_fixed_size(GgufValueType t) {
  return t != GgufValueType::String && t != GgufValueType::Array;
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// The unsigned char cast keeps a byte such as 0xfb from being sign-extended over the higher bits
// where char is signed. n must be at most 8.
std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// One 8-byte little-endian value in a single load: the string lengths of a
// tokenizer are read a few hundred thousand times per header.
std::uint64_t load_u64(const char* p) {
  std::uint64_t v;
  // The length can sit at any offset, so it is copied out rather than read through a cast pointer.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t byte_swap(std::uint32_t v) { return __builtin_bswap32(v); }

// Decodes one fixed-size value: integers and booleans into `ints`, floats into `floats`.
void decode(GgufValueType t, const char* p, std::vector<std::int64_t>& ints,
            std::vector<double>& floats) {
  switch (t) {
    case GgufValueType::U8:
    case GgufValueType::Bool:
      ints.push_back(static_cast<unsigned char>(*p));
      return;
    case GgufValueType::I8:
      // The cast restores the sign: byte 0xfb is stored as -5.
      ints.push_back(static_cast<std::int8_t>(*p));
      return;
    case GgufValueType::U16:
      ints.push_back(static_cast<std::int64_t>(load_le(p, 2)));
      return;
    case GgufValueType::I16:
      // Bytes fe ff load as 0xfffe; narrowing to 16 bits before widening gives -2 instead of
      // 65534.
      ints.push_back(static_cast<std::int16_t>(load_le(p, 2)));
      return;
    case GgufValueType::U32:
      ints.push_back(static_cast<std::int64_t>(load_le(p, 4)));
      return;
    case GgufValueType::I32:
      ints.push_back(static_cast<std::int32_t>(load_le(p, 4)));
      return;
    case GgufValueType::U64: {
      std::uint64_t v = load_le(p, 8);
      // Values from 2^63 up are clamped to 2^63-1. A plain cast would make them negative, and
      // uint() would then answer as if the key held no usable value.
      ints.push_back(v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                               : static_cast<std::int64_t>(v));
      return;
    }
    case GgufValueType::I64:
      ints.push_back(static_cast<std::int64_t>(load_le(p, 8)));
      return;
    case GgufValueType::F32: {
      std::uint32_t bits = static_cast<std::uint32_t>(load_le(p, 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      floats.push_back(f);
      return;
    }
    case GgufValueType::F64: {
      std::uint64_t bits = load_le(p, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      floats.push_back(d);
      return;
    }
    // read_value() handles these before it reaches decode(), so no value is pushed for them.
    case GgufValueType::String:
    case GgufValueType::Array:
      return;
  }
}

// The methods share pos_ and error_, and neither is reset, so one Reader serves one run(). Each
// method that reports false or nullopt has gone through fail() first; run() depends on that when
// it dereferences error_. New failure paths must keep to it.
class Reader {
 public:
  explicit Reader(GgufByteSource& source) : source_(source) {}

  Result<GgufModel> run();

 private:
  // Makes [pos_, pos_ + n) readable; on failure records why, naming `what`.
  // `what` (a callable giving a text) names what is read, in messages: only
  // formatted when reading fails, since a tokenizer has hundreds of thousands.
  bool need(std::uint64_t n, const auto& what) {
    std::uint64_t end = 0;
    if (!within_limit(n, end, what)) return false;
    const std::uint64_t start = source_.window_start();
    // Bytes already in the window cost no call to the source. After skip() has moved pos_ beyond
    // the window this test fails, and the source is asked to move on.
    if (pos_ >= start && end <= start + source_.window().size()) return true;
    if (source_.request(pos_, end)) return true;
    return fail(fmt::format("{} at byte {} {}", what(), pos_, source_.shortfall(end)));
  }

  // Steps over n bytes that are not looked at: a source that knows the file's
  // size need not read them.
  bool skip(std::uint64_t n, const auto& what) {
    std::uint64_t end = 0;
    if (!within_limit(n, end, what)) return false;
    const auto size = source_.file_size();
    // Without a known size, only loading the bytes shows that they exist. With one, comparing
    // `end` to it is enough, and pos_ may then land outside the window until the next need().
    if (!size && !need(n, what)) return false;
    if (size && end > *size)
      return fail(fmt::format("{} at byte {} {}", what(), pos_, source_.shortfall(end)));
    pos_ = end;
    return true;
  }

  bool within_limit(std::uint64_t n, std::uint64_t& end, const auto& what) {
    // Overflow is tested first: a length near 2^64 would wrap pos_ + n to a small `end` that
    // passes the cap. On success `end` is left set for the caller.
    if (!__builtin_add_overflow(pos_, n, &end) && end <= kGgufMaxHeaderBytes) return true;
    return fail(fmt::format("{} at byte {} would end past {} MiB; longer headers are refused",
                            what(), pos_, kGgufMaxHeaderBytes / kMiB));
  }

  // Checks that `count` values of at least `each` bytes can follow before
  // anything is read or reserved for them.
  bool room_for(std::uint64_t count, std::uint64_t each, const auto& what) {
    // pos_ is clamped here and below because an unsigned difference would wrap to a huge allowance
    // if pos_ were past the limit.
    const std::uint64_t left = kGgufMaxHeaderBytes - std::min(pos_, kGgufMaxHeaderBytes);
    std::uint64_t limit = left;
    if (auto size = source_.file_size()) limit = std::min(limit, *size - std::min(pos_, *size));
    // Dividing avoids a product that could wrap: 2^61 strings of 8 bytes make 2^64, which becomes
    // 0 and would pass. Once this holds, count * each is no larger than the header cap, and
    // skip_array() relies on that when it multiplies.
    if (count <= limit / each) return true;
    return fail(fmt::format("{} at byte {} claims {} entries, more than the {} could hold", what(),
                            pos_, count,
                            limit == left ? "largest header read" : "rest of the file"));
  }

  bool fail(std::string message) {
    // Only the first message is kept. The false result lets callers write `return fail(...)`.
    if (!error_) error_ = "GGUF header: " + std::move(message);
    return false;
  }

  // The byte at pos_ (after need()).
  const char* at() const { return source_.window().data() + (pos_ - source_.window_start()); }

  std::optional<std::uint64_t> read_int(std::size_t n, const auto& what) {
    // pos_ moves only after need() succeeds, so a failure message names the byte where the field
    // starts.
    if (!need(n, what)) return std::nullopt;
    std::uint64_t v = load_le(at(), n);
    pos_ += n;
    return v;
  }

  // A string's bytes; `keep_up_to` bounds what is copied (longer ones are skipped).
  std::optional<std::string> read_string(const auto& what, std::uint64_t max_length,
                                         std::uint64_t keep_up_to, std::uint64_t* length);
  bool read_value(GgufEntry& entry, GgufValueType type, std::string_view key);
  bool skip_array(GgufValueType element, std::uint64_t count, std::uint32_t depth,
                  std::string_view key);
  std::optional<GgufValueType> read_type(std::string_view key);
  bool read_tensor(GgufModel& model, std::unordered_set<std::string>& names, std::uint64_t i);
  bool check_layout(GgufModel& model);

  // Borrowed, so the source must outlive the Reader.
  GgufByteSource& source_;
  // An offset in the whole file, not in the window; at() converts it.
  std::uint64_t pos_ = 0;
  // Array elements decoded so far over all entries, counted against kGgufKeptItems.
  std::uint64_t kept_items_ = 0;
  std::optional<std::string> error_;
};

std::optional<std::string> Reader::read_string(const auto& what, std::uint64_t max_length,
                                               std::uint64_t keep_up_to, std::uint64_t* length) {
  auto n = read_int(8, what);
  if (!n) return std::nullopt;
  if (*n > max_length) {
    // Steps back over the length just read, so the message points at the start of the string's
    // length field.
    pos_ -= 8;
    fail(fmt::format("{} at byte {} is {} bytes long (at most {} are accepted)", what(), pos_, *n,
                     max_length));
    return std::nullopt;
  }
  // Reported before the choice to keep or skip, since a skipped string comes back empty and only
  // its length tells it from one that is really empty.
  if (length) *length = *n;
  if (*n > keep_up_to) {
    if (!skip(*n, what)) return std::nullopt;
    return std::string();
  }
  if (!need(*n, what)) return std::nullopt;
  // Copied while the window still holds the bytes: a later request() may let them go. at() also
  // depends on pos_, so the cursor moves afterwards.
  std::string text(at(), *n);
  pos_ += *n;
  return text;
}

std::optional<GgufValueType> Reader::read_type(std::string_view key) {
  // read_int() moves pos_ past the field, so its start is remembered for the message.
  const std::uint64_t where = pos_;
  auto raw = read_int(4, [&] { return fmt::format("the type of '{}'", key); });
  if (!raw) return std::nullopt;
  // The type ids run from 0 to 12 without gaps, so one upper bound is enough to make the cast
  // below yield a named enumerator.
  if (*raw > static_cast<std::uint32_t>(GgufValueType::F64)) {
    fail(fmt::format("'{}' at byte {} has unknown value type {}", key, where, *raw));
    return std::nullopt;
  }
  return static_cast<GgufValueType>(*raw);
}

// Walks over an array's elements without keeping them; nested arrays recurse,
// at most kGgufMaxNesting levels.
bool Reader::skip_array(GgufValueType element, std::uint64_t count, std::uint32_t depth,
                        std::string_view key) {
  if (!room_for(count, min_size(element), [&] { return fmt::format("array '{}'", key); }))
    return false;
  // The product cannot overflow, because room_for() has just bounded it by the header cap.
  if (is_fixed_size(element))
    return skip(count * min_size(element), [&] { return fmt::format("array '{}'", key); });
  for (std::uint64_t i = 0; i < count; ++i) {
    if (element == GgufValueType::String) {
      // Vocabularies hold a few hundred thousand strings: step over those
      // whose bytes are in hand directly; the general path asks for more
      // bytes and words the errors.
      // (A local offset: the window's bytes may alias pos_ as far as the
      // compiler knows, which would store it on every step.)
      const std::string_view d = source_.window();
      const std::uint64_t start = source_.window_start();
      // If skip() left pos_ beyond the window, the inner loop does not run and pos_ is written
      // back unchanged.
      if (pos_ >= start) {
        std::uint64_t at = pos_ - start;
        while (i < count && at + 8 <= d.size()) {
          const std::uint64_t n = load_u64(d.data() + at);
          // Compares against what is left after the length field; adding n to `at` first could
          // wrap for a huge n. For "a" and "bc", `at` goes from 0 to 9 to 19, each string taking 8
          // bytes plus its text.
          if (n > d.size() - at - 8) break;
          at += 8 + n;
          ++i;
        }
        pos_ = start + at;
      }
      // The inner loop may have stepped over the last string. Without this check the call below
      // would read one string too many.
      if (i == count) break;
      // Handles the one string that the window did not hold completely; the outer ++i counts it.
      // Keeping up to 0 bytes means its text is skipped, not copied.
      if (!read_string([&] { return fmt::format("string {} of '{}'", i, key); },
                       kGgufMaxHeaderBytes, 0, nullptr))
        return false;
      continue;
    }
    // read_value() starts at depth 1, so eight arrays may be nested, and the eighth may hold
    // scalars or strings but no further array. The test runs per element, so an empty array of
    // arrays at the last level passes. It also bounds the recursion.
    if (depth >= kGgufMaxNesting)
      return fail(fmt::format("arrays in '{}' nest deeper than {} levels", key, kGgufMaxNesting));
    auto inner = read_type(key);
    if (!inner) return false;
    auto n = read_int(8, [&] { return fmt::format("the length of an array in '{}'", key); });
    if (!n || !skip_array(*inner, *n, depth + 1, key)) return false;
  }
  return true;
}

bool Reader::read_value(GgufEntry& entry, GgufValueType type, std::string_view key) {
  entry.type = type;
  if (type == GgufValueType::String) {
    auto text = read_string([&] { return fmt::format("the value of '{}'", key); },
                            kGgufMaxHeaderBytes, kGgufKeptString, &entry.count);
    if (!text) return false;
    entry.text = std::move(*text);
    // Derived from the length, not from the text: a string that was skipped has empty text and a
    // count above the bound.
    entry.kept = entry.count <= kGgufKeptString;
    return true;
  }
  if (type != GgufValueType::Array) {
    // For a scalar min_size() is exact, so the same number serves for loading, decoding and
    // advancing.
    if (!need(min_size(type), [&] { return fmt::format("the value of '{}'", key); })) return false;
    decode(type, at(), entry.ints, entry.floats);
    pos_ += min_size(type);
    entry.kept = true;
    return true;
  }
  auto element = read_type(key);
  if (!element) return false;
  auto count = read_int(8, [&] { return fmt::format("the length of '{}'", key); });
  if (!count) return false;
  entry.element_type = *element;
  entry.count = *count;
  const bool keep =
      is_fixed_size(*element) && *count <= kGgufKeptArray && kept_items_ + *count <= kGgufKeptItems;
  // Skipping is not an error: the entry keeps its element type and count, and `kept` stays false.
  if (!keep) return skip_array(*element, *count, 1, key);
  const std::uint64_t each = min_size(*element);
  // The whole array has to be in the window at once, at most 4096 * 8 bytes = 32 KiB. pos_ stays
  // put during the loop so that at() remains the base of each element.
  if (!need(*count * each, [&] { return fmt::format("array '{}'", key); })) return false;
  for (std::uint64_t i = 0; i < *count; ++i)
    decode(*element, at() + i * each, entry.ints, entry.floats);
  pos_ += *count * each;
  kept_items_ += *count;
  entry.kept = true;
  return true;
}

bool Reader::read_tensor(GgufModel& model, std::unordered_set<std::string>& names,
                         std::uint64_t i) {
  // Both bounds are equal, so a name is either refused or returned in full, not skipped to an
  // empty string.
  auto name = read_string([&] { return fmt::format("the name of tensor {}", i); }, kGgufMaxName,
                          kGgufMaxName, nullptr);
  if (!name) return false;
  if (!names.insert(*name).second) return fail(fmt::format("tensor '{}' appears twice", *name));
  auto n_dims = read_int(4, [&] { return fmt::format("the dimensions of '{}'", *name); });
  if (!n_dims) return false;
  // Checked before the dimensions are read, which bounds the loop below to four.
  if (*n_dims > 4)
    return fail(fmt::format("tensor '{}' has {} dimensions (at most 4)", *name, *n_dims));
  std::vector<std::uint64_t> dims;
  for (std::uint64_t d = 0; d < *n_dims; ++d) {
    auto dim = read_int(8, [&] { return fmt::format("a dimension of '{}'", *name); });
    if (!dim) return false;
    dims.push_back(*dim);
  }
  auto type = read_int(4, [&] { return fmt::format("the type of '{}'", *name); });
  auto offset =
      type ? read_int(8, [&] { return fmt::format("the offset of '{}'", *name); }) : std::nullopt;
  if (!offset) return false;
  auto tensor = make_gguf_tensor(std::move(*name), dims, *type, *offset);
  // The message from make_gguf_tensor() goes through fail(), which adds the header prefix and sets
  // error_ for run().
  if (!tensor) return fail(tensor.message());
  model.tensors.push_back(std::move(*tensor));
  return true;
}

// Tensors must start on the alignment, lie inside the file and not overlap.
bool Reader::check_layout(GgufModel& model) {
  // run() has ensured a non-zero power of two, so the modulo is defined. The outer % a adds
  // nothing when the header already ends on a boundary: with a = 32, 100 bytes get 28 of padding
  // and end at 128, while 96 stay 96.
  const std::uint64_t a = model.alignment;
  if (__builtin_add_overflow(model.header_bytes, (a - model.header_bytes % a) % a,
                             &model.data_offset))
    return fail("the data section starts past 2^64");
  for (const auto& t : model.tensors) {
    // Offsets count from data_offset, itself a multiple of a, so an aligned offset also gives an
    // aligned position in the file.
    if (t.offset % a != 0)
      return fail(
          fmt::format("tensor '{}' at offset {} is not aligned to {} bytes", t.name, t.offset, a));
    std::uint64_t end = 0;
    if (__builtin_add_overflow(model.data_offset, t.offset, &end) ||
        __builtin_add_overflow(end, t.bytes, &end))
      return fail(fmt::format("tensor '{}' ends past 2^64", t.name));
    // With an unknown file size this check is left out, and only overflow, alignment and overlap
    // are tested.
    if (model.file_size && end > *model.file_size)
      return fail(
          fmt::format("tensor '{}' ({} bytes at offset {}) ends past the end of the file "
                      "({} bytes)",
                      t.name, t.bytes, t.offset, *model.file_size));
  }
  // Pointers into model.tensors, which must not grow while they are in use. Tensors without bytes
  // are left out, as they occupy nothing and may share an offset with another.
  std::vector<const GgufTensor*> order;
  order.reserve(model.tensors.size());
  for (const auto& t : model.tensors)
    if (t.bytes > 0) order.push_back(&t);
  std::sort(order.begin(), order.end(),
            [](const GgufTensor* x, const GgufTensor* y) { return x->offset < y->offset; });
  // After sorting, comparing neighbours is enough: if two tensors overlap, some neighbouring pair
  // does too. The sums cannot overflow, because the loop above has already added the larger
  // data_offset + offset + bytes.
  for (std::size_t i = 1; i < order.size(); ++i)
    if (order[i - 1]->offset + order[i - 1]->bytes > order[i]->offset)
      return fail(fmt::format("tensors '{}' and '{}' overlap", order[i - 1]->name, order[i]->name));
  return true;
}

Result<GgufModel> Reader::run() {
  GgufModel model;
  // Dereferences error_, so it may be called only after a Reader method has failed; faults found
  // here directly use make_error().
  auto error = [&]() -> Result<GgufModel> { return make_error(*error_); };
  if (!need(4, [] { return std::string("the magic number"); })) return error();
  if (std::memcmp(at(), "GGUF", 4) != 0)
    return make_error("not a GGUF file (it does not begin with \"GGUF\")");
  pos_ = 4;
  auto version = read_int(4, [] { return std::string("the version"); });
  if (!version) return error();
  const auto v = static_cast<std::uint32_t>(*version);
  if (v != 2 && v != 3) {
    // A big-endian version 3 is stored as 00 00 00 03 and reads as 0x03000000 here; swapping gives
    // 3. Testing this first gives such files their own message instead of an unknown version.
    if (byte_swap(v) >= 1 && byte_swap(v) <= 3)
      return make_error("GGUF header: big-endian GGUF files are not supported");
    if (v == 1) return make_error("GGUF header: version 1 is not supported (versions 2 and 3 are)");
    return make_error(fmt::format("GGUF header: unknown version {}", v));
  }
  model.version = v;
  auto n_tensors = read_int(8, [] { return std::string("the tensor count"); });
  auto n_kv =
      n_tensors ? read_int(8, [] { return std::string("the metadata count"); }) : std::nullopt;
  if (!n_kv) return error();
  // The fixed caps come before room_for(), so absurd counts are refused even when the source does
  // not know the file's size.
  if (*n_tensors > kGgufMaxTensors)
    return make_error(fmt::format("GGUF header: claims {} tensors (at most {} are read)",
                                  *n_tensors, kGgufMaxTensors));
  if (*n_kv > kGgufMaxKeys)
    return make_error(fmt::format("GGUF header: claims {} metadata entries (at most {} are read)",
                                  *n_kv, kGgufMaxKeys));
  // Every entry takes a key length, a type and a value; every tensor descriptor
  // a name length, a dimension count, a type and an offset.
  if (!room_for(*n_kv, 13, [] { return std::string("the metadata"); }) ||
      !room_for(*n_tensors, 24, [] { return std::string("the tensor list"); }))
    return error();

  // The count has passed both kGgufMaxKeys and room_for(), so the claim alone cannot make this
  // reservation large.
  model.metadata.reserve(*n_kv);
  for (std::uint64_t i = 0; i < *n_kv; ++i) {
    auto key = read_string([&] { return fmt::format("the key of metadata entry {}", i); },
                           kGgufMaxName, kGgufMaxName, nullptr);
    if (!key) return error();
    if (model.index.count(*key))
      return make_error(fmt::format("GGUF header: key '{}' appears twice", *key));
    auto type = read_type(*key);
    if (!type) return error();
    GgufEntry entry;
    entry.key = *key;
    if (!read_value(entry, *type, *key)) return error();
    // size() is the position the entry is about to take, so this must precede push_back(). It also
    // needs entry.key before the move empties it.
    model.index.emplace(entry.key, model.metadata.size());
    model.metadata.push_back(std::move(entry));
  }

  if (const GgufEntry* align = model.find("general.alignment")) {
    auto a = model.uint("general.alignment");
    // A power of two has one bit set: 64 & 63 is 0, while 48 & 47 is 32. Zero would pass that test
    // and later divide by zero, so it is refused separately. uint() yields nothing for negative,
    // boolean and float values.
    if (!a || align->type == GgufValueType::Array || *a == 0 || (*a & (*a - 1)) != 0 ||
        *a > (1u << 30))
      return make_error("GGUF header: general.alignment is not a power of two up to 2^30");
    model.alignment = *a;
  }

  model.tensors.reserve(*n_tensors);
  std::unordered_set<std::string> names;
  for (std::uint64_t i = 0; i < *n_tensors; ++i)
    if (!read_tensor(model, names, i)) return error();
  // The cursor now stands just after the last descriptor. check_layout() derives data_offset from
  // this and reads file_size, so both are set before it.
  model.header_bytes = pos_;
  model.file_size = source_.file_size();
  if (!check_layout(model)) return error();
  return model;
}

}  // namespace

// Returns a pointer into `metadata`, invalid once that vector reallocates. Entries added by hand
// are not found until finish_index() runs.
const GgufEntry* GgufModel::find(std::string_view key) const {
  auto it = index.find(std::string(key));
  return it == index.end() ? nullptr : &metadata[it->second];
}

std::optional<std::uint64_t> GgufModel::uint(std::string_view key) const {
  const GgufEntry* e = find(key);
  if (!e || e->type == GgufValueType::Array || e->ints.size() != 1 || e->ints[0] < 0 ||
      e->type == GgufValueType::Bool)
    return std::nullopt;
  return static_cast<std::uint64_t>(e->ints[0]);
}

// Integers and booleans are converted too, and those beyond 2^53 may be rounded. Strings leave
// both vectors empty and so give nothing.
std::optional<double> GgufModel::number(std::string_view key) const {
  const GgufEntry* e = find(key);
  if (!e || e->type == GgufValueType::Array) return std::nullopt;
  if (e->floats.size() == 1) return e->floats[0];
  if (e->ints.size() == 1) return static_cast<double>(e->ints[0]);
  return std::nullopt;
}

std::optional<std::string> GgufModel::string(std::string_view key) const {
  const GgufEntry* e = find(key);
  // Testing `kept` separates an empty string, which is returned, from one too long to hold, which
  // gives nothing.
  if (!e || e->type != GgufValueType::String || !e->kept) return std::nullopt;
  return e->text;
}

std::optional<std::vector<std::int64_t>> GgufModel::ints(std::string_view key) const {
  const GgufEntry* e = find(key);
  if (!e || !e->kept || !e->floats.empty()) return std::nullopt;
  if (e->type == GgufValueType::String) return std::nullopt;
  if (e->type == GgufValueType::Array &&
      (e->element_type == GgufValueType::String || e->element_type == GgufValueType::Array))
    return std::nullopt;
  return e->ints;
}

// Starts from an empty index so that stale positions do not survive. emplace() does not overwrite,
// so the first entry wins if a key occurs twice.
void GgufModel::finish_index() {
  index.clear();
  for (std::size_t i = 0; i < metadata.size(); ++i) index.emplace(metadata[i].key, i);
}

// The start is ignored because the window is the whole buffer from offset 0. wanted_ records the
// furthest end even for requests that succeed, while ran_out_ is set only for partial data, where
// more bytes could still arrive.
bool GgufMemorySource::request(std::uint64_t, std::uint64_t end) {
  wanted_ = std::max(wanted_, end);
  if (end <= bytes_.size()) return true;
  if (partial_) ran_out_ = true;
  return false;
}

std::string GgufMemorySource::shortfall(std::uint64_t end) const {
  if (partial_) return fmt::format("needs {} bytes; {} arrived", end, bytes_.size());
  return fmt::format("runs past the end of the file ({} bytes)",
                     file_size_.value_or(bytes_.size()));
}

Result<GgufTensor> make_gguf_tensor(std::string name, const std::vector<std::uint64_t>& dims,
                                    std::uint64_t type, std::uint64_t offset) {
  GgufTensor t;
  t.name = std::move(name);
  if (dims.size() > 4)
    return make_error(
        fmt::format("tensor '{}' has {} dimensions (at most 4)", t.name, dims.size()));
  t.n_dims = static_cast<std::uint32_t>(dims.size());
  // Starting from 1 means a tensor without dimensions holds one value; unused dims keep their
  // default of 1.
  t.elements = 1;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    // Tested at each step, before the product can wrap: with three dimensions of 2^32 the second
    // already reaches 2^64 and is refused.
    if (dims[d] > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_mul_overflow(t.elements, dims[d], &t.elements) ||
        t.elements > static_cast<std::uint64_t>(INT64_MAX))
      return make_error(fmt::format("tensor '{}' claims more than 2^63 values", t.name));
    t.dims[d] = dims[d];
  }
  // The range test precedes the narrowing; otherwise 2^32 would truncate to type id 0 and be
  // accepted as that type.
  const GgmlType* gt = type <= UINT32_MAX ? ggml_type(static_cast<std::uint32_t>(type)) : nullptr;
  if (!gt) return make_error(fmt::format("tensor '{}' has unknown ggml type {}", t.name, type));
  // Must come before the modulo below, which would divide by zero.
  if (gt->block_size == 0)
    return make_error(fmt::format("tensor '{}' has ggml type {} ({}), which ggml no longer has",
                                  t.name, gt->id, gt->name));
  t.type = gt->id;
  // dims[0] is the row length, and blocks do not span rows. With 256-value blocks a row of 512
  // fits, while a row of 100 is refused.
  if (t.dims[0] % gt->block_size != 0)
    return make_error(
        fmt::format("tensor '{}' has rows of {} values, not whole {}-value blocks of {}", t.name,
                    t.dims[0], gt->block_size, gt->name));
  auto bytes = ggml_bytes(*gt, t.elements);
  if (!bytes) return make_error(fmt::format("tensor '{}' is too large to size", t.name));
  t.bytes = *bytes;
  t.offset = offset;
  return t;
}

Result<GgufModel> read_gguf(GgufByteSource& source) { return Reader(source).run(); }

// The source lives only for this call. The model holds its own copies of the strings, so it does
// not depend on `bytes` afterwards.
Result<GgufModel> parse_gguf(std::string_view bytes, std::optional<std::uint64_t> file_size) {
  GgufMemorySource source(bytes, file_size);
  return read_gguf(source);
}

}  // namespace vantor
