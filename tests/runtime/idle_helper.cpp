// A process that only waits: the tests copy it under the names of the CNC host
// processes. Usage: idle_helper [seconds [keep-file]] (default 30 seconds); it
// also ends as soon as the keep file is gone.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    if (argc <= 2) {
        std::this_thread::sleep_until(until);
        return 0;
    }
    const std::filesystem::path keep_file = argv[2];
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until && std::filesystem::exists(keep_file, ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
