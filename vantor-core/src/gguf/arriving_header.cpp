/*
 * Runs read_gguf on a second thread against a byte source that blocks until add() supplies what it
 * asks for. add() puts bytes in incoming_, wakes the reader and sleeps until the reader has either
 * stored result_ or emptied incoming_ and gone back to waiting. One mutex and one condition
 * variable carry both directions, so each side waits on its own predicate. close() ends the
 * waiting and joins the thread, after which the outcome is final.
 */
#include "gguf/arriving_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace vantor {

// The reader's side: a window over the bytes taken so far, from the first one
// still wanted. Only the reader's thread touches it; bytes cross over through
// the owner's incoming_ under its lock.
class ArrivingGgufHeader::Source : public GgufByteSource {
 public:
  explicit Source(ArrivingGgufHeader& owner) : owner_(owner) {}

  bool request(std::uint64_t begin, std::uint64_t end) override {
    if (begin < start_) return false;  // let go already; a reader reads front to back
    std::unique_lock lock(owner_.mutex_);
    // Bytes past the file's end never come: fail now rather than wait for them.
    if (owner_.file_size_ && end > *owner_.file_size_) return false;
    if (end > owner_.budget_) {
      owner_.over_budget_ = true;
      return false;
    }
    // Skipped bytes may not have arrived yet, so dropping can take several rounds. With start_ 0
    // and 10 bytes held, request(12, 16) drops all 10; when 8 more come it drops 2, and bytes 12
    // to 17 satisfy it.
    for (;;) {
      window_.append(owner_.incoming_);
      owner_.incoming_.clear();
      const std::uint64_t drop = std::min<std::uint64_t>(begin - start_, window_.size());
      window_.erase(0, static_cast<std::size_t>(drop));
      start_ += drop;
      if (start_ == begin && end <= start_ + window_.size()) return true;
      if (owner_.closed_) {
        owner_.ran_out_ = !owner_.whole_;
        return false;
      }
      owner_.waiting_ = true;
      owner_.changed_.notify_all();
      owner_.changed_.wait(lock, [&] { return !owner_.incoming_.empty() || owner_.closed_; });
      owner_.waiting_ = false;
    }
  }
  // The view is good only until the next request(), which appends to and erases from window_.
  std::string_view window() const override { return window_; }
  std::uint64_t window_start() const override { return start_; }
  std::optional<std::uint64_t> file_size() const override { return owner_.file_size_; }
  std::string shortfall(std::uint64_t end) const override {
    std::lock_guard lock(owner_.mutex_);
    const bool past_end = owner_.file_size_ && end > *owner_.file_size_;
    if (!past_end && !owner_.whole_)
      return fmt::format("needs {} bytes; {} arrived", end, owner_.arrived_);
    return fmt::format("runs past the end of the file ({} bytes)",
                       owner_.file_size_.value_or(owner_.arrived_));
  }

 private:
  ArrivingGgufHeader& owner_;
  std::string window_;
  std::uint64_t start_ = 0;
};

// reader_ is declared last, so the state run() uses exists before the thread starts.
ArrivingGgufHeader::ArrivingGgufHeader(std::optional<std::uint64_t> file_size, std::uint64_t budget)
    : file_size_(file_size), budget_(budget), reader_([this] { run(); }) {}

ArrivingGgufHeader::~ArrivingGgufHeader() { close(false); }

void ArrivingGgufHeader::run() {
  Source source(*this);
  std::optional<Result<GgufModel>> result;
  try {
    result = read_gguf(source);
  } catch (const std::exception& e) {
    // An exception leaving the thread's function would terminate the process; as a result it also
    // releases a waiting add().
    result = make_error(fmt::format("GGUF header: {}", e.what()));
  }
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
  changed_.notify_all();
}

bool ArrivingGgufHeader::add(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  // After this check arrived_ is at most budget_, so the subtraction below can't wrap.
  if (result_ || closed_) return false;
  const auto take =
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), budget_ - arrived_));
  incoming_.append(bytes.substr(0, take));
  arrived_ += take;
  changed_.notify_all();
  // Settled: done, or waiting again with everything taken.
  changed_.wait(lock, [&] { return result_ || (waiting_ && incoming_.empty()); });
  return !result_;
}

void ArrivingGgufHeader::close(bool whole) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      closed_ = true;
      // Only the first call decides whole_; the destructor's close(false) can't alter it.
      whole_ = whole;
    }
    changed_.notify_all();
  }
  // Joined with the mutex released, because run() needs it to store result_.
  if (reader_.joinable()) reader_.join();
}

std::optional<Result<GgufModel>> ArrivingGgufHeader::take_outcome() {
  std::lock_guard lock(mutex_);
  // A reader that ran out still sets result_, so ran_out_ is what hides that error.
  if (!result_ || ran_out_) return std::nullopt;
  return std::move(result_);
}

bool ArrivingGgufHeader::over_budget() const {
  std::lock_guard lock(mutex_);
  return over_budget_;
}

}  // namespace vantor
