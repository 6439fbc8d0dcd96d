// Fuzz target for the INI dialect and the loader of camera_config.ini.
//
// The reader: a document either parses or fails with IniParseError; what
// parses is written back in a form that parses again to the same sections.
// The loader: a file either loads (completed and written back, after which a
// second load gives the same map and leaves the file unchanged) or fails with
// IniParseError / ConfigReadError, leaving the file as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "camera/core/ini_configuracion.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"

namespace {

using namespace camaralumo;

void check(bool condition) {
    if (!condition) std::abort();
}

bool same(const IniDocument& a, const IniDocument& b) {
    if (a.sections().size() != b.sections().size()) return false;
    for (size_t i = 0; i < a.sections().size(); ++i) {
        const IniSection& x = a.sections()[i];
        const IniSection& y = b.sections()[i];
        if (x.name != y.name || x.options.size() != y.options.size()) return false;
        for (size_t k = 0; k < x.options.size(); ++k)
            if (x.options[k].name != y.options[k].name || x.options[k].value != y.options[k].value)
                return false;
    }
    return true;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::filesystem::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

const std::filesystem::path& ini_path() {
    static const std::filesystem::path path = [] {
        char folder[] = "/tmp/camaralumo-ini-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        return std::filesystem::path(folder) / "camera_config.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader logs its warnings; nothing needs to reach a file or the console.
    logger().set_level(CRITICAL + 10);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        const IniDocument doc = IniDocument::parse(text, "fuzz");
        const std::string written = doc.serialise();
        check(same(IniDocument::parse(written, "fuzz"), doc));
    } catch (const IniParseError&) {
    }

    const auto& path = ini_path();
    write_all(path, text);
    RuntimeConfig first;
    try {
        first = load_camera_cfg(path);
    } catch (const IniParseError&) {
        check(read_all(path) == text);  // a failed load writes nothing
        return 0;
    } catch (const ConfigReadError&) {
        check(read_all(path) == text);
        return 0;
    }
    const std::string completed = read_all(path);
    const RuntimeConfig second = load_camera_cfg(path);
    check(second == first);
    check(read_all(path) == completed);
    return 0;
}
