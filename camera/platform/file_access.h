#pragma once
// Reading files and carrying their metadata over, with the system's own errors.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "camera/platform/file_errors.h"

namespace camaralumo::platform {

// The first `max_bytes` bytes of a file (all of it by default). A folder is an
// error. Throws std::filesystem::filesystem_error carrying the system's error.
std::string read_file_bytes(const std::filesystem::path& path,
                            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// What a path's last part is, looked at without following a link there.
// Windows: a reparse point that stands for another name (symbolic link,
// junction) is a link; other reparse points (cloud placeholders, deduplicated
// files) hold the file's own data and are regular files.
enum class FileKind { missing, regular, link, other };

// Throws std::filesystem::filesystem_error for any failure but absence.
FileKind file_kind(const std::filesystem::path& path);

// Throws the error (FileError::symbolic_link or FileError::not_regular) that
// says why `path` is refused, unless it is missing or a regular file.
void require_regular_or_missing(const std::filesystem::path& path);

// What tells one version of a file from another: size, modification time
// (nanoseconds since 1970) and identity on its volume (a file renamed into its
// place is another file even with the same size and time).
struct FileStamp {
    std::uintmax_t size = 0;
    long long mtime_ns = 0;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file, not following a link. Throws
// std::filesystem::filesystem_error (FileError codes for a link or another kind).
FileStamp file_stamp(const std::filesystem::path& path);

struct FileSnapshot {
    std::string bytes;
    FileStamp stamp;  // taken on the open file before reading it
};

// Reads a regular file whole, refusing a link (FileError::symbolic_link),
// anything else that is not a regular file (FileError::not_regular) and a
// file bigger than `max_bytes` (FileError::too_large, nothing read). Throws
// std::filesystem::filesystem_error.
FileSnapshot read_regular_file(
    const std::filesystem::path& path,
    std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

// Gives `to` the access and modification times of `from` and its read-only
// state (POSIX: the permission bits; Windows: the read-only attribute).
// Throws std::filesystem::filesystem_error.
void copy_file_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace camaralumo::platform
