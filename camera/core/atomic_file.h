#pragma once
// Replacing a file so that readers see either the old or the new content, never a mix.
#include <filesystem>
#include <string_view>

namespace camaralumo {

// Writes `data` to a temporary file "." + name + "." + random + ".tmp" in the
// target's folder (created when missing), forces it to disk and renames it over
// `target`, keeping the permissions of an existing target. When any step fails the temporary file
// is removed, `target` is left as it was and the error (std::filesystem::filesystem_error) reaches
// the caller.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);

}  // namespace camaralumo
