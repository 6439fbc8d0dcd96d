#include "runtime/job/job_paths.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/text/ascii_text.h"

namespace camaralumo::job {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_white(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_white(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_white(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

// The parts between separators, with "." and empty parts dropped and ".."
// taking out the part before it; a ".." at a root is dropped.
std::string join_normal(std::string_view rest, char sep, bool rooted) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = rest.find(sep, i);
        if (j == std::string_view::npos) j = rest.size();
        const std::string_view part = rest.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    return out;
}

}  // namespace

std::string normalize_windows(std::string_view in) {
    std::string p(in);
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    // Drive and root: "\\server\share" (also "\\?\UNC\server\share", "\\?\C:"),
    // "C:", then one "\" when the path is rooted.
    std::string prefix;
    std::string_view rest = p;
    bool rooted = false;
    if (rest.starts_with("\\\\")) {
        std::size_t start = 2;
        if (rest.size() >= 8) {
            std::string head(rest.substr(0, 8));
            for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (head == "\\\\?\\UNC\\") start = 8;
        }
        const std::size_t a = rest.find('\\', start);
        const std::size_t b = a == std::string_view::npos ? a : rest.find('\\', a + 1);
        if (b == std::string_view::npos) return p;  // a bare server or device name
        prefix = std::string(rest.substr(0, b)) + "\\";
        rest.remove_prefix(b + 1);
        rooted = true;
    } else if (rest.size() >= 2 && rest[1] == ':') {
        prefix = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
        if (rest.starts_with("\\")) {
            prefix += '\\';
            rooted = true;
        }
    } else if (rest.starts_with("\\")) {
        prefix = "\\";
        rooted = true;
    }
    std::string out = prefix + join_normal(rest, '\\', rooted);
    return out.empty() ? "." : out;
}

std::string normalize_posix(std::string_view p) {
    std::string prefix;
    if (p.starts_with("/")) prefix = (p.starts_with("//") && !p.starts_with("///")) ? "//" : "/";
    std::string out = prefix + join_normal(p, '/', !prefix.empty());
    return out.empty() ? "." : out;
}

std::string norm_path(std::string_view p, PathRules rules) {
    const std::string_view t = trim(p);
    return rules == PathRules::kWindows ? normalize_windows(t) : normalize_posix(t);
}

std::string _fs_path_for_open(std::string_view p, PathRules rules) {
    std::string n = norm_path(p, rules);
    if (rules != PathRules::kWindows || n.starts_with("\\\\?\\")) return n;
    if (n.starts_with("\\\\")) {
        const std::size_t first = n.find_first_not_of('\\');
        return "\\\\?\\UNC\\" + (first == std::string::npos ? std::string() : n.substr(first));
    }
    if (n.size() >= 3 && is_ascii_letter(n[0]) && n[1] == ':' && n[2] == '\\') return "\\\\?\\" + n;
    return n;
}

std::string absolute_job_path(std::string_view p) {
    const std::filesystem::path given = path_from_utf8(p);
    if constexpr (kNativePathRules == PathRules::kWindows) {
        return normalize_windows(path_to_utf8(std::filesystem::absolute(given)));
    } else {
        if (given.is_absolute()) return normalize_posix(p);
        return normalize_posix(path_to_utf8(std::filesystem::current_path()) + "/" +
                               std::string(p));
    }
}

std::string_view file_name_of(std::string_view p) {
    const std::size_t sep = p.find_last_of("/\\");
    return sep == std::string_view::npos ? p : p.substr(sep + 1);
}

}  // namespace camaralumo::job
