#pragma once
// The program-wide single-instance mutex: a named object created first in the
// global namespace and, when that is refused, in the session namespace.
#include <memory>
#include <string>
#include <string_view>

#include "camera/platform/named_lock.h"

namespace camaralumo::platform {

class SingleInstanceMutex {
  public:
    enum class Result {
        Held,           // this process created the object and keeps it
        AlreadyExists,  // another process already has it
        Unavailable,    // neither name could be had: run without the guard
    };

    SingleInstanceMutex() = default;
    ~SingleInstanceMutex() { release(); }
    SingleInstanceMutex(const SingleInstanceMutex&) = delete;
    SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

    // Windows: CreateMutexW("Global\\" + name), else "Local\\" + name, not owned;
    // the first handle obtained decides, and ERROR_ALREADY_EXISTS means another
    // instance. Linux: the lock files of those two names (exclusive flock); a
    // lock held by another process means another instance.
    Result acquire(std::string_view name);
    // Closes the kept handle; does nothing when none is kept.
    void release();
    bool held() const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    std::unique_ptr<NamedLock> lock_;
#endif
};

}  // namespace camaralumo::platform
