/*
 * Carries events from a worker to one consumer through a mutex-guarded queue in a ChannelState
 * that both ends share, so either may die first. Each end leaves by setting its own flag under the
 * mutex: sender_gone closes the channel, receiver_gone makes send refuse and cancelled() true. One
 * condition variable announces both new events and the sender's end. The receive methods look at
 * the queue before sender_gone, so events sent just before the worker ended are still delivered.
 */
#include "providers/transfer.hpp"

namespace vantor {

TransferSender::~TransferSender() {
  // An end that was moved from holds no state and must not close the channel its successor now
  // owns.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->ready.notify_all();
}

bool TransferSender::send(TransferEvent event) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->queue.push_back(std::move(event));
  }
  state_->ready.notify_one();
  return true;
}

bool TransferSender::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->receiver_gone;
}

TransferReceiver::~TransferReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
}

TransferReceiver::Status TransferReceiver::try_recv(TransferEvent& out) {
  std::lock_guard lock(state_->mutex);
  if (!state_->queue.empty()) {
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    return Status::Event;
  }
  return state_->sender_gone ? Status::Closed : Status::Empty;
}

std::optional<TransferEvent> TransferReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (state_->queue.empty()) return std::nullopt;
  TransferEvent event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

TransferReceiver::Status TransferReceiver::recv_for(TransferEvent& out,
                                                    std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, wait, [&] { return !state_->queue.empty() || state_->sender_gone; });
  if (!state_->queue.empty()) {
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    return Status::Event;
  }
  return state_->sender_gone ? Status::Closed : Status::Empty;
}

// Drops unread events, then waits for sender_gone alone; on false the worker still runs, but its
// sends are already refused.
bool TransferReceiver::cancel(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
  return state_->ready.wait_for(lock, wait, [&] { return state_->sender_gone; });
}

std::pair<TransferSender, TransferReceiver> make_transfer_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {TransferSender(state), TransferReceiver(state)};
}

}  // namespace vantor
