#include "tests/support/scoped_env.h"

#include <ctime>

#include "camera/platform/environment.h"

namespace camaralumo::testing {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        platform::set_environment_variable(name, *value);
    else
        platform::unset_environment_variable(name);
    ::tzset();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::get_environment_variable(name_)) {
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
    set_env(name_, old_);
}

}  // namespace camaralumo::testing
