#pragma once
// The simulated camera in-process, and configurations that point the Leuze
// backends at it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "camera/core/runtime_config.h"
#include "camera/platform/tcp_socket.h"
#include "sim/camera/sim_camera.h"
#include "tests/capture/capture_test_util.h"

namespace camaralumo::testing {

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

// A loopback port on which nothing listens (it was free a moment ago).
inline int closed_loopback_port() {
    platform::TcpListener listener;
    return listener.port();
}

// The network layer's own text for a failed connection to a loopback port.
inline std::string connection_failure_text(int port) {
    try {
        platform::TcpConnection::connect("127.0.0.1", port, 1.0);
    } catch (const platform::NetworkError& e) {
        return e.what();
    }
    return "connected";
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

}  // namespace camaralumo::testing
