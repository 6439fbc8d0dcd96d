// Compiled (never run) by the logger_format_* tests: a message whose
// placeholders do not fit its arguments must not compile.
#include <filesystem>

#include "camera/core/logger.h"

void log_a_message() {
#if defined(NUMBER_PLACEHOLDER_FOR_TEXT)
    camaralumo::logger().info("{:d}", "texto");
#elif defined(MISSING_ARGUMENT)
    camaralumo::logger().warning("{} y {}", 1);
#elif defined(BAD_SPEC_FOR_PATH)
    camaralumo::logger().error("{:.2f}", std::filesystem::path("x"));
#else
    camaralumo::logger().info("{:d} {} {:.1f}", 1, std::filesystem::path("x"), 2.0);
#endif
}
