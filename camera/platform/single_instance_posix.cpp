#include <string>

#include "camera/platform/single_instance.h"

namespace camaralumo::platform {

SingleInstanceMutex::Result SingleInstanceMutex::acquire(std::string_view name) {
    release();
    for (const char* prefix : {"Global\\", "Local\\"}) {
        auto lock = std::make_unique<NamedLock>(prefix + std::string(name));
        switch (lock->try_lock()) {
            case LockResult::Acquired:
                lock_ = std::move(lock);
                return Result::Held;
            case LockResult::Busy:
                return Result::AlreadyExists;
            case LockResult::Failed:
                break;  // e.g. /tmp refused: try the session name
        }
    }
    return Result::Unavailable;
}

void SingleInstanceMutex::release() {
    lock_.reset();
}

bool SingleInstanceMutex::held() const {
    return lock_ != nullptr;
}

}  // namespace camaralumo::platform
