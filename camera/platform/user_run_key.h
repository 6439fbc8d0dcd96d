#pragma once
// The current user's logon Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run).
#include <string>

namespace camaralumo::platform {

// Deletes the value of that name. Every failure (missing key or value, access
// denied) is ignored. Other systems have no such key: nothing happens.
void delete_user_run_value(const std::string& value_name);

}  // namespace camaralumo::platform
