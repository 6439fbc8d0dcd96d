// configurator_bench: from starting CamaraLumoConfig to its window shown with
// all six settings tabs built (offscreen), against a bare Qt window started the
// same way in the same run. Each program reports the moment it is shown on the
// machine's monotonic clock. Goal: ratio <= 2.5.
//
// Also printed, outside the goal: the same bare window with one line of text.
// The first text drawn starts the font system (fontconfig reads its
// configuration and font caches), which the bare window never pays and any
// window with text does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "camera/platform/process_launch.h"

namespace {

using camaralumo::bench::median;

using Clock = std::chrono::steady_clock;

// Milliseconds from the launch to the "shown" report, or nullopt.
std::optional<double> start_ms(const std::vector<std::string>& argv,
                               const std::filesystem::path& work) {
    camaralumo::platform::LaunchOptions options;
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                           {"CAMARALUMOCONFIG_REPORT_SHOWN", "1"}};
    options.stdout_file = work / "out.txt";
    options.stderr_file = work / "err.txt";
    options.working_directory = work;
    const auto launched = Clock::now();
    camaralumo::platform::LaunchedProcess process(argv, options);
    if (!process.wait_for(30)) return std::nullopt;
    std::ifstream in(work / "out.txt");
    std::string word;
    long long shown_ns = 0;
    while (in >> word)
        if (word == "shown" && in >> shown_ns) break;
    if (shown_ns == 0) return std::nullopt;
    const auto shown = Clock::time_point(std::chrono::nanoseconds(shown_ns));
    return std::chrono::duration<double, std::milli>(shown - launched).count();
}

}  // namespace

int main() {
    constexpr int kRuns = 15;
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / "camaralumo_configurator_bench";
    std::filesystem::create_directories(work);
    const std::string ini = (work / "camera_config.ini").string();
    std::ofstream(ini) << "[Logging]\nto_file = false\n";

    std::vector<double> configurator, minimal, text;
    for (int i = 0; i < kRuns + 1; ++i) {  // the first round warms the caches
        const auto a = start_ms({CAMARALUMOCONFIG_EXE, "--config", ini}, work);
        const auto b = start_ms({QT_MINIMAL_WINDOW_EXE}, work);
        const auto c = start_ms({QT_MINIMAL_WINDOW_EXE, "--text"}, work);
        if (!a || !b || !c) {
            std::fprintf(stderr, "configurator_bench: a program did not report its window\n");
            return 1;
        }
        if (i == 0) continue;
        configurator.push_back(*a);
        minimal.push_back(*b);
        text.push_back(*c);
    }
    std::filesystem::remove_all(work);
    const double x = median(configurator), y = median(minimal);
    std::printf("runs: %d each, interleaved\n", kRuns);
    std::printf("config_window_start_ms_median: %.1f\n", x);
    std::printf("qt_minimal_window_start_ms_median: %.1f\n", y);
    std::printf("config_window_start_over_minimal: %.2f\n", y > 0 ? x / y : 0.0);
    std::printf("goal (ratio <= 2.5): %s\n", y > 0 && x / y <= 2.5 ? "met" : "missed");
    const double t = median(text);
    std::printf("outside the goal: qt_text_window_start_ms_median: %.1f\n", t);
    std::printf("outside the goal: text_window_over_minimal: %.2f\n", y > 0 ? t / y : 0.0);
    return 0;
}
