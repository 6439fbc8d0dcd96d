// Fuzz target for the loaded job's path in a window title, under both path
// rules (the first byte chooses). A title gives either no path, a path, or
// (only when it is not UTF-8) a RegexError. A path ends with a job extension,
// and under Windows rules starts with a drive or two backslashes and is
// normalised already. (Under POSIX rules a drive path may lose its drive to "..":
// "C:\/../x.nc" gives "x.nc"; only the Windows rules keep the drive.) Taken from a window of the
// control, the path is the title's unless it is the macro file or a network path, which are never
// taken; a window of any other process gives nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"
#include "runtime/job/job_paths.h"
#include "runtime/job/loaded_job_path.h"
#include "runtime/job/pcre2_regex.h"

namespace camaralumo::platform {

// The desktop has no windows here: the target hands its titles in itself.
std::vector<TopLevelWindow> list_top_level_windows() {
    return {};
}

}  // namespace camaralumo::platform

namespace {

using namespace camaralumo;
using namespace camaralumo::job;

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr int kControl = 4242;

bool has_job_extension(const std::string& path) {
    const std::string lower = ascii_lower(path);
    for (const char* ext : {".nc", ".ngc", ".tap", ".gcode", ".cnc", ".txt"}) {
        const std::string e(ext);
        if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

bool windows_start(const std::string& p) {
    const bool drive = p.size() >= 3 &&
                       ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                       p[1] == ':' && p[2] == '\\';
    return drive || p.rfind("\\\\", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Passed-over windows and refused paths are logged; nothing needs to show.
    logger().set_level(CRITICAL + 10);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const PathRules rules = (data[0] & 1) != 0 ? PathRules::kWindows : PathRules::kPosix;
    const std::string title(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::optional<std::string> path;
    try {
        path = job_path_in_title(title, rules);
    } catch (const RegexError&) {
        check(!is_valid_utf8(title));
        return 0;
    }
    const platform::TopLevelWindow control{true, title, kControl};
    const std::string taken = job_path_from_windows({control}, {kControl}, rules);
    const platform::TopLevelWindow stranger{true, title, kControl + 1};
    check(job_path_from_windows({stranger}, {kControl}, rules).empty());
    check(job_path_from_windows({control}, {}, rules).empty());
    if (!path) {
        check(taken.empty());
        return 0;
    }
    check(has_job_extension(*path));
    if (rules == PathRules::kWindows) check(windows_start(*path));
    // A path with its start kept is normalised for good (one whose drive ".."
    // took may now begin with what trimming removes).
    if (rules == PathRules::kWindows || path->front() == '/')
        check(norm_path(*path, rules) == *path);
    check(!is_network_path(taken));
    check(!is_macro_file(taken));
    const bool refused =
        !has_cnc_title_token(title) || is_macro_file(*path) || is_network_path(*path);
    check(taken == (refused ? std::string() : *path));
    return 0;
}
