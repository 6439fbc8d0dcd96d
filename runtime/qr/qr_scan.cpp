#include "runtime/qr/qr_scan.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "camera/core/atomic_file.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"
#include "camera/platform/file_access.h"
#include "camera/platform/file_errors.h"
#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"
#include "camera/vision/qr_reader.h"
#include "runtime/registration.h"

namespace camaralumo {
namespace {

constexpr double kNever = -std::numeric_limits<double>::infinity();

// The steady clock in seconds, as the runtime's intervals count them.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A text field of the request; absent or not text counts as empty.
std::string text_field(const nlohmann::json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A request is a few dozen bytes; a file beyond this is not one and fails to parse.
constexpr std::size_t kMaxRequestBytes = 1 << 20;

nlohmann::ordered_json point_json(const cv::Point2d& p) {
    return nlohmann::ordered_json::array({p.x, p.y});
}

// The result file could not be replaced because the host holds it open: a
// moment later it can be.
bool result_file_in_use(const std::exception& e) {
    const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
    return fs != nullptr && fs->code() == platform::FileError::in_use;
}

}  // namespace

QrScanner::QrScanner(std::filesystem::path folder, ConfigSource config)
    : _request_path(folder / QR_REQUEST_FILE),
      _result_path(folder / QR_RESULT_FILE),
      _config(std::move(config)),
      _monotonic(monotonic_seconds),
      _wall(wall_seconds),
      _qr_last_attempt_at(kNever) {
    // One reader for the scanner's life, as building one costs more than a frame.
    auto reader = std::make_shared<QrReader>();
    if (!QrReader::decoding_available())
        logger().warning(
            "Lectura QR no disponible: este programa se compiló sin lector de códigos QR; "
            "las solicitudes terminarán por tiempo de espera");
    // One decode per attempt, in the view's thread: the reader's passes (the
    // frame grey, then black and white two ways) take turns over the attempts.
    _decode = [reader, pass = 0](const cv::Mat& frame) mutable {
        QrReading r = reader->read_pass(frame, pass);
        pass = (pass + 1) % QrReader::kPasses;
        return QrDecoded{std::move(r.text), std::move(r.corners)};
    };
}

void QrScanner::set_decoder(Decoder decoder) {
    _decode = std::move(decoder);
}

void QrScanner::set_clocks(Clock monotonic, Clock wall) {
    _monotonic = std::move(monotonic);
    _wall = std::move(wall);
}

namespace {
// The coarsest step of a file system's modification times (FAT: 2 s).
constexpr std::chrono::seconds kCoarseClockTick{2};
}  // namespace

void QrScanner::_poll_qr_request() {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(_request_path, ec);
    if (ec) return;
    const long long mtime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const std::uintmax_t size = std::filesystem::file_size(_request_path, ec);
    if (ec) return;
    // The request acted on last, with its time and size, and written longer
    // ago than the coarsest tick of a file system's clock (2 s): the same
    // request, without reading it. A newer one may have other bytes under the
    // same time and size, so its bytes are compared.
    const bool same_stamp =
        _qr_request_bytes && mtime == _qr_request_mtime_ns && size == _qr_request_bytes->size();
    const auto age = std::filesystem::file_time_type::clock::now() - t;
    if (same_stamp && (age > kCoarseClockTick || age < -kCoarseClockTick)) return;
    std::string bytes;
    try {
        bytes = platform::read_file_bytes(_request_path, kMaxRequestBytes);
    } catch (const std::exception&) {
        bytes.clear();  // unreadable now: read again at the next frame
    }
    if (same_stamp && bytes == *_qr_request_bytes) return;

    nlohmann::json request;
    try {
        request = nlohmann::json::parse(bytes);
    } catch (const std::exception&) {
        request = nullptr;
    }
    if (!request.is_object()) {
        // Not noted as acted on: a request caught half-written is served once
        // it is whole, whatever its time stamp says.
        if (bytes != _qr_request_invalid) {
            logger().warning("Solicitud QR local no válida");
            _qr_request_invalid = bytes;
        }
        return;
    }
    _qr_request_mtime_ns = mtime;
    _qr_request_bytes = bytes;
    _qr_request_invalid.reset();
    const std::string action = text_field(request, "action");
    const std::string token(trim(text_field(request, "token")));
    if (action == "cancel") {
        if (token.empty() || token == _qr_active_token) {
            _qr_active_token.clear();
            _qr_pending.reset();
        }
        return;
    }
    if (action == "scan" && !token.empty() && token != _qr_completed_token) {
        // A result still waiting for the file belongs to the request it answers.
        if (token != _qr_active_token) _qr_pending.reset();
        _qr_active_token = token;
        _qr_last_attempt_at = kNever;
        logger().info("Lectura QR solicitada por Tarsel. token={}", log_safe_text(token));
    }
}

void QrScanner::_process_qr_frame(const cv::Mat& frame) {
    _poll_qr_request();
    if (_qr_active_token.empty()) return;
    const double now = _monotonic();
    if (now - _qr_last_attempt_at < QR_ATTEMPT_INTERVAL_S) return;
    _qr_last_attempt_at = now;

    const std::string token = _qr_active_token;
    try {
        // A result that found the file held open is written again as it was.
        if (!_qr_pending) {
            QrDecoded found = _decode(frame);
            found.text = std::string(trim(found.text));
            // Nothing readable in this frame: the request waits for a later one.
            if (found.text.empty() || found.corners.size() < 4) return;
            _qr_pending = _detected_result(token, found, frame.size());
        }
        _deliver(token);
    } catch (const std::exception& e) {
        // The error result itself could not be written: the caller hears of it.
        if (_qr_pending && _qr_pending->error_form) throw;
        logger().exception(std::current_exception(), "Error durante la lectura QR: {}", e.what());
        PendingResult error;
        error.error_form = true;
        error.result["schema"] = 1;
        error.result["token"] = token;
        error.result["state"] = "error";
        // A failure's text may come from anywhere (a system message in another
        // code page); the error result must still be written.
        error.result["detail"] = utf8_replace_invalid(e.what());
        error.result["detected_at"] = 0.0;  // the time of writing
        _qr_pending = std::move(error);
        _deliver(token);
    }
}

void QrScanner::_deliver(const std::string& token) {
    PendingResult& pending = *_qr_pending;
    pending.result["detected_at"] = _wall();
    try {
        _atomic_json(_result_path, pending.result);
    } catch (const std::exception& e) {
        if (!result_file_in_use(e)) throw;
        // The request stays active and its result is written at a later
        // attempt; the host hears of it once, not at every attempt.
        if (_qr_in_use_warned != token) {
            _qr_in_use_warned = token;
            logger().warning(
                "Resultado QR pendiente: otro programa tiene abierto {}; se reintentará. token={}",
                _result_path, log_safe_text(token));
        }
        return;
    }
    _qr_completed_token = token;
    _qr_active_token.clear();
    const auto written = std::move(pending.written);
    _qr_pending.reset();
    if (written) written();
}

QrScanner::PendingResult QrScanner::_detected_result(const std::string& token,
                                                     const QrDecoded& found,
                                                     const cv::Size& size) const {
    cv::Point2d centre(0, 0);
    for (const auto& p : found.corners) centre += p;
    centre *= 1.0 / static_cast<double>(found.corners.size());

    const auto config = _config();
    const auto [off_x, off_y] =
        registration_vector(*config, centre.x - size.width / 2.0, centre.y - size.height / 2.0);
    const cv::Point2d edge = found.corners[1] - found.corners[0];
    const auto [edge_x, edge_y] = registration_vector(*config, edge.x, edge.y);
    // (+ 0.0 turns a negated zero into zero: an upright code reads 0, not -0.)
    const double angle = std::atan2(edge_y + 0.0, edge_x + 0.0) * 180.0 / CV_PI;

    const double px_per_mm = config->contains("rel_pix_mm") ? config->real("rel_pix_mm") : 0.0;
    if (!std::isfinite(px_per_mm) || px_per_mm <= 0)
        throw std::runtime_error("Configure una relación de píxeles por milímetro mayor que cero");
    const double dx_mm = off_x / px_per_mm + 0.0;
    const double dy_mm = off_y / px_per_mm + 0.0;

    PendingResult pending;
    nlohmann::ordered_json& result = pending.result;
    result["schema"] = 1;
    result["token"] = token;
    result["state"] = "detected";
    result["payload"] = found.text;
    result["center_px"] = point_json(centre);
    result["offset_mm"] = nlohmann::ordered_json::array({dx_mm, dy_mm});
    result["angle_degrees"] = angle;
    auto corners = nlohmann::ordered_json::array();
    for (const auto& p : found.corners) corners.push_back(point_json(p));
    result["corners_px"] = std::move(corners);
    result["detected_at"] = 0.0;  // the time of writing
    pending.written = [token, text = found.text, dx_mm, dy_mm, angle] {
        logger().info("QR leído. token={} archivo={} desplazamiento=({:.3f}, {:.3f}) ángulo={:.3f}",
                      log_safe_text(token), log_safe_text(text), dx_mm, dy_mm, angle);
    };
    return pending;
}

void QrScanner::_atomic_json(const std::filesystem::path& path,
                             const nlohmann::ordered_json& object) {
    // Serialised whole before the file is touched: text that is not UTF-8
    // fails here and leaves the previous result in place.
    const std::string text = object.dump(2, ' ', false);
    write_file_atomically(path, text);
}

}  // namespace camaralumo
