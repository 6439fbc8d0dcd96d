// Latency of one measure-one-mark request through CamaraLumo, as a macro sees
// it (request raised -> both results written and the request cleared), against
// the simulated control and camera on a virtual display; beside it the bound
// measured in the same run: one command-loop period + one frame interval + the
// detection time on such a frame + three bridge exchanges. Also the runtime's
// resident memory connected with the view closed, and with the view open at
// 720x540 with recognition on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/statistics.h"
#include "camera/platform/environment.h"
#include "camera/platform/process_launch.h"
#include "camera/platform/process_list.h"
#include "camera/vision/circle_detection.h"
#include "runtime/cnc/cnc_bridge32_client.h"
#include "sim/camera/scene.h"
#include "sim/cnc/control_client.h"

namespace {

using camaralumo::bench::median;

using Clock = std::chrono::steady_clock;
using camaralumo::platform::LaunchedProcess;
using camaralumo::platform::LaunchOptions;
namespace fs = std::filesystem;

constexpr double kLoopPeriod_s = 0.1;
constexpr double kCameraFps = 30.0;
constexpr int kRequests = 25;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void wait_for_text(const fs::path& file, const std::string& text, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (read_text(file).find(text) == std::string::npos) {
        if (Clock::now() > end)
            throw std::runtime_error("'" + text + "' did not appear in " + file.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string value_after(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string k, v; in >> k >> v;)
        if (k == key) return v;
    throw std::runtime_error("no " + key);
}

std::unique_ptr<LaunchedProcess> launch(const std::vector<std::string>& argv, const fs::path& dir,
                                        const std::string& name) {
    LaunchOptions options;
    options.stdout_file = dir / (name + ".out");
    options.stderr_file = dir / (name + ".err");
    return std::make_unique<LaunchedProcess>(argv, options);
}

double rss_mb(const LaunchedProcess& p) {
    const auto bytes = camaralumo::platform::resident_memory_bytes(p.pid());
    if (!bytes) throw std::runtime_error("the runtime's memory cannot be read");
    return static_cast<double>(*bytes) / (1024.0 * 1024.0);
}

// The scene the camera serves, and the detection time on it as the runtime
// sees it (after JPEG compression).
camaralumo::sim::SceneSettings bench_scene() {
    camaralumo::sim::SceneSettings s;
    s.width = 720;
    s.height = 540;
    s.px_per_mm = 5;
    s.camera_x_mm = 100;
    s.camera_y_mm = 100;
    s.marks = {{101.2, 98.6, 5}, {30, 30, 5}};
    s.qr_text = "PIEZA-0042";
    s.qr_x_mm = 130;
    s.qr_y_mm = 110;
    s.qr_size_mm = 25;
    s.noise_sigma = 4;
    s.blur_sigma = 0.8;
    return s;
}

double detection_ms() {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", camaralumo::sim::render_scene(bench_scene(), 0, 7), jpeg,
                 {cv::IMWRITE_JPEG_QUALITY, 85});
    const cv::Mat frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        const auto t0 = Clock::now();
        const auto found = camaralumo::detect_circles(frame, camaralumo::HoughSettings{},
                                                      camaralumo::QualitySettings{});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (found.circles.size() != 1)
            throw std::runtime_error("the bench scene does not show one mark");
    }
    return median(ms);
}

}  // namespace

namespace sim = camaralumo::sim;

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("measure-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    using camaralumo::platform::set_environment_variable;
    set_environment_variable("CNCSIM_SOCKET", (dir / "cnc.sock").string());
    set_environment_variable("XDG_RUNTIME_DIR", dir.string());
    set_environment_variable("LOCALAPPDATA", dir.string());

    std::unique_ptr<LaunchedProcess> xvfb, control, camera, runtime;
    int status = 0;
    try {
        if (!camaralumo::platform::get_environment_variable("DISPLAY")) {
            xvfb = launch({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                           "1024x768x24"},
                          dir, "xvfb");
            const auto end = Clock::now() + std::chrono::seconds(10);
            while (read_text(dir / "xvfb.out").find('\n') == std::string::npos) {
                if (Clock::now() > end) throw std::runtime_error("Xvfb did not start");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::string number = read_text(dir / "xvfb.out");
            number.erase(number.find('\n'));
            set_environment_variable("DISPLAY", ":" + number);
        }

        control = launch({CNCSIM_SERVER_EXE, "--no-window"}, dir, "control");
        wait_for_text(dir / "control.out", "listo", 10);

        camera = launch({LCAM_SIM_EXE,
                         "--width",
                         "720",
                         "--height",
                         "540",
                         "--px-per-mm",
                         "5",
                         "--fps",
                         std::to_string(kCameraFps),
                         "--noise",
                         "4",
                         "--blur",
                         "0.8",
                         "--camera-x",
                         "100",
                         "--camera-y",
                         "100",
                         "--marks",
                         "101.2,98.6,5;30,30,5",
                         "--qr",
                         "PIEZA-0042",
                         "--qr-x",
                         "130",
                         "--qr-y",
                         "110",
                         "--qr-size",
                         "25",
                         "--http-port",
                         "-1",
                         "--control-port",
                         "-1"},
                        dir, "camera");
        wait_for_text(dir / "camera.out", "ready", 10);
        const std::string port = value_after(read_text(dir / "camera.out"), "tcp_port:");

        std::ofstream(dir / "cnc.ini") << "[Sistema]\n";
        std::ofstream(dir / "camera_config.ini")
            << "[App]\ntiempo_check_server_activo = 0.2\ntiempo_check_variables_servidor = "
            << kLoopPeriod_s << "\nbridge_timeout_s = 2\n[CNC_Server]\ntiempo_min_ejecucion = 0\n"
            << "ini = " << (dir / "cnc.ini").string()
            << "\n[Configuracion_Camara]\nbackend = leuze_tcp\nfallback_backends =\n"
            << "[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = " << port
            << "\n[Logging]\nlevel = INFO\nfile = " << (dir / "monitor.log").string() << "\n";
        runtime = launch({CAMARALUMO_EXE, "--config", (dir / "camera_config.ini").string()}, dir,
                         "runtime");
        wait_for_text(dir / "monitor.log", "Hilo de lectura de variable iniciado.", 20);

        sim::ControlClient macro(sim::control_socket_path());
        auto set = [&](int var, double value) {
            macro.call({{"op", "set"}, {"var", var}, {"value", value}, {"macro", true}});
        };
        auto get = [&](int var) {
            return macro.call({{"op", "get"}, {"var", var}, {"macro", true}}).value("value", 0.0);
        };

        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double rss_idle = rss_mb(*runtime);

        set(2016, 1);
        set(2015, 1);
        wait_for_text(dir / "monitor.log", "[PREVIEW] Camara abierta", 20);
        std::this_thread::sleep_for(std::chrono::seconds(2));

        std::vector<double> latency_ms;
        for (int i = 0; i < kRequests; ++i) {
            set(2721, 0);
            const auto t0 = Clock::now();
            set(2017, 1);
            while (get(2017) != 0.0) {
                if (Clock::now() - t0 > std::chrono::seconds(10))
                    throw std::runtime_error("the measure request was not answered");
            }
            latency_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (get(2721) == 9999.0 || get(2721) == 0.0)
                throw std::runtime_error("the measure request found no mark");
            // The next request comes after the runtime has read the cleared
            // request at least once (a machine moves to the next mark first): a
            // request raised again before that is no edge, and the runtime takes
            // it up only when its re-trigger interval has passed. Requests land
            // at any point of the loop's period, as a machine's would.
            std::this_thread::sleep_for(std::chrono::milliseconds(
                static_cast<int>(2 * kLoopPeriod_s * 1000.0) + 37 + 13 * (i % 5)));
        }
        const double rss_view = rss_mb(*runtime);

        // Three bridge exchanges: the three writes of an answer.
        camaralumo::CNCBridge32Client bridge((dir / "cnc.ini").string(), 5.0, BRIDGE_APP_DIR);
        if (!bridge.connect()) throw std::runtime_error("the bridge did not connect");
        std::vector<double> exchange_ms;
        for (int i = 0; i < 300; ++i) {
            const auto t0 = Clock::now();
            bridge.get(2017);
            exchange_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        bridge.stop();

        const double detect = detection_ms();
        const double bound =
            kLoopPeriod_s * 1000.0 + 1000.0 / kCameraFps + detect + 3.0 * median(exchange_ms);
        const double latency = median(latency_ms);
        std::printf("measure_latency_ms_median: %.1f\n", latency);
        std::printf("measure_bound_ms: %.1f\n", bound);
        std::printf("measure_latency_to_bound_ratio: %.2f\n", latency / bound);
        std::printf("detect_ms_median: %.2f\n", detect);
        std::printf("bridge_exchange_ms_median: %.3f\n", median(exchange_ms));
        std::printf("rss_idle_mb: %.1f\n", rss_idle);
        std::printf("rss_view_mb: %.1f\n", rss_view);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "measure_bench: %s\n", e.what());
        status = 1;
    }
    for (auto* p : {&runtime, &camera, &control, &xvfb}) {
        if (*p) {
            (*p)->interrupt();
            (*p)->wait_for(5.0);
        }
        p->reset();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
