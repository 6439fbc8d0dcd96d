#pragma once
// LeuzeHTTPStillCapture: the LCAM 408i still image over HTTP, one request per
// read at a fixed period, answering Digest challenges (and Basic ones only
// when the INI allows them).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "camera/capture/capture_source.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

class LeuzeHTTPStillCapture : public CaptureSource {
  public:
    static constexpr const char* kTooLarge = "La imagen HTTP supera el limite configurado";
    static constexpr const char* kNotJpeg = "La respuesta HTTP no contiene una imagen JPEG valida";
    // A request may take this many socket time-outs in all.
    static constexpr long kTransferTimeouts = 2;

    // Makes no request yet; throws CaptureError "Falta la IP de la LCAM 408i".
    explicit LeuzeHTTPStillCapture(const RuntimeConfig& config);
    ~LeuzeHTTPStillCapture() override;

    bool isOpened() override { return !released_.load(); }
    FrameRead read() override;
    double get(int property) override;
    bool set(int, double) override { return false; }
    CaptureInfo info() override;
    // Marks the source released; a request in flight is abandoned soon after.
    void release() override;
    std::string backend_name() const override { return "leuze_http"; }
    std::optional<std::string> last_error() const override;

    const std::string& url() const { return url_; }

  private:
    cv::Mat fetch();
    void set_last_error(const std::string& text);

    std::string url_;  // never holds credentials
    std::string username_;
    std::string password_;
    bool basic_allowed_;  // leuze_http_basic_auth: answer Basic challenges too
    double timeout_s_;
    double poll_s_;
    size_t max_bytes_;
    int width_;
    int height_;
    std::int64_t max_pixels_;  // larger frames are refused before decoding
    std::chrono::steady_clock::time_point next_request_{};
    unsigned long long frames_received_ = 0;

    std::atomic<bool> released_{false};
    std::mutex mutex_;  // for the wait between requests and last_error
    std::condition_variable wake_;
    mutable std::mutex error_mutex_;
    std::string last_error_;
};

}  // namespace camaralumo
