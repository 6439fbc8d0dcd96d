#pragma once
// A value that one thread replaces whole while others read it without a lock:
// a reader takes a snapshot that stays valid, and unchanged, while it holds it.
#include <atomic>
#include <memory>

namespace camaralumo {

template <class T>
class SharedSnapshot {
  public:
    SharedSnapshot() : current_(std::make_shared<const T>()) {}
    explicit SharedSnapshot(T value) : current_(std::make_shared<const T>(std::move(value))) {}

    std::shared_ptr<const T> load() const { return current_.load(); }
    void store(T value) { current_.store(std::make_shared<const T>(std::move(value))); }

  private:
    std::atomic<std::shared_ptr<const T>> current_;
};

}  // namespace camaralumo
