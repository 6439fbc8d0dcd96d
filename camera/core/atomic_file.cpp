#include "camera/core/atomic_file.h"

#include <random>
#include <string>
#include <system_error>

#include "camera/platform/file_access.h"
#include "camera/platform/files.h"

namespace camaralumo {
namespace {

std::string random_part() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
    std::string s(8, ' ');
    for (char& c : s) c = kChars[pick(gen)];
    return s;
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ignored;
    // A temporary that took a read-only target's permissions must still go
    // (Windows refuses to delete read-only files).
    std::filesystem::permissions(p, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove(p, ignored);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view data) {
    const auto folder = target.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    // A link in the target's place would be replaced by a file (its own target
    // left as it was): refused before anything is written.
    platform::require_regular_or_missing(target);

    std::filesystem::path temp;
    for (int attempt = 0;; ++attempt) {
        // Built from path pieces so that non-ASCII names survive on every system.
        std::filesystem::path name(".");
        name += target.filename();
        name += ".";
        name += random_part();
        name += ".tmp";
        temp = folder / name;
        try {
            platform::write_new_file_durably(temp, data);
            break;
        } catch (const std::filesystem::filesystem_error& e) {
            // A name clash means the file is another writer's: retry, never remove it.
            if (e.code() == std::errc::file_exists) {
                if (attempt < 8) continue;
                throw;
            }
            remove_quietly(temp);
            throw;
        }
    }
    // The new content keeps the old file's permissions (a job marked read-only
    // for the operators, say); a new file gets the default ones.
    std::error_code ec;
    const auto old_status = std::filesystem::status(target, ec);
    if (!ec && std::filesystem::is_regular_file(old_status))
        std::filesystem::permissions(temp, old_status.permissions(), ec);
    try {
        platform::replace_file(temp, target);
    } catch (...) {
        remove_quietly(temp);
        throw;
    }
}

}  // namespace camaralumo
