#pragma once
// Replacing a file so that readers see either the old or the new content, never a mix.
#include <filesystem>
#include <string_view>

namespace camaralumo {

// Writes `data` to a temporary file "." + name + "." + random + ".tmp" in the
// target's folder (created when missing), forces it to disk and renames it over
// `target`, keeping the permissions of an existing target. A `target` that is
// a symbolic link or anything else but a regular file is refused, and one that
// another program holds open is waited for briefly (platform::replace_file).
// When any step fails the temporary file is removed, `target` is left as it was
// and the error (std::filesystem::filesystem_error) reaches the caller.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);

}  // namespace camaralumo
