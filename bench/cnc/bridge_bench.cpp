// Time of one bridge exchange and of one command-loop cycle (one link check and
// eleven variable reads) against the simulated bridge and control, with a plain
// pipe echo through the same child-process and reader-thread path as reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/statistics.h"
#include "camera/platform/child_process.h"
#include "runtime/cnc/cnc_bridge32_client.h"
#include "runtime/cnc/line_queue.h"

namespace {

using camaralumo::bench::median;

using Clock = std::chrono::steady_clock;
using camaralumo::CNCBridge32Client;
using camaralumo::LineQueue;
using camaralumo::platform::ChildProcess;

template <class F>
std::vector<double> time_each(int runs, F&& f) {
    std::vector<double> seconds;
    seconds.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return seconds;
}

void pump_lines(std::shared_ptr<ChildProcess> child, std::shared_ptr<LineQueue> queue) {
    std::string pending;
    char buffer[4096];
    for (size_t n; (n = child->read_output(buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, n);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            queue->push(pending.substr(0, nl + 1));
    }
}

// The floor: one line through /bin/cat, a reader thread and the response queue.
double pipe_echo_us(int runs) {
    auto cat = ChildProcess::spawn({"/bin/cat"});
    auto queue = std::make_shared<LineQueue>();
    std::thread reader(pump_lines, cat, queue);
    const std::string line = R"({"cmd":"get","var":2017})"
                             "\n";
    auto once = [&] {
        cat->write_input(line);
        if (!queue->pop_for(5.0)) throw std::runtime_error("cat did not answer");
    };
    time_each(200, once);
    const double us = median(time_each(runs, once)) * 1e6;
    cat->close_input();
    reader.join();
    cat->wait_for_exit(5.0);
    return us;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("bridge-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "cnc.sock").string();
    auto control = ChildProcess::spawn(
        {CNCSIM_SERVER_EXE, "--no-window", "--exit-with-stdin", "--socket", socket});
    char c;
    while (control->read_output(&c, 1) == 1 && c != '\n') {
    }
    ::setenv("CNCSIM_SOCKET", socket.c_str(), 1);

    int status = 0;
    try {
        CNCBridge32Client client((dir / "cnc.ini").string(), 5.0, BRIDGE_APP_DIR);
        if (!client.connect()) throw std::runtime_error("the simulated bridge did not connect");
        time_each(500, [&] { client.get(2017); });  // warm-up

        const double exchange_us = median(time_each(5000, [&] { client.get(2017); })) * 1e6;
        const double cycle_ms = median(time_each(500,
                                                 [&] {
                                                     if (!client.is_connected())
                                                         throw std::runtime_error("link down");
                                                     for (int var = 2015; var < 2026; ++var)
                                                         client.get(var);
                                                 })) *
                                1e3;
        client.stop();
        const double echo_us = pipe_echo_us(5000);

        std::printf("bridge_roundtrip_us_median: %.1f\n", exchange_us);
        std::printf("bridge_cycle_ms_median: %.3f\n", cycle_ms);
        std::printf("pipe_echo_roundtrip_us_median: %.1f\n", echo_us);
        std::printf("bridge_roundtrip_to_pipe_echo_ratio: %.2f\n", exchange_us / echo_us);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge_bench: %s\n", e.what());
        status = 1;
    }
    control->close_input();
    control->wait_for_exit(2.0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
