#include "camera/platform/user_run_key.h"

namespace camaralumo::platform {

void delete_user_run_value(const std::string&) {}

}  // namespace camaralumo::platform
