#pragma once
// Another program holding files open, as seen by platform::replace_file: while
// the object lives, renames onto a file named `held` fail with the sharing
// error of the platform layer, for as long as hold() says so.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "camera/platform/files.h"

namespace camaralumo::testing {

class HeldFile {
  public:
    // `times`: how many rename attempts fail; negative: all until release().
    explicit HeldFile(std::string held_name, int times = -1)
        : name_(std::move(held_name)), left_(times) {
        platform::set_replace_fault([this](const std::filesystem::path&,
                                           const std::filesystem::path& to) -> std::error_code {
            if (to.filename() != name_) return {};
            ++attempts_;
            if (left_ == 0) return {};
            if (left_ > 0) --left_;
            return sharing_error();
        });
    }
    ~HeldFile() { platform::set_replace_fault(nullptr); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    void release() { left_ = 0; }
    int attempts() const { return attempts_; }

    // The failure the system gives for a file another program holds open:
    // winerror.h ERROR_SHARING_VIOLATION (32) on Windows; elsewhere what a
    // network share reports for it.
    static std::error_code sharing_error() {
#ifdef _WIN32
        return {32, std::system_category()};
#else
        return std::make_error_code(std::errc::device_or_resource_busy);
#endif
    }

  private:
    std::filesystem::path name_;
    std::atomic<int> left_;
    std::atomic<int> attempts_{0};
};

}  // namespace camaralumo::testing
