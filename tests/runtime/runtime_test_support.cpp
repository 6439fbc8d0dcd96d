#include "tests/runtime/runtime_test_support.h"

#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace camaralumo::testing {
namespace {

// "HH:MM:SS dd-mm-YYYY | LEVEL    | CNCMonitor | message"
bool split_record(const std::string& line, std::string& level, std::string& message) {
    constexpr std::string_view kName = " | CNCMonitor | ";
    const size_t first = line.find(" | ");
    const size_t name = line.find(kName);
    if (first == std::string::npos || name == std::string::npos || name < first) return false;
    level = line.substr(first + 3, name - first - 3);
    while (!level.empty() && level.back() == ' ') level.pop_back();
    message = line.substr(name + kName.size());
    return true;
}

template <class Pick>
std::vector<std::string> records(const std::filesystem::path& log_file, Pick pick) {
    std::istringstream in(read_file(log_file));
    std::vector<std::string> out;
    std::string line, level, message;
    while (std::getline(in, line))
        if (split_record(line, level, message)) out.push_back(pick(level, message));
    return out;
}

}  // namespace

std::vector<std::string> log_messages(const std::filesystem::path& log_file) {
    return records(log_file, [](const std::string&, const std::string& m) { return m; });
}

std::vector<std::string> log_levels(const std::filesystem::path& log_file) {
    return records(log_file, [](const std::string& l, const std::string&) { return l; });
}

int find_message(const std::vector<std::string>& messages, std::string_view text, int from) {
    for (int i = std::max(from, 0); i < static_cast<int>(messages.size()); ++i)
        if (messages[static_cast<size_t>(i)].find(text) != std::string::npos) return i;
    return -1;
}

int count_messages(const std::vector<std::string>& messages, std::string_view text) {
    int n = 0;
    for (const auto& m : messages) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
}

std::string runtime_ini(const std::filesystem::path& log_file, double check_period, double warm_up,
                        std::string_view extra_app, std::string_view extra_cnc) {
    std::ostringstream ini;
    ini << "[App]\ntiempo_check_server_activo = " << check_period << "\n"
        << extra_app << "\n[CNC_Server]\ntiempo_min_ejecucion = " << warm_up << "\n"
        << extra_cnc << "\n[Logging]\nlevel = DEBUG\nfile = " << log_file.string() << "\n";
    return ini.str();
}

}  // namespace camaralumo::testing
