// A shared_ptr that one thread may replace while others read it. Readers get their own reference,
// so whatever they started with stays alive and unchanged even when the slot is swapped under them
// (a move of the data directory installs a new catalog while installs still use the old one).
// `slot->member` locks only for the pointer copy; the object itself is not guarded here.
#pragma once

#include <memory>
#include <mutex>

namespace tamsel::app {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  // A copy holds the object current at the time of copying (so `[this] { return slot_; }` can stand
  // where a shared_ptr is expected).
  SharedSlot(const SharedSlot& other) : ptr_(other.load()) {}
  SharedSlot& operator=(const SharedSlot&) = delete;

  SharedSlot& operator=(std::shared_ptr<T> next) {
    {
      std::lock_guard lock(mu_);
      ptr_.swap(next);
    }
    return *this;  // the old object, if this was its last owner, goes away outside the lock
  }

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return ptr_;
  }

  std::shared_ptr<T> operator->() const { return load(); }
  explicit operator bool() const { return load() != nullptr; }
  operator std::shared_ptr<T>() const { return load(); }  // NOLINT(google-explicit-constructor)

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> ptr_;
};

}  // namespace tamsel::app
