#pragma once
// A GGUF header parsed from bytes handed over as they arrive (the chunks of a
// download), each byte looked at once: the reader runs on a thread of its own
// and waits inside its byte source for the bytes it needs next, so the moment
// the header's last byte is in, it is known complete, however slowly the
// bytes came and whether or not more follow.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "gguf/gguf_reader.hpp"
#include "util/result.hpp"

namespace vantor {

class ArrivingGgufHeader {
 public:
  // `file_size`: the whole file's size when the answer says it; `budget`:
  // the most bytes taken (a header that needs more fails, see over_budget()).
  ArrivingGgufHeader(std::optional<std::uint64_t> file_size, std::uint64_t budget);
  ~ArrivingGgufHeader();
  ArrivingGgufHeader(const ArrivingGgufHeader&) = delete;
  ArrivingGgufHeader& operator=(const ArrivingGgufHeader&) = delete;

  // Hands over the next bytes (past the budget they are dropped) and returns
  // once the reader has used all it can of them: true while it wants more,
  // false once it has an outcome.
  bool add(std::string_view bytes);
  // No more bytes come; `whole` when they were the whole file (a header cut
  // short is then an error, not a shortfall). Waits for the reader.
  void close(bool whole);

  // After add() returned false, or close(): the header, or why the bytes are
  // not one; nothing when they ran out before the header ended and were not
  // the whole file.
  std::optional<Result<GgufModel>> take_outcome();
  // The header needs more than the budget.
  bool over_budget() const;

 private:
  class Source;
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint64_t> file_size_;
  std::uint64_t budget_;
  // Shared with the reader, under mutex_.
  std::string incoming_;       // arrived, not yet taken by the reader
  std::uint64_t arrived_ = 0;  // bytes handed over (within the budget)
  bool waiting_ = false;       // the reader needs bytes that have not arrived
  bool closed_ = false;
  bool whole_ = false;
  bool ran_out_ = false;
  bool over_budget_ = false;
  std::optional<Result<GgufModel>> result_;  // set once the reader is done
  std::thread reader_;
};

}  // namespace vantor
