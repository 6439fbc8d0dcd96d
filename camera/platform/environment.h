#pragma once
// Environment variables of the running process (UTF-8 names and values).
#include <optional>
#include <string>

namespace camaralumo::platform {

// The value, or nullopt when the variable is not set.
std::optional<std::string> get_environment_variable(const std::string& name);

// Sets the variable for this process and the children it starts; false when
// the system refused.
bool set_environment_variable(const std::string& name, const std::string& value);

// Removes the variable for this process and its children; true when it is gone.
bool unset_environment_variable(const std::string& name);

}  // namespace camaralumo::platform
