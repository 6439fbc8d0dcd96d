#pragma once
// The simulated network camera as a process of its own, steered through its
// control port: moved, given marks, stalled, and asked where the marks are.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/core/types.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camera/platform/process_launch.h"
#include "camera/platform/tcp_socket.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/temp_dir.h"

#ifndef LCAM_SIM_EXE
#error "the e2e programs define the path of the simulated camera"
#endif

namespace camaralumo::e2e {

class CameraProcess {
  public:
    CameraProcess(const std::filesystem::path& folder, std::vector<std::string> args)
        : out_(folder / "camera.out") {
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv = {LCAM_SIM_EXE, "--http-port", "-1", "--control-port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::LaunchOptions options;
        options.stdout_file = out_;
        options.stderr_file = folder / "camera.err";
        process_ = std::make_unique<platform::LaunchedProcess>(argv, options);
        EXPECT_TRUE(testing::wait_until([&] {
            return testing::read_file(out_).find("ready") != std::string::npos;
        })) << "the simulated camera did not start";
        tcp_port_ = port_named("tcp_port");
        control_port_ = port_named("control_port");
    }

    int tcp_port() const { return tcp_port_; }

    // One control command; its one-line reply.
    std::string command(const std::string& line) {
        auto connection = platform::TcpConnection::connect("127.0.0.1", control_port_, 5.0);
        connection->send_all(line + "\n");
        std::string reply;
        char c = 0;
        while (connection->receive(&c, 1) == 1 && c != '\n') reply += c;
        EXPECT_EQ(reply.rfind("ok", 0), 0u) << line << " -> " << reply;
        return reply;
    }

    // Exact pixel centres of the marks in view.
    std::vector<cv::Point2d> truth() {
        std::istringstream in(command("truth").substr(2));
        std::vector<cv::Point2d> centres;
        for (std::string item; in >> item;) {
            const auto comma = item.find(',');
            centres.emplace_back(std::stod(item.substr(0, comma)),
                                 std::stod(item.substr(comma + 1)));
        }
        return centres;
    }

  private:
    int port_named(const std::string& name) {
        std::istringstream in(testing::read_file(out_));
        for (std::string key, value; in >> key >> value;)
            if (key == name + ":") return std::stoi(value);
        ADD_FAILURE() << "no " << name << " in " << testing::read_file(out_);
        return 0;
    }

    std::filesystem::path out_;
    std::unique_ptr<platform::LaunchedProcess> process_;
    int tcp_port_ = 0;
    int control_port_ = 0;
};

// The runtime's camera sections for a stream on 127.0.0.1:`port`.
struct CameraIni {
    explicit CameraIni(int stream_port, std::string window_lines = "x = 40\ny = 50\n")
        : port(stream_port), window(std::move(window_lines)) {}

    int port = 0;
    std::string window;  // lines of [Ventana_Camara]
    std::string camera;  // lines of [Configuracion_Camara]
    std::string leuze;   // lines of [Leuze_LCAM]
    std::string more;    // whole sections after these

    std::string text() const {
        return "\n[Configuracion_Camara]\nbackend = leuze_tcp\nfallback_backends =\n" + camera +
               "\n[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = " + std::to_string(port) +
               "\nsocket_timeout_s = 1\n" + leuze +
               "\n[Ventana_Camara]\nsiempre_delante = false\n" + window + more;
    }
};

}  // namespace camaralumo::e2e
