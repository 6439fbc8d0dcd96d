#pragma once
// Names the calling thread for debuggers and system tools.
#include <string>

namespace camaralumo::platform {

// Best effort: the system may shorten the name (15 bytes here) or ignore it.
void set_current_thread_name(const std::string& name);

}  // namespace camaralumo::platform
