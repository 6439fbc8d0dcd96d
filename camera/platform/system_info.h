#pragma once
// Who and where: the login name and the computer's network name, for the log.
#include <string>

namespace camaralumo::platform {

// Name of the user running the program; empty when it cannot be told.
std::string login_name();

// The computer's network (host) name; empty when it cannot be told.
std::string machine_name();

}  // namespace camaralumo::platform
