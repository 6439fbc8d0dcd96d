#include "camera/core/camera_lease.h"

#include <mutex>
#include <set>

#include "camera/platform/named_lock.h"

namespace camaralumo {
namespace {

// Names held by any lease object of this process, under their guard lock.
// Never destroyed: a camera thread that was given up on may still give its
// lease back while the process ends and its statics are torn down.
std::mutex& names_guard() {
    static auto* const guard = new std::mutex;
    return *guard;
}

std::set<std::string>& held_names() {
    static auto* const names = new std::set<std::string>;
    return *names;
}

void forget_name(const std::string& name) {
    std::lock_guard lock(names_guard());
    held_names().erase(name);
}

}  // namespace

CameraLease::CameraLease(std::string lease_name) : name(std::move(lease_name)) {}

CameraLease::~CameraLease() {
    release();
}

bool CameraLease::acquire() {
    if (owned_) return true;
    {
        std::lock_guard lock(names_guard());
        if (!held_names().insert(name).second) return false;
    }
    auto named = std::make_unique<platform::NamedLock>(name);
    if (named->try_lock() != platform::LockResult::Acquired) {
        forget_name(name);
        return false;
    }
    lock_ = std::move(named);
    owned_ = true;
    return true;
}

void CameraLease::release() {
    if (!owned_) return;
    lock_.reset();  // gives the named lock back and closes it
    owned_ = false;
    forget_name(name);
}

ScopedCameraLease::ScopedCameraLease(CameraLease& lease) : lease_(lease) {
    if (!lease_.acquire()) throw CameraBusyError();
}

}  // namespace camaralumo
