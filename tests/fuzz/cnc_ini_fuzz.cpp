// Fuzz target for the choice of the CNC's cnc.ini: a configured text and a
// process list from the input, over a folder of installations made once. The
// choice never fails and is never empty; it is the configured file when that
// is a file (but for the old default), else a cnc.ini found beside a running
// control process when there is one, else one of an installation, else the
// configured text or the fall-back.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"
#include "runtime/cnc/cnc_ini_resolver.h"
#include "runtime/job/job_paths.h"

namespace {

using namespace camaralumo;
namespace fs = std::filesystem;

void check(bool condition) {
    if (!condition) std::abort();
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "[cnc]\n";
}

// The installations and program folders the processes may point at.
struct Layout {
    fs::path root;
    std::vector<fs::path> folders;  // exe folders a process may name
    std::set<std::string> inis;     // every cnc.ini made
};

const Layout& layout() {
    static const Layout made = [] {
        char folder[] = "/tmp/camaralumo-cncini-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        Layout l;
        l.root = folder;
        const fs::path installs = l.root / "raiz";
        for (const char* name : {"EdingCNC5.3.1", "edingcnc-old", "EDINGCNC x"}) {
            touch(installs / name / "config" / "cnc.ini");
            l.inis.insert(path_to_utf8(installs / name / "config" / "cnc.ini"));
            l.folders.push_back(installs / name);
        }
        fs::create_directories(installs / "EdingCNC_sin_ini" / "config");
        fs::create_directories(installs / "EdingCNC_carpeta" / "config" / "cnc.ini");
        touch(installs / "otro" / "config" / "cnc.ini");
        l.inis.insert(path_to_utf8(installs / "otro" / "config" / "cnc.ini"));
        touch(l.root / "programa" / "config" / "cnc.ini");
        l.inis.insert(path_to_utf8(l.root / "programa" / "config" / "cnc.ini"));
        fs::create_directories(l.root / "programa" / "bin");
        l.folders.push_back(l.root / "programa" / "bin");
        l.folders.push_back(l.root / "programa");
        l.folders.push_back(installs / "EdingCNC_carpeta");
        l.folders.push_back(l.root / "nada");
        return l;
    }();
    return made;
}

// What the resolver makes of the configured text before anything else.
std::string without_quotes(std::string text) {
    std::string_view t = trim(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    return std::string(t);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(path_from_utf8(p), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logger().set_level(CRITICAL + 10);
    layout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const Layout& l = layout();
    std::vector<platform::ProcessInfo> processes;
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < count; ++i) {
        platform::ProcessInfo p;
        p.pid = input.ConsumeIntegral<int>();
        static const char* const kNames[] = {"CncServer", "cncserver.exe", "EdingCNC.exe",
                                             "edingcnc",  "tcnci.exe",     "notepad.exe"};
        p.image_name = input.ConsumeBool()
                           ? std::string(kNames[input.ConsumeIntegralInRange<size_t>(0, 5)])
                           : input.ConsumeRandomLengthString(24);
        if (input.ConsumeBool())
            p.exe_dir = l.folders[input.ConsumeIntegralInRange<size_t>(0, l.folders.size() - 1)];
        else
            p.exe_dir = input.ConsumeRandomLengthString(40);
        if (input.ConsumeBool()) p.creation_time = input.ConsumeFloatingPoint<double>();
        processes.push_back(std::move(p));
    }
    const bool list_fails = input.ConsumeBool() && input.ConsumeBool();
    std::string configured;
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:  // one of the files made, perhaps quoted
            configured = "\"" +
                         *std::next(l.inis.begin(), input.ConsumeIntegralInRange<long>(
                                                        0, static_cast<long>(l.inis.size()) - 1)) +
                         "\"";
            break;
        case 1:
            configured = std::string(kOldDefaultCncIni);
            break;
        default:
            configured = input.ConsumeRemainingBytesAsString();
    }

    CncIniSearch search;
    search.list_processes = [&] {
        if (list_fails) throw std::runtime_error("sin acceso");
        return processes;
    };
    search.install_root = l.root / "raiz";
    const std::string chosen = _resolver_cnc_ini(configured, search);

    check(!chosen.empty());
    const std::string unquoted = without_quotes(configured);
    const std::string mode = ascii_lower(unquoted);
    const bool detect = unquoted.empty() || mode == "auto" || mode == "detect";
    const bool old_default = ascii_lower(job::normalize_windows(unquoted)) ==
                             ascii_lower(job::normalize_windows(kOldDefaultCncIni));
    if (!detect && is_file(unquoted) && !old_default) {
        check(chosen == unquoted);
        return 0;
    }
    if (chosen == unquoted || chosen == kFallbackCncIni) return 0;
    // Detected: a file named cnc.ini (those made above, unless a process's
    // folder from the input happens to name another).
    check(is_file(chosen));
    check(path_from_utf8(chosen).filename() == "cnc.ini");
    return 0;
}
