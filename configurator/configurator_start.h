#pragma once
// Start of CamaraLumoConfig: the command line, the default INI path and the
// self-test that checks a configuration file without opening a window.
#include <filesystem>
#include <functional>

namespace camaralumo {

// The runtime's INI when the folder above `program_dir` holds the runtime's
// executable (installed side by side), else camera_config.ini in `program_dir`.
std::filesystem::path default_configurator_path(const std::filesystem::path& program_dir);
// The same for the running program's folder.
std::filesystem::path default_configurator_path();

// Reads, validates and loads the file (the load may complete and rewrite it)
// and builds the preview configuration: 0 when it holds the keys the preview
// needs, 2 when not, 1 on any failure on the way.
int run_self_test(const std::filesystem::path& path);

// What the program runs for its window; gets the absolute INI path and gives
// the exit code.
using WindowRunner = std::function<int(const std::filesystem::path& ini_path)>;

// Exit codes: the self-test's code with --self-test; 2 for arguments that are
// not "--config PATH" or "--self-test"; else the window's code.
int configurator_main(int argc, char** argv, const WindowRunner& run_window);

}  // namespace camaralumo
