// Latency of one measure-one-mark request through CamaraLumo, as a macro sees
// it (request raised -> both results written and the request cleared), against
// the simulated control and camera on a virtual display; beside it the bound
// measured in the same run: one command-loop period + one frame interval + the
// detection time on such a frame + three bridge exchanges. Also the runtime's
// resident memory connected with the view closed, and with the view open at
// 720x540 with recognition on. Then, on a camera that rings after each move,
// 50 requests each straight after a move, with settling off and on (sub-pixel
// centres both times): the error against the true offset and the latency.
// Last, the time a request spends on its evidence when an evidence folder is
// set (handing the record to the background writer, p95 over 50 requests
// paced as a machine's).
#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "camera/platform/tcp_socket.h"
#include "camera/vision/circle_detection.h"
#include "runtime/cnc/cnc_bridge32_client.h"
#include "runtime/view/evidence_writer.h"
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
constexpr int kShakeRequests = 50;
constexpr int kSettleFrames = 3;
// The ringing: 0.6 mm at the move, decaying with a time constant of 40 ms.
constexpr double kShakeAmplitude_mm = 0.6;
constexpr double kShakeDecay_ms = 40;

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

// One command to the camera's control port; its reply.
std::string camera_command(int port, const std::string& line) {
    auto c = camaralumo::platform::TcpConnection::connect("127.0.0.1", port, 5.0);
    c->send_all(line + "\n");
    std::string reply;
    char ch = 0;
    while (c->receive(&ch, 1) == 1 && ch != '\n') reply += ch;
    if (reply.rfind("ok", 0) != 0) throw std::runtime_error("camera: " + line + ": " + reply);
    return reply;
}

// The offset a perfect measurement answers with the camera over (x, y): the
// true centre of the bench scene's mark, mapped as the runtime maps it
// (default registration: y negated) and scaled to millimetres.
std::pair<double, double> true_offset_mm(double x, double y) {
    camaralumo::sim::SceneSettings s = bench_scene();
    s.camera_x_mm = x;
    s.camera_y_mm = y;
    const auto centres = camaralumo::sim::visible_mark_centres(s);
    if (centres.size() != 1) throw std::runtime_error("the bench mark is not alone in view");
    return {(centres[0].x - s.width / 2) / s.px_per_mm,
            -(centres[0].y - s.height / 2) / s.px_per_mm};
}

struct ShakeFigures {
    std::vector<double> error_mm;  // of the requests answered with an offset
    std::vector<double> latency_ms;
    int misses = 0;  // answered 9999
};

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// What a request with an evidence folder does beyond one without: build the
// record from the frame and detection it already holds, and queue it. The
// writer meanwhile draws, encodes and writes the records before it.
double evidence_extra_ms_p95(const fs::path& folder) {
    const cv::Mat frame = camaralumo::sim::render_scene(bench_scene(), 0, 7);
    const camaralumo::DetectionResult found = camaralumo::detect_circles(
        frame, camaralumo::HoughSettings{}, camaralumo::QualitySettings{});
    camaralumo::EvidenceWriter writer;
    const camaralumo::EvidenceSettings settings{folder, 20};
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        camaralumo::EvidenceRecord r;
        r.frame = frame;
        r.found = found;
        r.outcome = "una marca";
        r.centre = camaralumo::PixelCentre{366.0, 277.0};
        r.offset_px = camaralumo::PixelCentre{6.0, 7.0};
        r.answer = {1.2, -1.4};
        r.scale = 5.0;
        r.job = "pieza_4_marcas.nc";
        r.time = std::chrono::system_clock::now();
        if (!writer.submit(std::move(r), settings))
            throw std::runtime_error("the evidence queue was full");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!writer.wait_idle(30)) throw std::runtime_error("the evidence writer did not finish");
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<size_t>(0.95 * static_cast<double>(ms.size() - 1))];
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
                         "0"},
                        dir, "camera");
        wait_for_text(dir / "camera.out", "ready", 10);
        const std::string port = value_after(read_text(dir / "camera.out"), "tcp_port:");

        const int control_port =
            std::stoi(value_after(read_text(dir / "camera.out"), "control_port:"));

        std::ofstream(dir / "cnc.ini") << "[Sistema]\n";
        // A runtime logging into `log` with `marks` added to [Captura_Marcas].
        const auto start_runtime = [&](const std::string& log, const std::string& marks) {
            std::ofstream(dir / "camera_config.ini")
                << "[App]\ntiempo_check_server_activo = 0.2\ntiempo_check_variables_servidor = "
                << kLoopPeriod_s
                << "\nbridge_timeout_s = 2\n[CNC_Server]\ntiempo_min_ejecucion = 0\n"
                << "ini = " << (dir / "cnc.ini").string()
                << "\n[Configuracion_Camara]\nbackend = leuze_tcp\nfallback_backends =\n"
                << "[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = " << port << "\n[Captura_Marcas]\n"
                << marks << "[Logging]\nlevel = INFO\nfile = " << (dir / log).string() << "\n";
            runtime = launch({CAMARALUMO_EXE, "--config", (dir / "camera_config.ini").string()},
                             dir, "runtime");
            wait_for_text(dir / log, "Hilo de lectura de variable iniciado.", 20);
        };
        const auto stop_runtime = [&] {
            runtime->interrupt();
            runtime->wait_for(10.0);
            runtime.reset();
        };
        start_runtime("monitor.log", "");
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

        // The ringing camera: each request straight after a move between
        // five places around the mark, with settling off and then on.
        const std::pair<double, double> places[] = {
            {100.0, 100.0}, {100.7, 99.4}, {99.5, 100.5}, {100.3, 98.9}, {101.0, 100.2}};
        const auto shake_phase = [&](const std::string& log, const std::string& marks) {
            stop_runtime();
            camera_command(control_port, "shake 0 1");
            camera_command(control_port, "move 100 100");
            start_runtime(log, marks);
            // 2015 and 2016 are still 1: the new runtime opens the view at once.
            wait_for_text(dir / log, "[PREVIEW] Camara abierta", 20);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            camera_command(control_port, "shake " + std::to_string(kShakeAmplitude_mm) + " " +
                                             std::to_string(kShakeDecay_ms));
            ShakeFigures f;
            for (int i = 0; i < kShakeRequests; ++i) {
                const auto [x, y] = places[i % 5];
                set(2721, 0);
                camera_command(control_port, "move " + std::to_string(x) + " " + std::to_string(y));
                const auto t0 = Clock::now();
                set(2017, 1);
                while (get(2017) != 0.0) {
                    if (Clock::now() - t0 > std::chrono::seconds(10))
                        throw std::runtime_error("the measure request was not answered");
                }
                f.latency_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                const double dx = get(2721), dy = get(2722);
                if (dx == 9999.0) {  // no mark passed, or the picture did not settle in time
                    ++f.misses;
                    continue;
                }
                const auto [tx, ty] = true_offset_mm(x, y);
                f.error_mm.push_back(std::hypot(dx - tx, dy - ty));
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    static_cast<int>(2 * kLoopPeriod_s * 1000.0) + 37 + 13 * (i % 5)));
            }
            return f;
        };
        const std::string refined = "refinamiento_subpixel = true\n";
        const ShakeFigures off = shake_phase("settle_off.log", refined);
        const ShakeFigures on = shake_phase(
            "settle_on.log", refined + "asentamiento_frames = " + std::to_string(kSettleFrames) +
                                 "\nasentamiento_tolerancia_px = 0.5\n");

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
        if (off.error_mm.empty() || on.error_mm.empty())
            throw std::runtime_error("no shaken request was answered with an offset");
        const double worst_off = *std::max_element(off.error_mm.begin(), off.error_mm.end());
        const double worst_on = *std::max_element(on.error_mm.begin(), on.error_mm.end());
        const double latency_off = mean(off.latency_ms);
        const double latency_on = mean(on.latency_ms);
        const double frame_ms = 1000.0 / kCameraFps;
        std::printf("shake: %.2f mm, decay %.0f ms; settle: %d frames within 0.5 px\n",
                    kShakeAmplitude_mm, kShakeDecay_ms, kSettleFrames);
        std::printf("settle_misses_off: %d of %d\nsettle_misses_on: %d of %d\n", off.misses,
                    kShakeRequests, on.misses, kShakeRequests);
        std::printf("settle_mean_error_off_mm: %.4f\n", mean(off.error_mm));
        std::printf("settle_worst_error_off_mm: %.4f\n", worst_off);
        std::printf("settle_mean_error_on_mm: %.4f\n", mean(on.error_mm));
        std::printf("settle_worst_error_on_mm: %.4f\n", worst_on);
        std::printf("settle_worst_error_on_to_off_ratio: %.3f (goal <= 0.25)\n",
                    worst_on / worst_off);
        std::printf("settle_latency_ms_mean_off: %.1f\n", latency_off);
        std::printf("settle_latency_ms_mean_on: %.1f\n", latency_on);
        std::printf("settle_latency_bound_ms: %.1f (off + %d frame periods)\n",
                    latency_off + (kSettleFrames + 1) * frame_ms, kSettleFrames + 1);
        std::printf("evidence_extra_ms_p95: %.3f (goal <= 1)\n",
                    evidence_extra_ms_p95(dir / "evidencias"));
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
