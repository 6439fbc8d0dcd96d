#pragma once
// LeuzeTCPCapture: the LCAM 408i continuous JPEG stream on TCP (port 5001),
// reconnecting by itself after any failure.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/capture/capture_source.h"
#include "camera/capture/frame_rate_meter.h"
#include "camera/capture/leuze_multipart_parser.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

namespace platform {
class TcpConnection;
}

class LeuzeTCPCapture : public CaptureSource {
  public:
    static constexpr const char* kDefaultBoundary = "---utaqeqck28y52itgy6x70";
    static constexpr const char* kClosedBySocket = "La LCAM 408i cerro el socket TCP";
    static constexpr size_t kChunkBytes = 65536;
    static constexpr int kStepsPerRead = 32;

    // Connects at once; throws CaptureError ("Falta la IP de la LCAM 408i", an
    // empty or non-ASCII boundary, or the network's text).
    explicit LeuzeTCPCapture(const RuntimeConfig& config);
    ~LeuzeTCPCapture() override;

    bool isOpened() override;
    FrameRead read() override;
    double get(int property) override;
    bool set(int, double) override { return false; }
    CaptureInfo info() override;
    // Shuts the socket down, so a receive blocked in another thread returns.
    void release() override;
    std::string backend_name() const override { return "leuze_tcp"; }
    std::optional<std::string> last_error() const override;

  private:
    void connect();
    void close_socket();
    void fail(const std::string& text);
    void set_last_error(const std::string& text);
    // Feeds the first `n` bytes of chunk_ to the parser.
    void take_in(size_t n);
    // Takes in what the socket holds already, without waiting for more.
    void receive_ready(platform::TcpConnection& socket);

    std::string host_;
    int port_;
    double timeout_s_;
    double reconnect_delay_s_;
    LeuzeMultipartParser parser_;

    mutable std::mutex socket_mutex_;  // only for taking or replacing the socket
    std::shared_ptr<platform::TcpConnection> socket_;
    std::atomic<bool> released_{false};

    int width_;
    int height_;
    double requested_fps_;
    // drop_stale_frames: only the newest frame in the stream is decoded; off,
    // every frame is, in order, however old.
    bool newest_only_;
    std::int64_t max_pixels_;  // larger frames are dropped before decoding
    FrameRateMeter rate_;
    std::deque<std::string> pending_;
    std::vector<char> chunk_;
    std::chrono::steady_clock::time_point next_attempt_{};

    mutable std::mutex error_mutex_;
    std::string last_error_;
    unsigned long long bytes_received_ = 0;
    unsigned long long chunks_received_ = 0;
    unsigned long long frames_received_ = 0;
};

}  // namespace camaralumo
