#include "tests/support/wine.h"

#include "camera/platform/dynamic_library.h"
#include "camera/platform/environment.h"

namespace camaralumo::testing {

bool running_under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows' does not.
    static const bool wine = [] {
        try {
            const auto ntdll = platform::DynamicLibrary::load(
                platform::get_environment_variable("SystemRoot").value_or("C:\\windows") +
                "\\system32\\ntdll.dll");
            return ntdll.symbol("wine_get_version") != nullptr;
        } catch (const platform::DynamicLibraryError&) {
            return false;
        }
    }();
    return wine;
#else
    return false;
#endif
}

}  // namespace camaralumo::testing
