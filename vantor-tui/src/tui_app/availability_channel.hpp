#pragma once
// The channel the availability-check threads report over: any number of
// senders (each a detached thread holding a copy), one receiver (the interface
// thread), unbounded, and never blocking the receiver.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantor {

// How a catalog model could be obtained here.
enum class DownloadAvailability { Unavailable, OllamaOnly, GgufOnly, Both };

struct AvailabilityMessage {
  std::string name;
  DownloadAvailability availability = DownloadAvailability::Unavailable;
};

class AvailabilityChannel {
  struct State {
    std::mutex mutex;
    std::deque<AvailabilityMessage> queue;
  };

 public:
  // A sending end; copies share the queue and may outlive the receiver.
  class Sender {
   public:
    void send(AvailabilityMessage message) const {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(std::move(message));
    }

   private:
    friend class AvailabilityChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  Sender sender() const { return Sender(state_); }

  // Number of messages not yet received; used only by tests.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // The oldest waiting message, or nothing at once when none waits.
  std::optional<AvailabilityMessage> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    AvailabilityMessage m = std::move(state_->queue.front());
    state_->queue.pop_front();
    return m;
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vantor
