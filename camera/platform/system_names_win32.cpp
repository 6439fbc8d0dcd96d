#include "camera/platform/system_names.h"
#include "camera/platform/win32_text.h"
#include "camera/text/utf8.h"

namespace camaralumo::platform {

std::string executable_file_name(std::string_view stem) {
    return std::string(stem) + ".exe";
}

std::string library_file_name(std::string_view dll_name) {
    return std::string(dll_name);
}

std::filesystem::path software_install_root() {
    return L"C:\\";
}

char path_list_separator() {
    return ';';
}

std::string narrow_system_text_to_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes) || bytes.empty()) return std::string(bytes);
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (n <= 0) return utf8_replace_invalid(bytes);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), n);
    return narrow(wide);
}

}  // namespace camaralumo::platform
