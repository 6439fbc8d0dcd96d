#pragma once
// Errors of the file operations that the system has no code of its own for,
// with texts for people (they reach the log and the configurator's notices).
#include <system_error>

namespace camaralumo::platform {

enum class FileError {
    not_regular = 1,  // the path names a folder, a device or another kind of entry
    symbolic_link,    // the path names a symbolic link (Windows: a link or junction)
    too_large,        // the file is bigger than the caller accepts
    in_use,           // another program holds the file open and it cannot be replaced
};

const std::error_category& file_error_category();

inline std::error_code make_error_code(FileError e) {
    return {static_cast<int>(e), file_error_category()};
}

}  // namespace camaralumo::platform

template <>
struct std::is_error_code_enum<camaralumo::platform::FileError> : std::true_type {};
