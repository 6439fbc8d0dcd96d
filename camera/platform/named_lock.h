#pragma once
// Named cross-process locks: "Global\\N" and "Local\\N" mutexes on Windows,
// exclusive non-blocking flock() on lock files elsewhere. A lock whose holder
// dies is free again (Windows: abandoned mutex; Linux: the kernel drops flock).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace camaralumo::platform {

enum class LockResult { Acquired, Busy, Failed };

// Folder of the per-user lock and event files on Linux: $XDG_RUNTIME_DIR, else
// /tmp/camaralumo-<uid> (created mode 0700; throws std::runtime_error when it
// cannot be made or is not a private folder of this user). Windows has no such folder.
std::filesystem::path runtime_lock_dir();

// The same folder when it exists and is private, without creating anything;
// nullopt otherwise (and always on Windows). For those who only look.
std::optional<std::filesystem::path> existing_runtime_lock_dir();

// The lock file that stands for a named object on Linux:
// "Global\\N" -> /tmp/N.lock, "Local\\N" (or a bare N) -> runtime_lock_dir()/N.lock.
std::filesystem::path lock_file_for(std::string_view name);

class NamedLock {
  public:
    explicit NamedLock(std::string name) : name_(std::move(name)) {}
    ~NamedLock() { unlock(); }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Takes the lock without waiting. On Failed, `error` (when given) says why.
    LockResult try_lock(std::string* error = nullptr);
    // Gives the lock back; does nothing when not held.
    void unlock();
    bool held() const { return handle_ != kNoHandle; }
    const std::string& name() const { return name_; }

  private:
#ifdef _WIN32
    using Handle = void*;
    static constexpr Handle kNoHandle = nullptr;
#else
    using Handle = int;
    static constexpr Handle kNoHandle = -1;
#endif
    std::string name_;
    Handle handle_ = kNoHandle;
};

}  // namespace camaralumo::platform
