#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "camera/platform/command_line.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (wide == nullptr) {  // fall back to the narrow arguments
        for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
        return out;
    }
    for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

}  // namespace camaralumo::platform
