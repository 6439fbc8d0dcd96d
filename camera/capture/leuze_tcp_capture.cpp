#include "camera/capture/leuze_tcp_capture.h"

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera/capture/config_values.h"
#include "camera/capture/jpeg_frame.h"
#include "camera/platform/tcp_socket.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

namespace {

std::string required_ip(const RuntimeConfig& config) {
    std::string ip(trim(cfg::text(config, "leuze_ip")));
    if (ip.empty()) throw CaptureError("Falta la IP de la LCAM 408i");
    return ip;
}

std::string ascii_boundary(const RuntimeConfig& config) {
    std::string boundary = cfg::text(config, "leuze_boundary");
    if (boundary.empty()) boundary = LeuzeTCPCapture::kDefaultBoundary;
    for (unsigned char c : boundary)
        if (c >= 0x80) throw CaptureError("El separador TCP de Leuze solo admite caracteres ASCII");
    return boundary;
}

size_t max_frame_bytes(const RuntimeConfig& config) {
    long long n = cfg::whole(config, "leuze_max_frame_bytes",
                             static_cast<long long>(LeuzeMultipartParser::kDefaultMaxFrameBytes));
    return n < 0 ? 0 : static_cast<size_t>(n);
}

LeuzeMultipartParser make_parser(const RuntimeConfig& config) {
    try {
        return LeuzeMultipartParser(ascii_boundary(config), max_frame_bytes(config));
    } catch (const std::invalid_argument& e) {
        throw CaptureError(e.what());
    }
}

}  // namespace

LeuzeTCPCapture::LeuzeTCPCapture(const RuntimeConfig& config)
    : host_(required_ip(config)),
      port_(static_cast<int>(cfg::whole(config, "leuze_tcp_port", 5001))),
      timeout_s_(cfg::real(config, "leuze_socket_timeout_s", 3.0)),
      reconnect_delay_s_(cfg::real(config, "leuze_reconnect_delay_s", 1.0)),
      parser_(make_parser(config)),
      width_(static_cast<int>(cfg::whole(config, "width", 720))),
      height_(static_cast<int>(cfg::whole(config, "height", 540))),
      requested_fps_(cfg::real(config, "fps", 30.0)),
      newest_only_(!cfg::is_false(config, "drop_stale_frames")),
      max_pixels_(
          max_frame_pixels(static_cast<std::int64_t>(parser_.max_frame_bytes()), width_, height_)) {
    try {
        connect();
    } catch (const platform::NetworkError& e) {
        throw CaptureError(e.what());
    }
}

LeuzeTCPCapture::~LeuzeTCPCapture() {
    release();
}

void LeuzeTCPCapture::connect() {
    close_socket();
    auto socket = platform::TcpConnection::connect(host_, port_, timeout_s_);
    {
        std::lock_guard lock(socket_mutex_);
        socket_ = std::move(socket);
    }
    // A release() that came while connecting must not leave a socket behind.
    if (released_.load()) {
        close_socket();
        return;
    }
    parser_.clear();
    pending_.clear();
    set_last_error("");
}

void LeuzeTCPCapture::close_socket() {
    std::shared_ptr<platform::TcpConnection> socket;
    {
        std::lock_guard lock(socket_mutex_);
        socket.swap(socket_);
    }
    // The handle itself closes when the last holder (maybe a blocked receive)
    // lets go of it.
    if (socket) socket->shutdown();
}

void LeuzeTCPCapture::set_last_error(const std::string& text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = text;
}

std::optional<std::string> LeuzeTCPCapture::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

void LeuzeTCPCapture::fail(const std::string& text) {
    set_last_error(text);
    close_socket();
    next_attempt_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(reconnect_delay_s_));
}

bool LeuzeTCPCapture::isOpened() {
    if (released_.load()) return false;
    std::lock_guard lock(socket_mutex_);
    return socket_ != nullptr;
}

FrameRead LeuzeTCPCapture::read() {
    if (released_.load()) return {};
    std::shared_ptr<platform::TcpConnection> socket;
    {
        std::lock_guard lock(socket_mutex_);
        socket = socket_;
    }
    if (!socket) {
        if (std::chrono::steady_clock::now() < next_attempt_) return {};
        try {
            connect();
        } catch (const platform::NetworkError& e) {
            fail(e.what());
            return {};
        }
        std::lock_guard lock(socket_mutex_);
        socket = socket_;
        if (!socket) return {};
    }

    chunk_.resize(kChunkBytes);
    try {
        for (int step = 0; step < kStepsPerRead; ++step) {
            if (!pending_.empty()) {
                // Frames that a slow reader left in the socket are stale: take
                // in what is already there and decode only the newest frame.
                if (newest_only_) {
                    receive_ready(*socket);
                    while (pending_.size() > 1) pending_.pop_front();
                }
                std::string jpeg = std::move(pending_.front());
                pending_.pop_front();
                // Size, coding and scans come from the markers: a frame that
                // would take too much memory or time is never decoded, and one
                // without a readable size is not a JPEG.
                const std::optional<JpegLayout> layout = jpeg_layout(jpeg);
                if (!layout) continue;
                if (std::optional<std::string> refusal = jpeg_refusal(*layout, max_pixels_)) {
                    set_last_error(*refusal);
                    continue;
                }
                cv::Mat image;
                try {
                    image = cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8UC1,
                                                 const_cast<char*>(jpeg.data())),
                                         cv::IMREAD_COLOR);
                } catch (const cv::Exception&) {
                    image.release();
                }
                if (image.empty()) continue;
                ++frames_received_;
                width_ = image.cols;
                height_ = image.rows;
                rate_.add();
                return {true, std::move(image)};
            }
            const size_t n = socket->receive(chunk_.data(), chunk_.size());
            if (n == 0) throw platform::NetworkError(kClosedBySocket);
            take_in(n);
        }
    } catch (const platform::NetworkError& e) {
        fail(e.what());
    }
    return {};
}

void LeuzeTCPCapture::take_in(size_t n) {
    bytes_received_ += n;
    ++chunks_received_;
    for (std::string& jpeg : parser_.feed(std::string_view(chunk_.data(), n)))
        pending_.push_back(std::move(jpeg));
}

void LeuzeTCPCapture::receive_ready(platform::TcpConnection& socket) {
    // Bounded, so that a camera sending faster than this loop reads still
    // gets its frames decoded.
    for (int step = 0; step < kStepsPerRead; ++step) {
        const size_t ready = std::min(socket.ready_bytes(), chunk_.size());
        if (ready == 0) return;
        const size_t n = socket.receive(chunk_.data(), ready);
        if (n == 0) throw platform::NetworkError(kClosedBySocket);
        take_in(n);
    }
}

double LeuzeTCPCapture::get(int property) {
    switch (property) {
        case cv::CAP_PROP_FRAME_WIDTH:
            return width_;
        case cv::CAP_PROP_FRAME_HEIGHT:
            return height_;
        case cv::CAP_PROP_FPS:
            return rate_.measured() > 0 ? rate_.measured() : requested_fps_;
        default:
            return 0.0;
    }
}

CaptureInfo LeuzeTCPCapture::info() {
    CaptureInfo out;
    out.set("backend", std::string("leuze_tcp"));
    out.set("source", "tcp://" + host_ + ":" + std::to_string(port_));
    out.set("protocol", std::string("LCAM multipart JPEG"));
    out.set("resolution", std::to_string(width_) + "x" + std::to_string(height_));
    out.set("fps", round_to(get(cv::CAP_PROP_FPS), 2));
    out.set("last_error", last_error().value_or(""));
    out.set("bytes_received", static_cast<long long>(bytes_received_));
    out.set("chunks_received", static_cast<long long>(chunks_received_));
    out.set("frames_received", static_cast<long long>(frames_received_));
    out.set("parser_buffer_bytes", static_cast<long long>(parser_.buffered_bytes()));
    return out;
}

void LeuzeTCPCapture::release() {
    released_.store(true);
    close_socket();
}

}  // namespace camaralumo
