#include "tests/support/scoped_env.h"

#include <cstdlib>
#include <ctime>

namespace camaralumo::testing {
namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
    ::tzset();
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    put(name_, value);
}

ScopedEnv::~ScopedEnv() {
    put(name_, old_);
}

}  // namespace camaralumo::testing
