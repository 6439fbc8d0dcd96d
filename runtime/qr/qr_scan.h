#pragma once
// QR scan requests of the host application, served from the camera view's
// frames. The host writes qr_scan_request.json beside the configuration file
// ({"action": "scan" | "cancel", "token": ...}); the answer goes, replaced
// atomically, into qr_scan_result.json in the same folder. Everything here
// runs on the camera view's thread; the state needs no lock.
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/core/runtime_config.h"

namespace camaralumo {

inline constexpr const char* QR_REQUEST_FILE = "qr_scan_request.json";
inline constexpr const char* QR_RESULT_FILE = "qr_scan_result.json";
// Decoding attempts are at least this far apart, however fast frames arrive.
inline constexpr double QR_ATTEMPT_INTERVAL_S = 0.12;

// What a decoder found in a frame: the trimmed-or-not text and the corner
// points (top-left, top-right, bottom-right, bottom-left of the printed code).
struct QrDecoded {
    std::string text;
    std::vector<cv::Point2d> corners;
};

class QrScanner {
  public:
    using Decoder = std::function<QrDecoded(const cv::Mat&)>;
    using ConfigSource = std::function<std::shared_ptr<const RuntimeConfig>()>;
    using Clock = std::function<double()>;

    // `folder` holds the configuration file and so both exchange files;
    // `config` gives the current configuration at each use.
    QrScanner(std::filesystem::path folder, ConfigSource config);

    // Replaceable parts, for tests: the decoder (default: the QR reader), the
    // monotonic clock that spaces the attempts and the wall clock of
    // "detected_at" (seconds since 1970).
    void set_decoder(Decoder decoder);
    void set_clocks(Clock monotonic, Clock wall);

    // Called with every raw frame of the camera view: takes up a new request
    // and, with one active, tries the frame at most every 0.12 s. A result file
    // that the host holds open keeps the request active and its result for the
    // next attempt (one warning); any other failure to write the error result
    // reaches the caller.
    void _process_qr_frame(const cv::Mat& frame);
    // Reads the request file when its modification time changed.
    void _poll_qr_request();
    // Writes `object` into `path` so that a reader sees the old or the new
    // file, never a part: two-space indentation, UTF-8 unescaped, no final
    // line break. Failures reach the caller; no temporary file is left.
    static void _atomic_json(const std::filesystem::path& path,
                             const nlohmann::ordered_json& object);

    const std::filesystem::path& request_path() const { return _request_path; }
    const std::filesystem::path& result_path() const { return _result_path; }
    const std::string& active_token() const { return _qr_active_token; }
    const std::string& completed_token() const { return _qr_completed_token; }

  private:
    // A result made but not yet in the file (the host held it open), with
    // what is logged once it is written.
    struct PendingResult {
        nlohmann::ordered_json result;
        bool error_form = false;
        std::function<void()> written;
    };
    PendingResult _detected_result(const std::string& token, const QrDecoded& found,
                                   const cv::Size& size) const;
    // Writes the pending result (its "detected_at" the time of writing) and
    // ends the request; a file held open keeps both for a later attempt.
    // Other failures reach the caller.
    void _deliver(const std::string& token);

    std::filesystem::path _request_path;
    std::filesystem::path _result_path;
    ConfigSource _config;
    Decoder _decode;
    Clock _monotonic;
    Clock _wall;

    // The request last acted on: its time (ns), size and bytes. A request is
    // new when any of them differs: a second request in the same tick of the
    // file system's clock has other bytes.
    long long _qr_request_mtime_ns = 0;
    std::optional<std::string> _qr_request_bytes;  // none acted on yet
    // A request that did not parse is read again (it may be half-written);
    // its warning is logged once for the same bytes.
    std::optional<std::string> _qr_request_invalid;
    std::string _qr_active_token;
    std::string _qr_completed_token;
    // The active request's result while the host holds the file open, and
    // the token already warned about.
    std::optional<PendingResult> _qr_pending;
    std::string _qr_in_use_warned;
    // Monotonic seconds of the last attempt; -infinity: try the next frame at once.
    double _qr_last_attempt_at;
};

}  // namespace camaralumo
