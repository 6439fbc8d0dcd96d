// A program that gives up on a preview worker whose camera blocks and lets the
// camera answer only while the process is already ending, after the statics
// created during main are gone. The worker then finishes its stop (gives the
// source and the camera lease back, logs a failed open) and the program says
// "exit clean" once the lease is free again. Modes:
//   read  the source blocks in its read; the read returns at exit
//   open  opening the source blocks; it fails at exit (the failure is logged)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera/capture/capture_source.h"
#include "camera/core/camera_lease.h"
#include "camera/core/logger.h"
#include "configurator/camera_tester.h"
#include "tests/capture/fake_source.h"

namespace {

using namespace camaralumo;
using Clock = std::chrono::steady_clock;

// Lets a blocked open go on: shared, so the worker's opener keeps it alive.
struct OpenGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool opened = false;
};

// Built before main, so its destructor runs after the statics main creates.
struct ReleaseAtExit {
    std::string lease_name;
    std::shared_ptr<testing::FakeState> source;
    std::shared_ptr<OpenGate> gate;

    ~ReleaseAtExit() {
        if (source) source->unblock();
        if (gate) {
            {
                std::lock_guard lock(gate->mutex);
                gate->opened = true;
            }
            gate->changed.notify_all();
        }
        if (lease_name.empty()) return;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            CameraLease again(lease_name);
            if (again.acquire()) {
                std::printf("exit clean\n");
                std::fflush(stdout);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("lease still held\n");
        std::fflush(stdout);
    }
} release_at_exit;

template <class Condition>
bool wait_for(Condition condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "read" && mode != "open") {
        std::fprintf(stderr, "usage: abandoned_worker_exit read|open LEASE_NAME\n");
        return 2;
    }
    // The failed open is written to the console, so the logger's sinks are in use.
    logger().set_console_sink(std::make_shared<ConsoleSink>(ERROR));
    CameraWorkerOptions options;
    options.lease_name = argv[2];
    auto state = std::make_shared<testing::FakeState>();
    state->block = true;
    state->ignore_release = true;
    auto gate = std::make_shared<OpenGate>();
    options.opener = [mode, state, gate](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
        if (mode == "open") {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->changed.wait(lock, [&] { return gate->opened; });
            throw CaptureError("la camara no respondio");
        }
        return std::make_unique<testing::FakeSource>(state);
    };
    {
        CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
        worker.start();
        const bool blocked = wait_for([&] {
            if (mode == "open") {
                std::lock_guard lock(gate->mutex);
                return gate->entered;
            }
            std::lock_guard lock(state->mutex);
            return state->reading;
        });
        if (!blocked) {
            std::printf("worker never blocked\n");
            return 1;
        }
        worker.request_stop();
        if (worker.wait_for_end(0.05)) {
            std::printf("worker ended while blocked\n");
            return 1;
        }
    }  // gives up on the worker
    release_at_exit.lease_name = options.lease_name;
    release_at_exit.source = state;
    release_at_exit.gate = gate;
    std::printf("abandoned\n");
    std::fflush(stdout);
    return 0;
}
