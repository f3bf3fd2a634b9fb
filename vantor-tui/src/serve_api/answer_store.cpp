/*
 * Keeps one byte count, held_, for answers that many threads share through Held handles. An Item
 * adds its cost to it once, for as long as it is kept or has a writer: hold() adds the cost,
 * release() takes it off with the last writer, and unkeep() takes it off if nobody is writing.
 * Lookups and admissions run under mutex_ and end in hold(). Dropping a non-empty Held takes
 * mutex_ again, so no Held may be destroyed by a thread that has it locked.
 */
#include "serve_api/answer_store.hpp"

#include <iterator>
#include <utility>

namespace vantor {

AnswerStore::Held::Held(AnswerStore* store, std::shared_ptr<Item> item)
    : store_(store), item_(std::move(item)) {}

AnswerStore::Held& AnswerStore::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    // The old item is given back before the new one is taken over. Without the self check this
    // would empty the very handle being assigned.
    release();
    store_ = std::exchange(other.store_, nullptr);
    item_ = std::move(other.item_);
  }
  return *this;
}

AnswerStore::Held::~Held() { release(); }

const StoredAnswer& AnswerStore::Held::answer() const { return item_->answer; }

void AnswerStore::Held::release() {
  if (!item_) return;
  // The count goes down while item_ still owns the Item, because the store reads its writers and
  // cost.
  store_->release(*item_);
  // The last holder frees the body here, outside the store's lock.
  item_.reset();
  store_ = nullptr;
}

AnswerStore::AnswerStore(AnswerLimits limits) : limits_(limits) {}

// "/a" with a body of 3000 bytes costs 3000 + 2 + 256 = 3258.
std::size_t AnswerStore::cost(std::string_view key, std::size_t body_bytes) {
  // The entry's own share, so that answers without a body (404s for
  // endless distinct paths) cannot be kept without limit either.
  constexpr std::size_t kEntry = 256;
  return body_bytes + key.size() + kEntry;
}

AnswerStore::Held AnswerStore::hold(const std::shared_ptr<Item>& item) {
  // A kept item is already in held_, and so is one with a writer; only the first writer of an item
  // that is not kept adds its cost.
  if (!item->kept && item->writers == 0) held_ += item->cost;
  ++item->writers;
  return Held(this, item);
}

void AnswerStore::release(Item& item) {
  std::lock_guard lock(mutex_);
  if (--item.writers == 0 && !item.kept) held_ -= item.cost;
}

std::shared_ptr<AnswerStore::Item> AnswerStore::unkeep(Item& item) {
  const std::size_t n = item.cost;
  lru_.erase(item.lru);
  item.kept = false;
  kept_size_ -= n;
  // With writers left, the cost stays in held_ until the last of them releases the item.
  if (item.writers == 0) held_ -= n;
  auto it = kept_.find(item.key);
  // The map's key views item.key, so the pointer is moved out first to keep that string alive
  // through the erase.
  auto owned = std::move(it->second);
  kept_.erase(it);
  return owned;
}

bool AnswerStore::make_room(std::size_t n, Dropped& dropped) {
  // Walks from the least recent end. With a limit of 100, held_ at 90 and n = 30, two idle items
  // of 10 go, as 70 + 30 just fits.
  for (auto it = lru_.end(); held_ + n > limits_.held_bytes && it != lru_.begin();) {
    Item* item = *--it;
    if (item->writers > 0) continue;  // letting it go would free nothing now
    // Steps off the element before unkeep() erases it from the list.
    it = std::next(it);
    dropped.push_back(unkeep(*item));
  }
  return held_ + n <= limits_.held_bytes;
}

void AnswerStore::trim_kept(std::size_t n, Dropped& dropped) {
  // Busy items go too: they stop being reusable but stay in held_.
  while (!lru_.empty() && kept_size_ + n > limits_.kept_bytes)
    dropped.push_back(unkeep(*lru_.back()));
}

AnswerStore::Held AnswerStore::find(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(key);
  if (it == kept_.end()) return {};
  // Splicing moves the list node itself, so the iterator stored in the item stays valid.
  lru_.splice(lru_.begin(), lru_, it->second->lru);
  return hold(it->second);
}

AnswerStore::Held AnswerStore::admit(std::string key, StoredAnswer answer) {
  const std::size_t n = cost(key, answer.body.size());
  Dropped dropped;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  if (!key.empty())
    if (auto it = kept_.find(key); it != kept_.end()) return hold(it->second);
  // Room is tried for small answers as well; only if that fails does a cost within `always` let
  // held_ pass the limit.
  if (!make_room(n, dropped) && n > limits_.always) return {};
  auto item = std::make_shared<Item>();
  item->answer = std::move(answer);
  item->cost = n;
  // An answer over kept_bytes is not kept, since trimming for it would empty the list and still
  // not make it fit.
  if (!key.empty() && n <= limits_.kept_bytes) {
    trim_kept(n, dropped);
    // The key must be in its final place before the emplace below, which stores a view of it.
    item->key = std::move(key);
    item->kept = true;
    lru_.push_front(item.get());
    item->lru = lru_.begin();
    kept_.emplace(item->key, item);
    kept_size_ += n;
    held_ += n;
  }
  return hold(item);
}

AnswerStore::Held AnswerStore::find_or_make(const std::string& key,
                                            const std::function<StoredAnswer()>& make) {
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto it = kept_.find(key); it != kept_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second->lru);
        return hold(it->second);
      }
      if (!making_.count(key)) break;
      ++waiting_;
      // All keys share made_, so a wake may concern another key; the loop checks both sets again.
      made_.wait(lock);
      --waiting_;
    }
    making_.insert(key);
  }
  // However the making ends, the waiting threads look again: kept now, or
  // (too large to keep, refused, failed) the next one makes it.
  struct Landing {
    AnswerStore& store;
    const std::string& key;
    // Runs after admit() has returned, or when make() throws, so a kept answer can be found before
    // its key leaves making_.
    ~Landing() {
      {
        std::lock_guard lock(store.mutex_);
        store.making_.erase(key);
      }
      store.made_.notify_all();
    }
  } landing{*this, key};
  return admit(key, make());
}

std::size_t AnswerStore::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t AnswerStore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t AnswerStore::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_size_;
}

}  // namespace vantor
