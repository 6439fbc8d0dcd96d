#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "camera/platform/user_run_key.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

void delete_user_run_value(const std::string& value_name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, widen(value_name).c_str());
    RegCloseKey(key);
}

}  // namespace camaralumo::platform
