#pragma once
// The simulated camera in-process, and configurations that point the Leuze
// backends at it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "camera/sim_camera.h"
#include "core/runtime_config.h"

namespace camaralumo::testing {

using SimClock = std::chrono::steady_clock;

inline double seconds_since(SimClock::time_point t) {
    return std::chrono::duration<double>(SimClock::now() - t).count();
}

// Small, fast frames with a readable stamp.
inline sim::SimOptions small_sim_options(double fps = 30) {
    sim::SimOptions options;
    options.scene.width = 320;
    options.scene.height = 240;
    options.scene.stamp = true;
    options.fps = fps;
    options.jpeg_quality = 80;
    return options;
}

inline RuntimeConfig leuze_config(const sim::SimCamera& camera) {
    RuntimeConfig c;
    c.set("leuze_ip", std::string("127.0.0.1"));
    c.set("leuze_tcp_port", static_cast<long long>(camera.tcp_port()));
    c.set("leuze_http_port", static_cast<long long>(camera.http_port()));
    c.set("leuze_rtsp_port", static_cast<long long>(camera.rtsp_port()));
    c.set("leuze_socket_timeout_s", 2.0);
    c.set("leuze_reconnect_delay_s", 0.3);
    c.set("leuze_http_poll_s", 0.05);
    c.set("camera_probe_timeout_s", 3.0);
    return c;
}

// Polls `done` every few milliseconds for up to `limit` seconds.
template <class Predicate>
bool eventually(Predicate done, double limit = 2.0) {
    auto deadline = SimClock::now() + std::chrono::duration<double>(limit);
    while (SimClock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace camaralumo::testing
