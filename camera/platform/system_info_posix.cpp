#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "camera/platform/environment.h"
#include "camera/platform/folders.h"
#include "camera/platform/system_info.h"

namespace camaralumo::platform {

std::string login_name() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    for (const char* name : {"LOGNAME", "USER"})
        if (auto v = get_environment_variable(name); v && !v->empty()) return *v;
    return {};
}

std::string machine_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

}  // namespace camaralumo::platform
