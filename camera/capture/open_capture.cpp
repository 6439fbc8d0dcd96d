#include "camera/capture/open_capture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "camera/capture/config_values.h"
#include "camera/capture/directshow_opener.h"
#include "camera/capture/ic4_backend.h"
#include "camera/capture/latest_frame_capture.h"
#include "camera/capture/leuze_http_capture.h"
#include "camera/capture/leuze_rtsp.h"
#include "camera/capture/leuze_tcp_capture.h"
#include "camera/core/ini_configuracion.h"
#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

std::unique_ptr<CaptureSource> _open_backend(const std::string& name, const RuntimeConfig& config) {
    if (name == "ic4") return open_ic4_capture(config);
    if (name == "leuze_tcp") return std::make_unique<LeuzeTCPCapture>(config);
    if (name == "leuze_rtsp") return open_leuze_rtsp(config);
    if (name == "leuze_http") return std::make_unique<LeuzeHTTPStillCapture>(config);
    if (name == "dshow") return _open_directshow(config);
    if (name == "gst") return open_gstreamer(config);
    throw CaptureError("Backend no soportado: '" + name + "'");
}

std::vector<std::string> capture_candidates(const RuntimeConfig& config) {
    std::string requested = ascii_lower(trim(cfg::text(config, "backend", "auto")));
    if (requested.empty()) requested = "auto";
    std::vector<std::string> raw;
    if (requested == "auto") {
        raw = {"ic4", "leuze_tcp", "leuze_http", "leuze_rtsp", "dshow"};
    } else {
        raw.push_back(requested);
        for (const std::string& name : cfg::list(config, "fallback_backends")) raw.push_back(name);
    }
    std::vector<std::string> out;
    for (const std::string& entry : raw) {
        std::string name = ascii_lower(trim(entry));
        if (name.empty() || name == "auto") continue;
        if (std::find(out.begin(), out.end(), name) != out.end()) continue;
        out.push_back(name);
    }
    return out;
}

std::unique_ptr<PrimedCapture> _probe_capture(std::unique_ptr<CaptureSource>& source,
                                              double timeout_s) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration<double>(std::max(timeout_s, 0.1));
    while (Clock::now() < deadline) {
        FrameRead got = source->read();
        if (got.ok && !got.frame.empty() && got.frame.total() > 0)
            return std::make_unique<PrimedCapture>(std::move(source), std::move(got.frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    CaptureInfo info = capture_info(*source);
    std::string diagnostic;
    for (const auto& [key, value] : info) {
        if (key == "last_error" || std::holds_alternative<std::monostate>(value)) continue;
        std::string text = info_value_text(value);
        if (std::holds_alternative<std::string>(value) && text.empty()) continue;
        if (!diagnostic.empty()) diagnostic += ", ";
        diagnostic += key + "=" + text;
    }
    std::string error = info.text("last_error");
    if (error.empty()) error = source->last_error().value_or("");
    if (!error.empty()) diagnostic += diagnostic.empty() ? error : ", error=" + error;

    std::string message = "la fuente se abrio, pero no entrego ningun fotograma valido";
    if (!diagnostic.empty()) message += " (" + diagnostic + ")";
    throw CaptureError(message);
}

namespace {

// In `auto` the network camera is only a guess. At the address the defaults
// give, rather than one set in the INI, whatever answers is not known to be
// the camera: its back-ends are tried there without credentials.
bool is_default_camera_address(const RuntimeConfig& config) {
    const OptionSpec* ip = find_option_spec("Leuze_LCAM", "ip");
    return ip != nullptr && trim(cfg::text(config, "leuze_ip")) == trim(ip->default_text);
}

RuntimeConfig without_camera_credentials(RuntimeConfig config) {
    config.set("leuze_username", std::string());
    config.set("leuze_password", std::string());
    return config;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

std::unique_ptr<CaptureSource> open_capture(const RuntimeConfig& config,
                                            const BackendOpener& opener) {
    double probe_timeout = cfg::real(config, "camera_probe_timeout_s", 7.0);
    bool drop_stale = !cfg::is_false(config, "drop_stale_frames");
    std::vector<std::string> failures;
    std::string requested = ascii_lower(trim(cfg::text(config, "backend", "auto")));
    const bool guessing =
        (requested.empty() || requested == "auto") && is_default_camera_address(config);
    const RuntimeConfig anonymous = guessing ? without_camera_credentials(config) : RuntimeConfig{};

    for (const std::string& name : capture_candidates(config)) {
        std::unique_ptr<CaptureSource> backend;
        const bool leuze = name.rfind("leuze_", 0) == 0;
        try {
            backend = opener(name, guessing && leuze ? anonymous : config);
            if (!backend) throw CaptureError("el backend no devolvio ninguna fuente");
            std::unique_ptr<CaptureSource> source = _probe_capture(backend, probe_timeout);
            if (leuze && drop_stale)
                source = std::make_unique<LatestFrameCapture>(std::move(source));
            if (!failures.empty())
                logger().warning("Camara abierta con {} tras fallar: {}", name,
                                 join(failures, " | "));
            else
                logger().info("Camara abierta con backend {}.", name);
            return source;
        } catch (...) {
            std::string error = current_failure_text();
            if (backend) {
                try {
                    backend->release();
                } catch (...) {
                }
            }
            failures.push_back(name + ": " + error);
            logger().debug("No se pudo abrir backend {}: {}", name, error);
        }
    }
    throw CaptureError("No se pudo abrir ninguna fuente de video. " + join(failures, " | "));
}

}  // namespace camaralumo
