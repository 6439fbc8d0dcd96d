#include "camera/capture/leuze_http_capture.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera/capture/config_values.h"
#include "camera/capture/curl_guard.h"
#include "camera/capture/jpeg_frame.h"
#include "camera/capture/leuze_url.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

namespace {

void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    size_t limit = 0;  // largest image + 1
    bool too_large = false;
    const std::atomic<bool>* released = nullptr;
    std::exception_ptr failure;  // thrown in a callback, rethrown after the transfer
};

// A write or header callback ends the transfer by returning a count other
// than the one it was given (CURLOPT_WRITEFUNCTION, CURLOPT_HEADERFUNCTION).
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return call_from_curl(t->failure, size_t{0}, [&] {
        size_t n = size * count;
        size_t room = t->limit - std::min(t->limit, t->body.size());
        t->body.append(data, std::min(n, room));
        if (n > room) {
            t->too_large = true;
            return size_t{0};  // stops the transfer
        }
        return n;
    });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    // A new status line starts another response (the one after a challenge):
    // the body of the earlier one is not the image.
    auto* t = static_cast<Transfer*>(user);
    return call_from_curl(t->failure, size_t{0}, [&] {
        size_t n = size * count;
        if (n >= 5 && std::string_view(data, 5) == "HTTP/") t->body.clear();
        return n;
    });
}

// A non-zero value ends the transfer (CURLOPT_XFERINFOFUNCTION).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return call_from_curl(t->failure, 1, [&] { return t->released->load() ? 1 : 0; });
}

// The text of a 401 when the camera asked only for Basic, which is not sent
// unless the INI allows it.
std::string basic_refused_text(CURL* c) {
    long offered = 0;  // CURLINFO_HTTPAUTH_AVAIL: the methods the last answer offered
    if (curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &offered) != CURLE_OK) return "";
    if ((offered & CURLAUTH_BASIC) == 0 || (offered & CURLAUTH_DIGEST) != 0) return "";
    return ": la camara pide autenticacion Basic, que envia la contrasena sin cifrar; solo se "
           "usa con http_basic_auth = true en [Leuze_LCAM]";
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

LeuzeHTTPStillCapture::LeuzeHTTPStillCapture(const RuntimeConfig& config)
    : username_(cfg::text(config, "leuze_username")),
      password_(cfg::text(config, "leuze_password")),
      basic_allowed_(cfg::flag(config, "leuze_http_basic_auth", false)),
      timeout_s_(cfg::real(config, "leuze_socket_timeout_s", 3.0)),
      poll_s_(std::max(0.05, cfg::real(config, "leuze_http_poll_s", 1.0))),
      max_bytes_(static_cast<size_t>(
          std::max(1048576LL, cfg::whole(config, "leuze_max_frame_bytes", 16777216LL)))),
      width_(static_cast<int>(cfg::whole(config, "width", 720))),
      height_(static_cast<int>(cfg::whole(config, "height", 540))),
      max_pixels_(max_frame_pixels(static_cast<std::int64_t>(max_bytes_), width_, height_)) {
    std::string ip(trim(cfg::text(config, "leuze_ip")));
    if (ip.empty()) throw CaptureError("Falta la IP de la LCAM 408i");
    long long port = std::max(1LL, cfg::whole(config, "leuze_http_port", 80));
    url_ = "http://" + ip + ":" + std::to_string(port) +
           leuze_path(cfg::text(config, "leuze_http_path"), "/camera/current.jpg");
    ensure_curl();
}

LeuzeHTTPStillCapture::~LeuzeHTTPStillCapture() {
    release();
}

void LeuzeHTTPStillCapture::set_last_error(const std::string& text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = text;
}

std::optional<std::string> LeuzeHTTPStillCapture::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

cv::Mat LeuzeHTTPStillCapture::fetch() {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw CaptureError("No se pudo preparar la peticion HTTP");
    Transfer transfer;
    transfer.limit = max_bytes_ + 1;
    transfer.released = &released_;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const char* h : {"Cache-Control: no-cache", "Pragma: no-cache"})
        headers.reset(curl_slist_append(headers.release(), h));
    char error_text[CURL_ERROR_SIZE] = {0};
    auto timeout_ms = static_cast<long>(std::max(1.0, timeout_s_ * 1000.0));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "CamaraLumo/1.0");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Like a socket time-out: connecting, and then no byte for that long.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout_s_)));
    // And the whole transfer, so that a camera sending a byte now and then
    // cannot hold the read: one time-out for the challenge's exchange and one
    // for the image's.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTransferTimeouts * timeout_ms);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    // Digest only, unless the INI allows Basic: whoever answers at the
    // camera's address would get the password in clear. curl asks without
    // credentials first and answers the camera's challenge. Empty credentials
    // are registered too: a camera may challenge for an empty user name.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH,
                     basic_allowed_ ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_DIGEST);
    curl_easy_setopt(c, CURLOPT_USERNAME, username_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());

    CURLcode rc = curl_easy_perform(c);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.too_large || transfer.body.size() > max_bytes_) throw CaptureError(kTooLarge);
    if (rc != CURLE_OK) {
        std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
        throw CaptureError("Fallo la peticion HTTP a " + url_ + ": " + why);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        throw CaptureError("La LCAM 408i respondio HTTP " + std::to_string(status) + " a " + url_ +
                           (status == 401 && !basic_allowed_ ? basic_refused_text(c) : ""));

    // Size, coding and scans come from the markers: a frame that would take
    // too much memory or time is never decoded.
    const std::optional<JpegLayout> layout = jpeg_layout(transfer.body);
    if (!layout) throw CaptureError(kNotJpeg);
    if (std::optional<std::string> refusal = jpeg_refusal(*layout, max_pixels_))
        throw CaptureError(*refusal);
    cv::Mat image;
    try {
        if (!transfer.body.empty())
            image = cv::imdecode(cv::Mat(1, static_cast<int>(transfer.body.size()), CV_8UC1,
                                         const_cast<char*>(transfer.body.data())),
                                 cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) throw CaptureError(kNotJpeg);
    return image;
}

FrameRead LeuzeHTTPStillCapture::read() {
    if (released_.load()) return {};
    {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, next_request_, [&] { return released_.load(); });
        if (released_.load()) return {};
    }
    next_request_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(poll_s_));
    try {
        cv::Mat image = fetch();
        width_ = image.cols;
        height_ = image.rows;
        ++frames_received_;
        set_last_error("");
        return {true, std::move(image)};
    } catch (const std::exception& e) {
        set_last_error(e.what());
        return {};
    } catch (...) {
        set_last_error("Fallo la peticion HTTP a " + url_);
        return {};
    }
}

double LeuzeHTTPStillCapture::get(int property) {
    switch (property) {
        case cv::CAP_PROP_FRAME_WIDTH:
            return width_;
        case cv::CAP_PROP_FRAME_HEIGHT:
            return height_;
        case cv::CAP_PROP_FPS:
            return 1.0 / poll_s_;
        default:
            return 0.0;
    }
}

CaptureInfo LeuzeHTTPStillCapture::info() {
    CaptureInfo out;
    out.set("backend", std::string("leuze_http"));
    out.set("source", url_);
    out.set("protocol", std::string("LCAM HTTP current.jpg"));
    out.set("resolution", std::to_string(width_) + "x" + std::to_string(height_));
    out.set("fps", round_to(1.0 / poll_s_, 2));
    out.set("frames_received", static_cast<long long>(frames_received_));
    out.set("last_error", last_error().value_or(""));
    return out;
}

void LeuzeHTTPStillCapture::release() {
    {
        std::lock_guard lock(mutex_);
        released_.store(true);
    }
    wake_.notify_all();
}

}  // namespace camaralumo
