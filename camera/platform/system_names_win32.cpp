#include "camera/platform/system_names.h"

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

}  // namespace camaralumo::platform
