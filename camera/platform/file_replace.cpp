#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "camera/platform/file_access.h"
#include "camera/platform/file_errors.h"
#include "camera/platform/file_replace_steps.h"
#include "camera/platform/files.h"

namespace camaralumo::platform {
namespace {

std::mutex fault_lock;
ReplaceFault fault;

ReplaceFault current_fault() {
    std::lock_guard lock(fault_lock);
    return fault;
}

// Pauses before the second and later attempts: about 0.3 s in all, enough for
// a reader that opened the file to read it and close it again.
constexpr std::chrono::milliseconds kRetryPauses[] = {
    std::chrono::milliseconds(10), std::chrono::milliseconds(20), std::chrono::milliseconds(40),
    std::chrono::milliseconds(80), std::chrono::milliseconds(150)};

}  // namespace

void set_replace_fault(ReplaceFault f) {
    std::lock_guard lock(fault_lock);
    fault = std::move(f);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A rename over a link would put a file in the link's place.
    require_regular_or_missing(to);
    const ReplaceFault injected = current_fault();
    std::error_code ec;
    for (std::size_t attempt = 0;; ++attempt) {
        ec = injected ? injected(from, to) : std::error_code();
        if (!ec) ec = try_replace_file(from, to);
        if (!ec) return;
        if (!is_sharing_error(ec, to))
            throw std::filesystem::filesystem_error("rename", from, to, ec);
        if (attempt == std::size(kRetryPauses)) break;
        std::this_thread::sleep_for(kRetryPauses[attempt]);
    }
    throw std::filesystem::filesystem_error("rename (" + ec.message() + ")", from, to,
                                            make_error_code(FileError::in_use));
}

}  // namespace camaralumo::platform
