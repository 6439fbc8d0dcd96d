// A process that only waits: the tests copy it under the names of the CNC host
// processes. Usage: idle_helper [seconds] (default 30).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return 0;
}
