// configurator_bench: from starting CamaraLumoConfig to its window first
// painted (offscreen), against a bare Qt window with one line of text started
// the same way in the same run (the first text drawn starts the font system,
// which any window with text pays). Each program reports the end of its first
// paint on the machine's monotonic clock. Goal: ratio <= 2.5. The bare window
// without text is printed beside it.
//
// Then, in this process, the first opening of each settings tab the window
// does not show at start: from the click to the tab's contents painted, with
// the click right after the window's first paint (the tab is built on the
// click, before its turn in the background). Goal: the slowest tab's median
// <= 16 ms.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/configurator_bench/tab_open.h"
#include "bench/statistics.h"
#include "camera/platform/process_launch.h"
#include "configurator/camera_config_model.h"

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

int main(int argc, char** argv) {
    constexpr int kRuns = 15;
    constexpr int kTabRounds = 5;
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
    const double x = median(configurator), t = median(text), y = median(minimal);
    std::printf("runs: %d each, interleaved\n", kRuns);
    std::printf("config_window_start_ms_median: %.1f\n", x);
    std::printf("qt_text_window_start_ms_median: %.1f\n", t);
    std::printf("config_window_start_over_text_window: %.2f\n", t > 0 ? x / t : 0.0);
    std::printf("goal (ratio <= 2.5): %s\n", t > 0 && x / t <= 2.5 ? "met" : "missed");
    std::printf("outside the goal: qt_minimal_window_start_ms_median: %.1f\n", y);
    std::printf("outside the goal: config_window_start_over_minimal: %.2f\n", y > 0 ? x / y : 0.0);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto tabs = camaralumo::bench::tab_first_open_ms(ini, kTabRounds);
    std::filesystem::remove_all(work);
    if (tabs.empty()) {
        std::fprintf(stderr, "configurator_bench: a tab did not open\n");
        return 1;
    }
    double slowest = 0;
    std::printf("first opening of each tab, median of %d windows (ms):", kTabRounds);
    for (size_t i = 0; i < tabs.size(); ++i) {
        const double m = median(tabs[i]);
        slowest = std::max(slowest, m);
        std::printf(" %s %.1f", std::string(camaralumo::TAB_ORDER[i + 1]).c_str(), m);
    }
    std::printf("\ntab_first_open_ms_max: %.1f\n", slowest);
    std::printf("goal (<= 16 ms): %s\n", slowest <= 16.0 ? "met" : "missed");
    return 0;
}
