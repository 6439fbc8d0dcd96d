#include "camera/platform/system_names.h"
#include "camera/text/utf8.h"

namespace camaralumo::platform {

std::string executable_file_name(std::string_view stem) {
    return std::string(stem);
}

std::string library_file_name(std::string_view dll_name) {
    std::string stem(dll_name);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0)
        stem.resize(stem.size() - 4);
    return "lib" + stem + ".so";
}

std::filesystem::path software_install_root() {
    return "/opt";
}

char path_list_separator() {
    return ':';
}

std::string narrow_system_text_to_utf8(std::string_view bytes) {
    return utf8_replace_invalid(bytes);
}

}  // namespace camaralumo::platform
