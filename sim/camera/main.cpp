// lcam_sim: the simulated LCAM 408i network camera as a program.
//
// Prints its ports ("tcp_port: N", "http_port: N", "rtsp_port: N",
// "control_port: N"), then "ready", and takes commands, one per line, on
// standard input and on the control port:
//   move X Y                 camera over machine point X, Y (mm)
//   shake AMP_MM DECAY_MS    after each move the view swings around the point
//                            with a decaying amplitude (and blur); AMP 0: off
//   stall S                  send no stream parts for S s (negative: until "stall 0")
//   drop                     close every stream connection now
//   fault NAME N             close_every, wrong_length, non_jpeg, no_boundary (every Nth
//                            part, 0 off), http_not_jpeg (0/1), http_oversize (bytes),
//                            huge_claim (every Nth part claims claimed_side² pixels),
//                            http_huge_claim (0/1), claimed_side (pixels, 16000),
//                            progressive (every Nth part coded progressively),
//                            http_progressive (0/1), endless_header (0/1: boundaries and
//                            header lines without an empty line instead of parts),
//                            http_drip (still image body in bytes per second, 0 off)
//   blur S | noise S | qr TEXT
//   qr_place X Y ANGLE [SIZE]  QR centre (mm), turn (degrees counter-clockwise), side (mm)
//   status | quit
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "camera/platform/tcp_socket.h"
#include "sim/camera/sim_camera.h"

namespace {

using camaralumo::sim::Mark;
using camaralumo::sim::SimCamera;
using camaralumo::sim::SimFaults;
using camaralumo::sim::SimOptions;

std::mutex quit_mutex;
std::condition_variable quit_signal;
bool quit_requested = false;

void request_quit() {
    {
        std::lock_guard lock(quit_mutex);
        quit_requested = true;
    }
    quit_signal.notify_all();
}

std::string handle(SimCamera& camera, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty()) return "";
    if (verb == "quit") {
        request_quit();
        return "ok";
    }
    return camera.command(line);
}

void serve_control(camaralumo::platform::TcpListener& listener, SimCamera& camera,
                   const std::atomic<bool>& running) {
    while (running.load()) {
        auto connection = listener.accept(0.2);
        if (!connection) continue;
        try {
            connection->set_timeout(30.0);
            std::string pending;
            char buffer[1024];
            for (;;) {
                size_t n = connection->receive(buffer, sizeof buffer);
                if (n == 0) break;
                pending.append(buffer, n);
                for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                    std::string reply = handle(camera, pending.substr(0, eol));
                    pending.erase(0, eol + 1);
                    if (!reply.empty()) connection->send_all(reply + "\n");
                }
            }
        } catch (const std::exception&) {
        }
        connection->shutdown();
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated LCAM 408i network camera (TCP multipart JPEG, HTTP still, RTSP)"};
    app.footer(
        "Prints tcp_port, http_port, rtsp_port and control_port, then 'ready'. Commands, one per\n"
        "line on standard input or the control port: move X Y | shake AMP_MM DECAY_MS |\n"
        "stall S | drop |\n"
        "fault close_every|wrong_length|non_jpeg|no_boundary N | fault http_not_jpeg 0|1 |\n"
        "fault http_oversize BYTES | fault huge_claim N | fault http_huge_claim 0|1 |\n"
        "fault claimed_side PIXELS | fault progressive N | fault http_progressive 0|1 |\n"
        "fault endless_header 0|1 | fault http_drip BYTES_PER_S | blur S | noise S | qr TEXT | "
        "qr_place X Y ANGLE [SIZE] |\n"
        "marks X,Y,D;... | preset N (0..5 marks around the camera) | truth (pixel centres of\n"
        "the marks in view) | status | quit");
    SimOptions options;
    SimFaults faults;
    std::string auth = "none";
    std::string marks;
    int control_port = 0;
    double exit_after = 0;
    bool stamp = false;
    app.add_option("--width", options.scene.width, "image width")->check(CLI::Range(16, 8192));
    app.add_option("--height", options.scene.height, "image height")->check(CLI::Range(16, 8192));
    app.add_option("--fps", options.fps, "stream frame rate")->check(CLI::Range(0.1, 240.0));
    app.add_option("--quality", options.jpeg_quality, "JPEG quality")->check(CLI::Range(1, 100));
    app.add_option("--blur", options.scene.blur_sigma, "Gaussian blur sigma, pixels");
    app.add_option("--noise", options.scene.noise_sigma, "Gaussian noise sigma, grey levels");
    app.add_option("--px-per-mm", options.scene.px_per_mm, "scale of the picture");
    app.add_option("--sheet-width", options.scene.sheet_width_mm, "sheet width, mm");
    app.add_option("--sheet-height", options.scene.sheet_height_mm, "sheet height, mm");
    app.add_option("--marks", marks, "marks as x,y,diameter;... in mm");
    app.add_option("--camera-x", options.scene.camera_x_mm, "machine X under the image centre");
    app.add_option("--camera-y", options.scene.camera_y_mm, "machine Y under the image centre");
    app.add_option("--qr", options.scene.qr_text, "text of a QR code on the sheet");
    app.add_option("--qr-x", options.scene.qr_x_mm, "QR centre X, mm");
    app.add_option("--qr-y", options.scene.qr_y_mm, "QR centre Y, mm");
    app.add_option("--qr-size", options.scene.qr_size_mm, "QR side, mm");
    app.add_option("--qr-angle", options.scene.qr_angle_deg,
                   "QR turn, degrees counter-clockwise seen from above");
    app.add_flag("--stamp", stamp, "draw a frame number in the top-left corner");
    app.add_option("--boundary", options.boundary, "multipart boundary");
    app.add_option("--tcp-port", options.tcp_port, "stream port (0: any free port)");
    app.add_option("--http-port", options.http_port, "HTTP port (0: any, -1: off)");
    app.add_option("--rtsp-port", options.rtsp_port, "RTSP port (0: any, -1: off)");
    app.add_option("--control-port", control_port, "control port (0: any, -1: off)");
    app.add_option("--http-path", options.http_path, "still image path");
    app.add_option("--rtsp-path", options.rtsp_path, "RTSP path");
    app.add_option("--auth", auth, "HTTP authentication: none, basic or digest")
        ->check(CLI::IsMember({"none", "basic", "digest"}));
    app.add_option("--username", options.username, "user name for HTTP and RTSP");
    app.add_option("--password-env", "name of an environment variable holding the password")
        ->each([&](const std::string& name) {
            const char* value = std::getenv(name.c_str());
            if (value == nullptr)
                throw CLI::ValidationError("--password-env", name + " is not set");
            options.password = value;
        });
    app.add_option("--close-every", faults.close_every, "close the stream after every N parts");
    app.add_option("--wrong-length-every", faults.wrong_length_every, "wrong Content-Length");
    app.add_option("--non-jpeg-every", faults.non_jpeg_every, "payload that is not a JPEG");
    app.add_option("--no-boundary-every", faults.no_boundary_every, "part without boundary");
    app.add_option("--exit-after", exit_after, "quit after this many seconds (0: on 'quit' only)");
    CLI11_PARSE(app, argc, argv);

    options.scene.stamp = stamp;
    options.auth = camaralumo::sim::parse_auth_scheme(auth);
    try {
        if (!marks.empty()) options.scene.marks = camaralumo::sim::parse_marks(marks);
    } catch (const std::invalid_argument& e) {
        std::cerr << "lcam_sim: --marks: " << e.what() << std::endl;
        return 2;
    }

    try {
        SimCamera camera(options);
        camera.set_faults(faults);
        std::unique_ptr<camaralumo::platform::TcpListener> control;
        if (control_port >= 0)
            control = std::make_unique<camaralumo::platform::TcpListener>(control_port);
        std::cout << "tcp_port: " << camera.tcp_port() << "\n"
                  << "http_port: " << camera.http_port() << "\n"
                  << "rtsp_port: " << camera.rtsp_port() << "\n"
                  << "control_port: " << (control ? control->port() : 0) << "\n"
                  << "ready" << std::endl;

        std::atomic<bool> running{true};
        std::thread control_thread;
        if (control)
            control_thread = std::thread([&] { serve_control(*control, camera, running); });
        // Standard input ends when the caller closes it; the camera keeps serving
        // until "quit" (on either channel) or the process is stopped.
        std::thread input_thread([&] {
            for (std::string line; std::getline(std::cin, line);) {
                std::string reply = handle(camera, line);
                if (!reply.empty()) std::cout << reply << std::endl;
            }
        });
        input_thread.detach();
        {
            std::unique_lock lock(quit_mutex);
            if (exit_after > 0)
                quit_signal.wait_for(lock, std::chrono::duration<double>(exit_after),
                                     [] { return quit_requested; });
            else
                quit_signal.wait(lock, [] { return quit_requested; });
        }
        running.store(false);
        if (control) control->close();
        if (control_thread.joinable()) control_thread.join();
    } catch (const std::exception& e) {
        std::cerr << "lcam_sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
