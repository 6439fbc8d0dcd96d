#pragma once
// Job paths as text (UTF-8). Windows rules are pure string work, available on
// every system; the native rules are those of the system the program runs on.
#include <string>
#include <string_view>

namespace camaralumo::job {

enum class PathRules { kWindows, kPosix };

#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::kWindows;
#else
inline constexpr PathRules kNativePathRules = PathRules::kPosix;
#endif

// Lexical normalisation: repeated separators, "." and ".." collapsed; Windows
// keeps its drive or UNC root and writes "\"; POSIX keeps exactly two leading
// slashes. An empty result is ".".
std::string normalize_windows(std::string_view p);
std::string normalize_posix(std::string_view p);

// Surrounding white space and double quotes removed, then normalised: Windows
// turns every "/" into "\" first.
std::string norm_path(std::string_view p, PathRules rules = kNativePathRules);

// norm_path, then on Windows the long-path form: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a UNC path; other paths, and paths already in
// that form, as they are. Elsewhere the normalised path itself.
std::string _fs_path_for_open(std::string_view p, PathRules rules = kNativePathRules);

// The absolute, normalised form of a path, taken from the working folder.
std::string absolute_job_path(std::string_view p);

// The last component of a path (after the last "/" or "\").
std::string_view file_name_of(std::string_view p);

}  // namespace camaralumo::job
