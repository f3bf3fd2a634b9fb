#pragma once
// Progress messages of a background transfer (an Ollama pull, a GGUF or MLX
// download) and the channel that carries them to the owner. The worker thread
// holds the sending end; when it finishes, the owner sees the channel closed.
// Exactly one Done or Error is sent per transfer, and it is the last event.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vantor {

struct TransferProgress {
  std::string status;
  std::optional<double> percent;  // 0 to 100
};
struct TransferDone {};
struct TransferError {
  std::string message;
};

using TransferEvent = std::variant<TransferProgress, TransferDone, TransferError>;

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<TransferEvent> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// Sending end; moving it into the worker and letting it die closes the channel.
class TransferSender {
 public:
  explicit TransferSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  TransferSender(TransferSender&&) = default;
  TransferSender& operator=(TransferSender&&) = default;
  ~TransferSender();

  // False when the receiver is gone (the event is dropped).
  bool send(TransferEvent event);

  // True once the receiver has gone away or cancelled: the worker should stop,
  // clean up what it has half written, and end.
  bool cancelled() const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// Receiving end, owned by one consumer.
class TransferReceiver {
 public:
  explicit TransferReceiver(std::shared_ptr<detail::ChannelState> state)
      : state_(std::move(state)) {}
  TransferReceiver(TransferReceiver&&) = default;
  TransferReceiver& operator=(TransferReceiver&&) = default;
  ~TransferReceiver();

  enum class Status { Event, Empty, Closed };
  // Never blocks: an event, or Empty while the worker runs, or Closed after it ended.
  Status try_recv(TransferEvent& out);
  // Blocks until an event arrives; nothing once the channel is closed and drained.
  std::optional<TransferEvent> recv();
  // As try_recv, waiting up to `wait` for an event (so the caller can look at
  // something else, a signal, between waits).
  Status recv_for(TransferEvent& out, std::chrono::milliseconds wait);

  // Tells the worker to stop and waits up to `wait` for it to end, so that it
  // can remove what it half wrote before the process exits. True when it ended.
  bool cancel(std::chrono::milliseconds wait);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// An unbounded single-consumer channel.
std::pair<TransferSender, TransferReceiver> make_transfer_channel();

// What starting a transfer returns: the events and what is being transferred.
struct TransferHandle {
  TransferReceiver receiver;
  std::string label;
};

}  // namespace vantor
