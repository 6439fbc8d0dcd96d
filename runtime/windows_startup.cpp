#include "runtime/windows_startup.h"

#include "camera/platform/hidden_command.h"
#include "camera/platform/user_run_key.h"

namespace camaralumo {

void run_system_tool(const std::vector<std::string>& argv) {
    platform::run_windows_tool(argv);
}

void disable_windows_autostart(const CommandRunner& runner) {
    // A missing task, or one the user may not delete, is no error: the answer is not read.
    runner({"schtasks.exe", "/Delete", "/TN", TASK_NAME, "/F"});
    platform::delete_user_run_value(RUN_VALUE_NAME);
}

}  // namespace camaralumo
