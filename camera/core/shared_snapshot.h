#pragma once
// A value that one thread replaces whole while others read it: a reader takes
// a snapshot that stays valid, and unchanged, while it holds it.
#include <memory>

#include "camera/platform/shared_ptr_slot.h"

namespace camaralumo {

template <class T>
class SharedSnapshot {
  public:
    SharedSnapshot() : current_(std::make_shared<const T>()) {}
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;
    explicit SharedSnapshot(T value) : current_(std::make_shared<const T>(std::move(value))) {}

    std::shared_ptr<const T> load() const { return current_.load(); }
    void store(T value) { current_.store(std::make_shared<const T>(std::move(value))); }

  private:
    platform::SharedPtrSlot<const T> current_;
};

}  // namespace camaralumo
