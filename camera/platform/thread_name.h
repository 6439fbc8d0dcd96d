#pragma once
// Names the calling thread for debuggers and process viewers.
#include <string>

namespace camaralumo::platform {

// Best effort: Linux keeps the first 15 bytes; failures are ignored.
void set_current_thread_name(const std::string& name);

}  // namespace camaralumo::platform
