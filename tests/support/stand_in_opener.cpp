#include "tests/support/stand_in_opener.h"

#include <cstdlib>

namespace camaralumo::testing {

StandInOpener::StandInOpener(int exit_code, double seconds) {
    const std::filesystem::path script = dir_ / "xdg-open";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record_.string() + "'\nsleep " +
                           std::to_string(seconds) + "\nexit " + std::to_string(exit_code) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", dir_.path().string() + ":" + (old != nullptr ? old : "/usr/bin:/bin"));
}

StandInOpener::StandInOpener(Missing) {
    path_.emplace("PATH", dir_.path().string());
}

StandInOpener StandInOpener::missing() {
    return StandInOpener(Missing{});
}

std::optional<std::string> StandInOpener::record() const {
    std::error_code ec;
    if (!std::filesystem::exists(record_, ec)) return std::nullopt;
    return read_file(record_);
}

}  // namespace camaralumo::testing
