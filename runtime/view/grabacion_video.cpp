#include "runtime/view/grabacion_video.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "camera/core/logger.h"
#include "camera/platform/environment.h"
#include "camera/platform/folders.h"

namespace camaralumo {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

std::string expand_user_and_variables(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        size_t name_start = 0, name_end = 0, next = 0;
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            const size_t close = text.find('}', i + 2);
            if (close != std::string::npos) name_start = i + 2, name_end = close, next = close + 1;
        } else if (c == '$') {
            size_t j = i + 1;
            while (j < text.size() && name_char(text[j])) ++j;
            if (j > i + 1) name_start = i + 1, name_end = j, next = j;
        } else if (c == '%') {
            const size_t close = text.find('%', i + 1);
            if (close != std::string::npos && close > i + 1)
                name_start = i + 1, name_end = close, next = close + 1;
        }
        if (next != 0) {
            const auto value =
                platform::get_environment_variable(text.substr(name_start, name_end - name_start));
            if (value) {
                out += *value;
                i = next;
                continue;
            }
        }
        out += c;
        ++i;
    }
    if (!out.empty() && out[0] == '~' && (out.size() == 1 || out[1] == '/' || out[1] == '\\')) {
        const auto home = platform::home_dir();
        if (!home.empty()) out = path_to_utf8(home) + out.substr(1);
    }
    return out;
}

std::string default_recording_name() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char name[64];
    std::strftime(name, sizeof name, "Camara %Y-%m-%d_%H-%M-%S.mp4", &local);
    return name;
}

std::filesystem::path recording_path(const std::string& out) {
    // A name whose variables expanded to nothing is no name: the default file.
    if (out.empty()) return path_from_utf8(default_recording_name());
    std::filesystem::path path = path_from_utf8(out);
    std::error_code ec;  // a name that cannot be examined is no folder
    const bool folder =
        out.back() == '/' || out.back() == '\\' || std::filesystem::is_directory(path, ec);
    if (folder) {
        std::filesystem::create_directories(path);
        path /= path_from_utf8(default_recording_name());
    } else if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    if (!path.has_extension()) path += ".mp4";
    return path;
}

std::vector<WriterCandidate> writer_candidates(const std::filesystem::path& path,
                                               const std::string& fourcc) {
    const std::string code = upper(trimmed(fourcc));
    const std::string ext = lower(path_to_utf8(path.extension()));
    auto with_ext = [&](const char* e) {
        std::filesystem::path p = path;
        return p.replace_extension(e);
    };
    std::vector<WriterCandidate> wanted;
    if (!code.empty()) wanted.push_back({code, path});
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov")
        wanted.push_back({"MP4V", with_ext(".mp4")});
    if (ext == ".avi") {
        wanted.push_back({"MJPG", with_ext(".avi")});
        wanted.push_back({"XVID", with_ext(".avi")});
    }
    wanted.push_back({"MP4V", with_ext(".mp4")});
    wanted.push_back({"MJPG", with_ext(".avi")});
    wanted.push_back({"XVID", with_ext(".avi")});

    std::vector<WriterCandidate> unique;
    std::vector<std::string> seen;
    for (auto& c : wanted) {
        const std::string key = upper(c.fourcc) + "|" + lower(path_to_utf8(c.path));
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        unique.push_back(std::move(c));
    }
    return unique;
}

std::unique_ptr<cv::VideoWriter> make_writer(const RuntimeConfig& config, double fps,
                                             cv::Size size) {
    const std::string out = trimmed(config.contains("out") ? config.text("out") : "");
    if (out.empty()) return nullptr;
    const std::filesystem::path path = recording_path(expand_user_and_variables(out));
    const double rate = std::max(1.0, fps);
    const std::string fourcc = config.contains("fourcc") ? config.text("fourcc") : "";
    for (const auto& candidate : writer_candidates(path, fourcc)) {
        // A code of another length than four cannot name a codec: skip it.
        if (candidate.fourcc.size() != 4) continue;
        const auto& f = candidate.fourcc;
        auto writer = std::make_unique<cv::VideoWriter>();
        try {
            writer->open(path_to_utf8(candidate.path),
                         cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]), rate, size, true);
        } catch (const cv::Exception&) {
        }
        if (writer->isOpened()) {
            logger().info("🎥 Grabación habilitada en {} (FOURCC={}, {}x{}, {:.2f} fps)",
                          candidate.path, f, size.width, size.height, rate);
            return writer;
        }
        writer->release();
    }
    logger().warning(
        "No se pudo abrir VideoWriter para {} con ningún códec probado; se desactiva grabación.",
        py_repr(path_to_utf8(path)));
    return nullptr;
}

}  // namespace camaralumo
