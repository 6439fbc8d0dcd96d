#pragma once
// The system's part of replace_file (files.h): one rename attempt, and which of
// its failures mean that another program holds a file for a moment.
#include <filesystem>
#include <system_error>

namespace camaralumo::platform {

// One rename of `from` over `to`, refusing a read-only `to`; the error, or none.
std::error_code try_replace_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// True for a failure of try_replace_file that says another program has one of
// the files open in a way that forbids the rename, and that may pass.
bool is_sharing_error(const std::error_code& ec, const std::filesystem::path& to);

}  // namespace camaralumo::platform
