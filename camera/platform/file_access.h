#pragma once
// Reading files and carrying their metadata over, with the system's own errors.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace camaralumo::platform {

// The first `max_bytes` bytes of a file (all of it by default). A folder is an
// error. Throws std::filesystem::filesystem_error carrying the system's error.
std::string read_file_bytes(const std::filesystem::path& path,
                            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Gives `to` the access and modification times of `from` and its read-only
// state (POSIX: the permission bits; Windows: the read-only attribute).
// Throws std::filesystem::filesystem_error.
void copy_file_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace camaralumo::platform
