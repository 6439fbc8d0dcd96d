#pragma once
// The camera lease: cross-process ownership of the physical camera. Whoever
// opens the camera takes the lease first and gives it back after releasing
// the camera, on the same thread. A process-wide set of held names refuses a
// second user inside the process; a named lock refuses other processes and is
// free again when its holder dies.
#include <memory>
#include <stdexcept>
#include <string>

namespace camaralumo {

namespace platform {
class NamedLock;
}

inline constexpr const char* CAMERA_MUTEX_NAME = "Local\\Arvent_CamaraLumo_Camera";

// Text of the refusal raised by the scoped use.
inline constexpr const char* CAMERA_BUSY_MESSAGE =
    "La camara ya esta siendo utilizada por CamaraLumo u otra herramienta.";

class CameraBusyError : public std::runtime_error {
  public:
    CameraBusyError() : std::runtime_error(CAMERA_BUSY_MESSAGE) {}
};

class CameraLease {
  public:
    explicit CameraLease(std::string lease_name = CAMERA_MUTEX_NAME);
    ~CameraLease();  // gives the lease back when still held
    CameraLease(const CameraLease&) = delete;
    CameraLease& operator=(const CameraLease&) = delete;

    // Tries once, never waits: true when this object holds the lease afterwards.
    // Every refusal (held here or elsewhere, lock not available) gives false.
    bool acquire();
    // Gives the lease back; does nothing when not held.
    void release();
    bool acquired() const { return owned_; }

    const std::string name;

  private:
    std::unique_ptr<platform::NamedLock> lock_;
    bool owned_ = false;
};

// Scoped use: acquires on construction (CameraBusyError when refused) and
// releases when the scope ends, also by an exception.
class ScopedCameraLease {
  public:
    explicit ScopedCameraLease(CameraLease& lease);
    ~ScopedCameraLease() { lease_.release(); }
    ScopedCameraLease(const ScopedCameraLease&) = delete;
    ScopedCameraLease& operator=(const ScopedCameraLease&) = delete;

  private:
    CameraLease& lease_;
};

}  // namespace camaralumo
