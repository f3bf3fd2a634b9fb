#pragma once
// The one channel the interface's background work reports over: any number of
// senders (each thread holds a copy), one receiver (the interface thread),
// unbounded, and a receive that never waits. A sender may outlive the
// receiver; what it sends then is simply never read.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantor {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::deque<T> queue;
  };

 public:
  class Sender {
   public:
    void send(T message) const {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(std::move(message));
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  Sender sender() const { return Sender(state_); }

  // The oldest waiting message, or nothing at once when none waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> m(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return m;
  }

  // Number of messages not yet received; used only by tests.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vantor
