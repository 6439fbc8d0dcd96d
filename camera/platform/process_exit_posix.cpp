#include <cstdlib>

#include "camera/platform/process_exit.h"

namespace camaralumo::platform {

void end_process_now(int code) {
    std::_Exit(code);
}

}  // namespace camaralumo::platform
