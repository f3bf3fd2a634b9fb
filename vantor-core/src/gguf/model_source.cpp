/*
 * Turns a text into the place a model's GGUF header is read from, and reads that header when it is
 * a local file. parse_model_source only sorts the text and opens nothing. read_gguf_file expands a
 * split name into the names of its parts, reads each header through a sliding window of its own
 * and merges the results, stopping at the first part that fails. The merge compares the part
 * numbers and totals the headers give with what was actually read.
 */
#include "gguf/model_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "providers/hub_gguf.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

constexpr std::string_view kForms =
    "expected a GGUF file path, ollama:NAME[:TAG] or a hub file OWNER/REPO/FILE.gguf (or "
    "OWNER/REPO with --quant)";

// Reads a local file front to back through a window of 256 KiB (more only for
// a longer run of bytes asked for at once, which a header never needs): a
// header of several megabytes costs a handful of reads into the same memory.
class GgufFileSource : public GgufByteSource {
 public:
  GgufFileSource(Host& host, std::string path, std::uint64_t size)
      : host_(host), path_(std::move(path)), size_(size) {}

  // Moves the window to start at begin and reads ahead as far as the buffer allows. This can shift
  // or reallocate the buffer, so a view from window() holds only until the next call. False means
  // the range is not wholly in the window.
  bool request(std::uint64_t begin, std::uint64_t end) override {
    if (end > size_ || end < begin) return false;
    // Keep what is still wanted of the window, then fill the rest from the file.
    std::size_t keep = 0;
    // With 262144 bytes held from position 0, a request from 262000 keeps the last 144 bytes, then
    // reads up to 262000 more from position 262144. A begin outside the window keeps nothing.
    if (begin >= start_ && begin < start_ + length_) {
      keep = static_cast<std::size_t>(start_ + length_ - begin);
      // The two ranges can overlap, which memcpy does not allow.
      std::memmove(buffer_.data(), buffer_.data() + (begin - start_), keep);
    }
    start_ = begin;
    length_ = keep;
    const std::size_t span = static_cast<std::size_t>(end - begin);
    // Growing the vector preserves the bytes just moved to its front, so this may follow the move.
    if (buffer_.size() < std::max(span, kWindow)) buffer_.resize(std::max(span, kWindow));
    // Read-ahead stops at the file's end. The subtraction cannot wrap, since begin <= end <= size_
    // was checked above.
    const std::size_t fill =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - start_));
    if (fill > length_) {
      auto got =
          host_.read_range(path_, start_ + length_, buffer_.data() + length_, fill - length_);
      // A failed read adds nothing to the window; the flag lets shortfall tell it from a read that
      // came back short.
      if (!got) read_failed_ = true;
      length_ += got.value_or(0);
      bytes_read_ += got.value_or(0);
    }
    return start_ + length_ >= end;
  }
  std::string_view window() const override { return {buffer_.data(), length_}; }
  std::uint64_t window_start() const override { return start_; }
  std::optional<std::uint64_t> file_size() const override { return size_; }
  std::string shortfall(std::uint64_t end) const override {
    if (end > size_) return fmt::format("runs past the end of the file ({} bytes)", size_);
    return read_failed_ ? "could not be read" : "could not be read whole";
  }
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 18;
  Host& host_;
  std::string path_;
  std::uint64_t size_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool read_failed_ = false;
};

// The split suffix of a file name: "-00002-of-00003.gguf" gives (2, 3) and
// where the suffix starts.
struct SplitName {
  std::size_t stem_end = 0;
  std::uint32_t index = 0;
  std::uint32_t count = 0;
};

// For "x-00002-of-00003.gguf" the suffix takes the last 20 of 21 characters, so stem_end is 1,
// index 2 and count 3. Index 0, count 0 or an index above the count means the name is not a split
// one.
std::optional<SplitName> split_name(std::string_view path) {
  constexpr std::string_view kTail = ".gguf";
  // "-" 5 digits "-of-" 5 digits ".gguf"
  constexpr std::size_t kSuffix = 1 + 5 + 4 + 5 + kTail.size();
  if (path.size() < kSuffix || !path.ends_with(kTail)) return std::nullopt;
  const std::size_t at = path.size() - kSuffix;
  std::string_view s = path.substr(at);
  if (s[0] != '-' || s.substr(6, 4) != "-of-") return std::nullopt;
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(s.substr(1, 5)) || !digits(s.substr(10, 5))) return std::nullopt;
  auto index = parse_unsigned(s.substr(1, 5));
  auto count = parse_unsigned(s.substr(10, 5));
  if (!index || !count || *index == 0 || *count == 0 || *index > *count) return std::nullopt;
  // Five digits reach 99999 at most, so the casts lose nothing.
  return SplitName{at, static_cast<std::uint32_t>(*index), static_cast<std::uint32_t>(*count)};
}

// Accepts one piece between slashes of a hub name. Refusing empty pieces is what rejects "a//b",
// and refusing ".." rejects "a/../b.gguf".
bool simple_component(std::string_view s) {
  if (s.empty() || s == "." || s == ".." || has_control_chars(s)) return false;
  return s.find('\\') == std::string_view::npos;
}

Result<GgufModel> read_one_file(Host& host, const std::string& path, std::uint64_t& bytes_read) {
  const FileStatus status = host.status(path);
  if (status.kind == FileStatus::Kind::Missing)
    return make_error(fmt::format("{}: no such file", path), ErrorKind::NotFound);
  if (status.kind != FileStatus::Kind::Regular)
    return make_error(fmt::format("{}: not a regular file", path));
  GgufFileSource source(host, path, status.size);
  auto model = read_gguf(source);
  // Added rather than assigned, so that the caller's counter sums over the parts of a split model.
  bytes_read += source.bytes_read();
  if (!model) return make_error(fmt::format("{}: {}", path, model.message()));
  return model;
}

}  // namespace

Result<ModelSource> parse_model_source(std::string_view text, bool is_path) {
  ModelSource s;
  // Tested before is_path, so the prefix wins even when a file of that name exists.
  if (text.starts_with("ollama:")) {
    s.kind = ModelSource::Kind::Ollama;
    s.name = std::string(text.substr(7));
    if (s.name.empty())
      return make_error("the Ollama source needs a model name (ollama:NAME)", ErrorKind::Invalid);
    return s;
  }
  if (is_path || text.starts_with('/') || text.starts_with('.')) {
    if (text.empty()) return make_error(std::string(kForms), ErrorKind::Invalid);
    s.path = std::string(text);
    return s;
  }
  auto parts = split(text, '/');
  const bool plain = std::all_of(parts.begin(), parts.end(), simple_component);
  // Three pieces whose last is not a valid GGUF file name match neither hub form and end in the
  // refusal below.
  if (plain && parts.size() == 3 && validate_gguf_filename(parts[2])) {
    s.kind = ModelSource::Kind::HubFile;
    s.repo = fmt::format("{}/{}", parts[0], parts[1]);
    s.file = std::string(parts[2]);
    return s;
  }
  if (plain && parts.size() == 2) {
    s.kind = ModelSource::Kind::HubRepo;
    s.repo = std::string(text);
    return s;
  }
  return make_error(fmt::format("'{}' is not a file here; {}", text, kForms), ErrorKind::Invalid);
}

// Any part's name gives the same list, because only the stem and the count are used, not the
// index.
std::optional<std::vector<std::string>> split_part_names(std::string_view path) {
  auto name = split_name(path);
  if (!name) return std::nullopt;
  std::vector<std::string> parts;
  for (std::uint32_t i = 1; i <= name->count; ++i)
    parts.push_back(
        fmt::format("{}-{:05}-of-{:05}.gguf", path.substr(0, name->stem_end), i, name->count));
  return parts;
}

Result<GgufModel> merge_split_parts(std::vector<GgufModel> parts) {
  if (parts.empty()) return make_error("a split model needs at least one part");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // split.no counts from 0 while file names and messages count from 1. A part without the key is
    // accepted as it stands.
    auto no = parts[i].uint("split.no");
    if (no && *no != i)
      return make_error(fmt::format("GGUF split: part {} says it is part {}", i + 1, *no + 1));
  }
  if (auto count = parts[0].uint("split.count"); count && *count != parts.size())
    return make_error(fmt::format("GGUF split: the first part names {} parts, {} were read", *count,
                                  parts.size()));
  // Moved from only after the checks above have read parts[0]. Metadata of the later parts is
  // dropped.
  GgufModel merged = std::move(parts[0]);
  std::unordered_set<std::string> names;
  for (const auto& t : merged.tensors) names.insert(t.name);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    for (auto& t : parts[i].tensors) {
      // insert reports false for a name already seen, so a tensor found again in a later part
      // stops the merge.
      if (!names.insert(t.name).second)
        return make_error(fmt::format("GGUF split: tensor '{}' is in more than one part", t.name));
      merged.tensors.push_back(std::move(t));
    }
  }
  // Checked last, when the tensors of all parts have been gathered; a first part without the key
  // skips it.
  if (auto total = merged.uint("split.tensors.count"); total && *total != merged.tensors.size())
    return make_error(fmt::format("GGUF split: the first part names {} tensors, the parts hold {}",
                                  *total, merged.tensors.size()));
  return merged;
}

// A name with the split suffix is never read alone: one missing part fails the whole read. The
// part's own error is passed on, which keeps its kind, such as NotFound.
Result<ModelRead> read_gguf_file(Host& host, const std::string& path) {
  ModelRead read;
  auto parts = split_part_names(path);
  if (!parts) {
    auto model = read_one_file(host, path, read.bytes_read);
    if (!model) return model.error();
    read.model = std::move(*model);
    read.files = {path};
    return read;
  }
  std::vector<GgufModel> models;
  for (const auto& part : *parts) {
    auto model = read_one_file(host, part, read.bytes_read);
    if (!model) return model.error();
    models.push_back(std::move(*model));
  }
  auto merged = merge_split_parts(std::move(models));
  // Merge errors speak of part numbers only, so the path asked for is put in front.
  if (!merged) return make_error(fmt::format("{}: {}", path, merged.message()));
  read.model = std::move(*merged);
  read.files = std::move(*parts);
  return read;
}

}  // namespace vantor
