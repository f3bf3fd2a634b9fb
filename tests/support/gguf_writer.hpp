#pragma once
// Used only by tests: writes GGUF files (version 3 unless asked otherwise,
// little-endian) from metadata and tensor descriptions: small files with their
// tensor data, and large sparse files whose headers describe real models with
// the data area left as a hole. Written from the format's public description,
// independently of the reader under test; raw() lets a test put any bytes
// into a header.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::testkit {

// GGUF metadata value types.
enum class Gguf : std::uint32_t {
  U8 = 0,
  I8 = 1,
  U16 = 2,
  I16 = 3,
  U32 = 4,
  I32 = 5,
  F32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  U64 = 10,
  I64 = 11,
  F64 = 12,
};

// A ggml tensor type: its id, values per block and bytes per block.
struct Ggml {
  std::uint32_t id;
  std::uint64_t block;
  std::uint64_t bytes;
};
inline constexpr Ggml kF32{0, 1, 4};
inline constexpr Ggml kF16{1, 1, 2};
inline constexpr Ggml kQ4_0{2, 32, 18};
inline constexpr Ggml kQ8_0{8, 32, 34};
inline constexpr Ggml kQ4_K{12, 256, 144};
inline constexpr Ggml kQ6_K{14, 256, 210};

// Little-endian encoders (bytes beyond the eighth are zero).
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xff) : 0);
}
inline void put_string(std::string& out, const std::string& s) {
  put_le(out, s.size(), 8);
  out += s;
}

class GgufWriter {
 public:
  struct Tensor {
    std::string name;
    std::vector<std::uint64_t> dims;
    Ggml type;
    std::optional<std::string> data;      // written when given (else zeros or a hole)
    std::optional<std::uint64_t> offset;  // forced offset (else the next aligned one)
    std::uint64_t elements() const {
      std::uint64_t n = 1;
      for (auto d : dims) n *= d;
      return n;
    }
    std::uint64_t bytes() const { return elements() / type.block * type.bytes; }
  };

  std::uint32_t version = 3;
  std::uint64_t alignment = 32;  // the layout's alignment; write general.alignment yourself

  // Metadata, in the order added.
  GgufWriter& raw(const std::string& key, Gguf type, const std::string& value_bytes) {
    put_string(kv_, key);
    put_le(kv_, static_cast<std::uint32_t>(type), 4);
    kv_ += value_bytes;
    ++n_kv_;
    return *this;
  }
  GgufWriter& u32(const std::string& key, std::uint32_t v) { return raw(key, Gguf::U32, le(v, 4)); }
  GgufWriter& i32(const std::string& key, std::int32_t v) {
    return raw(key, Gguf::I32, le(static_cast<std::uint32_t>(v), 4));
  }
  GgufWriter& u64(const std::string& key, std::uint64_t v) { return raw(key, Gguf::U64, le(v, 8)); }
  GgufWriter& f32(const std::string& key, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return raw(key, Gguf::F32, le(bits, 4));
  }
  GgufWriter& boolean(const std::string& key, bool v) { return raw(key, Gguf::Bool, le(v, 1)); }
  GgufWriter& str(const std::string& key, const std::string& v) {
    std::string b;
    put_string(b, v);
    return raw(key, Gguf::String, b);
  }
  GgufWriter& u32s(const std::string& key, const std::vector<std::uint32_t>& v) {
    std::string b = array_head(Gguf::U32, v.size());
    for (auto x : v) put_le(b, x, 4);
    return raw(key, Gguf::Array, b);
  }
  GgufWriter& i32s(const std::string& key, const std::vector<std::int32_t>& v) {
    std::string b = array_head(Gguf::I32, v.size());
    for (auto x : v) put_le(b, static_cast<std::uint32_t>(x), 4);
    return raw(key, Gguf::Array, b);
  }
  GgufWriter& f32s(const std::string& key, const std::vector<float>& v) {
    std::string b = array_head(Gguf::F32, v.size());
    for (float x : v) {
      std::uint32_t bits;
      std::memcpy(&bits, &x, 4);
      put_le(b, bits, 4);
    }
    return raw(key, Gguf::Array, b);
  }
  GgufWriter& bools(const std::string& key, const std::vector<bool>& v) {
    std::string b = array_head(Gguf::Bool, v.size());
    for (bool x : v) put_le(b, x, 1);
    return raw(key, Gguf::Array, b);
  }
  GgufWriter& strs(const std::string& key, const std::vector<std::string>& v) {
    std::string b = array_head(Gguf::String, v.size());
    for (const auto& x : v) put_string(b, x);
    return raw(key, Gguf::Array, b);
  }

  GgufWriter& tensor(const std::string& name, std::vector<std::uint64_t> dims, Ggml type,
                     std::optional<std::string> data = std::nullopt) {
    tensors_.push_back({name, std::move(dims), type, std::move(data), std::nullopt});
    return *this;
  }
  std::vector<Tensor>& tensors() { return tensors_; }

  static std::string le(std::uint64_t v, int bytes) {
    std::string s;
    put_le(s, v, bytes);
    return s;
  }
  static std::string array_head(Gguf element, std::uint64_t count) {
    std::string s = le(static_cast<std::uint32_t>(element), 4);
    put_le(s, count, 8);
    return s;
  }

  // Offsets of the tensors in the data section, each aligned after the last.
  std::vector<std::uint64_t> offsets() const {
    std::vector<std::uint64_t> out;
    std::uint64_t at = 0;
    for (const auto& t : tensors_) {
      at = (at + alignment - 1) / alignment * alignment;
      out.push_back(t.offset.value_or(at));
      at = out.back() + t.bytes();
    }
    return out;
  }

  // Everything before the tensor data, padded to the alignment.
  std::string header() const {
    std::string out = "GGUF";
    put_le(out, version, 4);
    put_le(out, tensors_.size(), 8);
    put_le(out, n_kv_, 8);
    out += kv_;
    auto offs = offsets();
    for (std::size_t i = 0; i < tensors_.size(); ++i) {
      const auto& t = tensors_[i];
      put_string(out, t.name);
      put_le(out, t.dims.size(), 4);
      for (auto d : t.dims) put_le(out, d, 8);
      put_le(out, t.type.id, 4);
      put_le(out, offs[i], 8);
    }
    out.resize((out.size() + alignment - 1) / alignment * alignment, '\0');
    return out;
  }

  std::uint64_t data_bytes() const {
    std::uint64_t end = 0;
    auto offs = offsets();
    for (std::size_t i = 0; i < tensors_.size(); ++i)
      end = std::max(end, offs[i] + tensors_[i].bytes());
    return end;
  }

  // The whole file in memory: header, then the data (given bytes or zeros).
  std::string bytes() const {
    std::string out = header();
    const std::size_t base = out.size();
    out.resize(base + data_bytes(), '\0');
    auto offs = offsets();
    for (std::size_t i = 0; i < tensors_.size(); ++i)
      if (tensors_[i].data)
        out.replace(base + offs[i], tensors_[i].data->size(), *tensors_[i].data);
    return out;
  }

  // What write() puts in the file: the whole of it when some tensor has
  // data, else the header alone, followed by a hole up to file_size().
  std::string written() const {
    bool any_data = false;
    for (const auto& t : tensors_) any_data = any_data || t.data.has_value();
    return any_data ? bytes() : header();
  }
  std::uint64_t file_size() const { return header().size() + data_bytes(); }

  // Writes the file; the data area is written when some tensor has data,
  // else left as a hole of the right size (a 40 GB model takes no disk).
  void write(const std::string& path) const {
    const std::string head = written();
    const bool any_data = head.size() == file_size();
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const bool ok =
        ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
        (any_data || ::ftruncate(fd, static_cast<off_t>(head.size() + data_bytes())) == 0);
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
  }

 private:
  std::string kv_;
  std::uint64_t n_kv_ = 0;
  std::vector<Tensor> tensors_;
};

}  // namespace vantor::testkit
