#pragma once
// The time from a click on a settings tab never opened to its contents
// painted, in a configurator window made in this process.
#include <filesystem>
#include <vector>

namespace camaralumo::bench {

// For each settings tab but the first (shown at start): milliseconds from the
// click to the end of the tab's first paint, once per fresh window, `rounds`
// windows per tab. The click comes right after the window's first paint,
// before the tabs not shown are built in the background: the tab is built on
// the click. Needs a QApplication.
std::vector<std::vector<double>> tab_first_open_ms(const std::filesystem::path& ini, int rounds);

}  // namespace camaralumo::bench
