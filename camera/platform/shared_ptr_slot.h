#pragma once
// A shared pointer that threads replace and read whole. A mutex guards it:
// the library's atomic shared pointer hides its lock in the pointer word,
// where the thread sanitizer cannot see it, so a real race next to it (a
// frame or a configuration handed over) would go unseen behind a suppression.
#include <memory>
#include <mutex>

namespace camaralumo::platform {

template <class T>
class SharedPtrSlot {
  public:
    SharedPtrSlot() = default;
    explicit SharedPtrSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
    SharedPtrSlot(const SharedPtrSlot&) = delete;
    SharedPtrSlot& operator=(const SharedPtrSlot&) = delete;

    std::shared_ptr<T> load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(std::shared_ptr<T> value) {
        // The old value is released outside the lock: its destructor may take time.
        exchange(std::move(value));
    }
    std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        return value;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace camaralumo::platform
