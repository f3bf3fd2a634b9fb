#pragma once
// The answers the server holds in memory: written once, never changed, and
// shared by every connection that sends them, so a listing asked for by many
// clients at once exists once and is sent from the same bytes each time.
//
// The routes' answers depend on nothing but the request (the state is fixed
// at start-up), so answers are kept for reuse by target, least recently used
// first out, within a byte limit of their own. A second limit bounds every
// body held at all, kept or still being written (a slow reader holds its
// answer until it has read it): a large answer that would take the total past
// it is refused, so many slow readers of distinct answers cannot make the
// server hold what they ask for. Answers up to a small size are always
// admitted, so the cheap routes are never refused. Shared by all threads; it
// locks itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantor {

struct StoredAnswer {
  int status = 200;
  std::string content_type;  // empty when there is no body
  std::string body;
  bool allow_get = false;   // 405: say which methods the path takes
  bool allow_post = false;  // 405 on a route that takes only POST
};

struct AnswerLimits {
  // Room to keep the full listing of a catalog of some 50 000 models, which
  // every client of a burst would otherwise make again.
  std::size_t kept_bytes = std::size_t{32} << 20;  // kept for reuse
  std::size_t held_bytes = std::size_t{64} << 20;  // kept or being written
  std::size_t always = std::size_t{64} << 10;      // admitted whatever is held
};

class AnswerStore {
  struct Item;

 public:
  // An answer being written: it counts against the held limit until the last
  // Held of it is gone. Empty when default-made.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&& other) noexcept;
    ~Held();
    explicit operator bool() const { return item_ != nullptr; }
    const StoredAnswer& answer() const;

   private:
    friend class AnswerStore;
    Held(AnswerStore* store, std::shared_ptr<Item> item);
    void release();
    AnswerStore* store_ = nullptr;
    std::shared_ptr<Item> item_;
  };

  explicit AnswerStore(AnswerLimits limits = {});
  AnswerStore(const AnswerStore&) = delete;
  AnswerStore& operator=(const AnswerStore&) = delete;

  // The answer kept for `key`, now counted as being written; empty when none is kept.
  Held find(std::string_view key);
  // Admits a new answer for writing, kept for `key` unless the key is empty
  // (or an answer for it was kept meanwhile: that one is given instead).
  // Empty when it is larger than `always` and would take what is held past
  // the limit even with every idle kept answer let go.
  Held admit(std::string key, StoredAnswer answer);
  // The answer kept for `key`, else the one `make` gives, admitted for `key`.
  // Threads asking for a key while its answer is being made wait for that
  // one rather than make their own, so a burst of requests for one large
  // listing works it out and holds it once. Empty when the made answer is
  // refused (as admit refuses it).
  Held find_or_make(const std::string& key, const std::function<StoredAnswer()>& make);

  // Bytes held (kept or being written, each once) and kept: an answer counts
  // as its body, its key and a small share for its entry.
  std::size_t held_bytes() const;
  std::size_t kept_bytes() const;
  // Threads waiting in find_or_make for an answer being made; used by tests.
  std::size_t waiting() const;
  static std::size_t cost(std::string_view key, std::size_t body_bytes);

 private:
  struct Item {
    StoredAnswer answer;
    std::string key;
    std::size_t cost = 0;
    // Under the store's lock:
    std::size_t writers = 0;
    bool kept = false;
    std::list<Item*>::iterator lru;  // when kept
  };
  using Kept = std::unordered_map<std::string_view, std::shared_ptr<Item>>;
  using Dropped = std::vector<std::shared_ptr<Item>>;

  // Under the lock. unkeep() gives the store's share of the item back, so
  // that a body is freed only once the lock is let go.
  Held hold(const std::shared_ptr<Item>& item);
  std::shared_ptr<Item> unkeep(Item& item);
  bool make_room(std::size_t n, Dropped& dropped);  // lets idle kept answers go
  void trim_kept(std::size_t n, Dropped& dropped);  // within kept_bytes with n more
  void release(Item& item);                         // takes the lock

  const AnswerLimits limits_;
  mutable std::mutex mutex_;
  Kept kept_;             // by key (viewing Item::key)
  std::list<Item*> lru_;  // kept, most recent first
  std::size_t held_ = 0;  // bodies kept or being written
  std::size_t kept_size_ = 0;
  std::unordered_set<std::string> making_;  // keys whose answer is being made
  std::condition_variable made_;            // one of them is done
  std::size_t waiting_ = 0;
};

}  // namespace vantor
