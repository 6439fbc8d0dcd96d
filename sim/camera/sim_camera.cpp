#include "sim/camera/sim_camera.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "camera/platform/tcp_socket.h"
#include "camera/text/ascii_text.h"
#include "sim/camera/rtsp_server.h"

namespace camaralumo::sim {

namespace {

constexpr double kAcceptSlice = 0.2;

bool every(int n, unsigned long long index) {
    return n > 0 && index % static_cast<unsigned long long>(n) == 0;
}

std::string http_response(int status, const std::string& reason,
                          const std::vector<std::string>& headers, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

// The same JPEG with a frame header that claims side × side pixels: a few
// hundred bytes that would cost gigabytes to decode.
std::string claim_size(std::string jpeg, int side) {
    size_t pos = 2;
    while (pos + 9 < jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[pos + 1]);
        const size_t length = (static_cast<unsigned char>(jpeg[pos + 2]) << 8) |
                              static_cast<unsigned char>(jpeg[pos + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            for (size_t at : {pos + 5, pos + 7}) {
                jpeg[at] = static_cast<char>((side >> 8) & 0xFF);
                jpeg[at + 1] = static_cast<char>(side & 0xFF);
            }
            break;
        }
        pos += 2 + length;
    }
    return jpeg;
}

// The same picture coded progressively: many scans, slow to decode when large.
std::string progressive(const std::string& jpeg) {
    const cv::Mat image = cv::imdecode(
        cv::Mat(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<char*>(jpeg.data())),
        cv::IMREAD_COLOR);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    return std::string(bytes.begin(), bytes.end());
}

// About 64 KiB of boundaries and header lines with no empty line among them.
std::string endless_header_chunk(const std::string& boundary) {
    const std::string line = boundary + "\r\nX-Relleno: 0123456789\r\n";
    std::string out;
    while (out.size() < 65536) out += line;
    return out;
}

}  // namespace

ShakeState shake_at(const SimShake& shake, double since_move_s, double px_per_mm) {
    ShakeState state;
    if (shake.amplitude_mm <= 0 || since_move_s < 0) return state;
    const double decay_s = std::max(1e-3, shake.decay_ms / 1000.0);
    const double envelope = shake.amplitude_mm * std::exp(-since_move_s / decay_s);
    if (envelope * px_per_mm < 0.01) return state;
    // Two axes at slightly different rates, as a gantry and its carriage ring.
    const double w = 2 * M_PI * shake.frequency_hz;
    state.dx_mm = envelope * std::cos(w * since_move_s);
    state.dy_mm = 0.6 * envelope * std::sin(1.37 * w * since_move_s);
    // The speed of the swing over a frame's exposure of about 10 ms smears it.
    const double speed_mm_s = envelope * w;
    state.blur_px = std::min(4.0, speed_mm_s * 0.010 * px_per_mm / 2);
    state.moving = true;
    return state;
}

SimCamera::SimCamera(SimOptions options) : options_(std::move(options)) {
    options_.cached_frames = std::clamp(options_.cached_frames, 1, 65536);
    options_.fps = std::max(0.1, options_.fps);
    cache_.resize(static_cast<size_t>(options_.cached_frames));
    send_times_.resize(cache_.size());
    send_end_times_.resize(cache_.size());
    auth_ =
        std::make_unique<HttpAuthenticator>(options_.auth, options_.username, options_.password);

    tcp_listener_ = std::make_unique<platform::TcpListener>(options_.tcp_port);
    tcp_port_ = tcp_listener_->port();
    if (options_.http_port >= 0) {
        http_listener_ = std::make_unique<platform::TcpListener>(options_.http_port);
        http_port_ = http_listener_->port();
    }
    if (options_.rtsp_port >= 0) {
        RtspSettings rtsp;
        rtsp.port = options_.rtsp_port;
        rtsp.path = options_.rtsp_path;
        rtsp.width = options_.scene.width;
        rtsp.height = options_.scene.height;
        rtsp.fps = options_.fps;
        rtsp.username = options_.username;
        rtsp.password = options_.password;
        rtsp_ = std::make_unique<RtspServer>(rtsp, [this] {
            return frame_jpeg(static_cast<int>(rtsp_sequence_++ % cache_.size()));
        });
    }
    loops_.emplace_back([this] { stream_loop(); });
    if (http_listener_) loops_.emplace_back([this] { http_loop(); });
}

SimCamera::~SimCamera() {
    running_.store(false);
    tcp_listener_->close();
    if (http_listener_) http_listener_->close();
    drop_connections();
    rtsp_.reset();
    // The accept loop adds stream threads: stop it first.
    for (std::thread& t : loops_) t.join();
    drop_connections();
    std::lock_guard lock(streams_mutex_);
    for (StreamThread& stream : streams_) stream.thread.join();
}

int SimCamera::rtsp_port() const {
    return rtsp_ ? rtsp_->port() : 0;
}

void SimCamera::move_to(double x_mm, double y_mm) {
    std::lock_guard lock(mutex_);
    options_.scene.camera_x_mm = x_mm;
    options_.scene.camera_y_mm = y_mm;
    moved_at_ = Clock::now();
    ++scene_version_;
}

void SimCamera::set_shake(const SimShake& shake) {
    std::lock_guard lock(mutex_);
    shake_ = shake;
}

void SimCamera::set_marks(std::vector<Mark> marks) {
    std::lock_guard lock(mutex_);
    options_.scene.marks = std::move(marks);
    ++scene_version_;
}

SceneSettings SimCamera::scene() const {
    std::lock_guard lock(mutex_);
    return options_.scene;
}

void SimCamera::set_faults(const SimFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

SimFaults SimCamera::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void SimCamera::stall(double seconds) {
    std::lock_guard lock(mutex_);
    stall_forever_ = seconds < 0;
    stall_until_.reset();
    if (seconds > 0)
        stall_until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
}

bool SimCamera::stalled() const {
    std::lock_guard lock(mutex_);
    return stall_forever_ || (stall_until_ && Clock::now() < *stall_until_);
}

void SimCamera::drop_connections() {
    std::vector<std::weak_ptr<platform::TcpConnection>> streams;
    {
        std::lock_guard lock(mutex_);
        streams.swap(open_streams_);
    }
    for (auto& weak : streams)
        if (auto c = weak.lock()) c->shutdown();
}

std::optional<SimCamera::Clock::time_point> SimCamera::send_time(int stamp) const {
    std::lock_guard lock(mutex_);
    if (stamp < 0 || static_cast<size_t>(stamp) >= send_times_.size()) return std::nullopt;
    return send_times_[static_cast<size_t>(stamp)];
}

std::optional<SimCamera::Clock::time_point> SimCamera::send_end_time(int stamp) const {
    std::lock_guard lock(mutex_);
    if (stamp < 0 || static_cast<size_t>(stamp) >= send_end_times_.size()) return std::nullopt;
    return send_end_times_[static_cast<size_t>(stamp)];
}

std::string SimCamera::last_http_header(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : last_headers_)
        if (key == ascii_lower(name)) return value;
    return {};
}

std::string SimCamera::frame_jpeg(int slot) {
    size_t index = static_cast<size_t>(slot) % cache_.size();
    SceneSettings scene;
    unsigned long long version;
    ShakeState swing;
    {
        std::lock_guard lock(mutex_);
        if (moved_at_)
            swing =
                shake_at(shake_, std::chrono::duration<double>(Clock::now() - *moved_at_).count(),
                         options_.scene.px_per_mm);
        if (!swing.moving && cache_[index].version == scene_version_) return cache_[index].jpeg;
        scene = options_.scene;
        version = scene_version_;
    }
    if (swing.moving) {
        // A swinging view is a new picture every frame: not cached.
        scene.camera_x_mm += swing.dx_mm;
        scene.camera_y_mm += swing.dy_mm;
        scene.blur_sigma = std::hypot(scene.blur_sigma, swing.blur_px);
    }
    cv::Mat image = render_scene(scene, static_cast<unsigned>(index), static_cast<unsigned>(index));
    std::vector<uchar> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, options_.jpeg_quality});
    std::string jpeg(bytes.begin(), bytes.end());
    if (swing.moving) return jpeg;
    std::lock_guard lock(mutex_);
    if (version == scene_version_) cache_[index] = {version, jpeg};
    return jpeg;
}

std::string SimCamera::build_part(const std::string& jpeg, unsigned long long index, int stamp) {
    SimFaults f = faults();
    std::string payload = jpeg;
    if (every(f.progressive_every, index)) payload = progressive(payload);
    if (every(f.huge_claim_every, index)) payload = claim_size(payload, f.claimed_side);
    if (every(f.non_jpeg_every, index))
        payload = "no es una imagen JPEG, parte " + std::to_string(index);
    size_t declared = payload.size();
    if (every(f.wrong_length_every, index) && declared > 8) declared -= 7;
    std::string part;
    if (!every(f.no_boundary_every, index)) part += options_.boundary;
    part += "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(declared) +
            "\r\nX-Frame-Stamp: " + std::to_string(stamp) + "\r\n\r\n";
    part += payload;
    part += "\r\n";
    return part;
}

void SimCamera::stream_loop() {
    while (running_.load()) {
        std::shared_ptr<platform::TcpConnection> connection;
        try {
            connection = tcp_listener_->accept(kAcceptSlice);
        } catch (const std::exception&) {
            continue;
        }
        join_finished_streams();
        if (connection) start_stream(connection);
    }
}

void SimCamera::start_stream(const std::shared_ptr<platform::TcpConnection>& connection) {
    try {
        {
            std::lock_guard lock(mutex_);
            open_streams_.erase(std::remove_if(open_streams_.begin(), open_streams_.end(),
                                               [](const auto& w) { return w.expired(); }),
                                open_streams_.end());
            open_streams_.push_back(connection);
        }
        std::lock_guard lock(streams_mutex_);
        StreamThread& stream = streams_.emplace_back();
        try {
            stream.thread = std::thread([this, connection, done = &stream.done] {
                serve_stream(connection);
                done->store(true);
            });
        } catch (...) {
            streams_.pop_back();
            throw;
        }
    } catch (const std::exception&) {
        // No thread to serve it (resources exhausted): the client sees a
        // closed connection and tries again.
        connection->shutdown();
    }
}

void SimCamera::join_finished_streams() {
    std::list<StreamThread> finished;
    {
        std::lock_guard lock(streams_mutex_);
        for (auto it = streams_.begin(); it != streams_.end();) {
            auto next = std::next(it);
            if (it->done.load()) finished.splice(finished.end(), streams_, it);
            it = next;
        }
    }
    for (StreamThread& stream : finished) stream.thread.join();
}

size_t SimCamera::stream_threads() const {
    std::lock_guard lock(streams_mutex_);
    return streams_.size();
}

void SimCamera::serve_stream(std::shared_ptr<platform::TcpConnection> connection) {
    ++connections_;
    auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options_.fps));
    auto next = Clock::now();
    unsigned long long sent_here = 0;
    try {
        connection->set_timeout(5.0);
        while (running_.load()) {
            std::this_thread::sleep_until(next);
            next += period;
            if (next < Clock::now() - period) next = Clock::now();
            if (stalled()) continue;
            if (faults().endless_header) {
                connection->send_all(endless_header_chunk(options_.boundary));
                continue;
            }
            unsigned long long seq = sequence_++;
            int stamp = static_cast<int>(seq % cache_.size());
            std::string part = build_part(frame_jpeg(stamp), sent_here + 1, stamp);
            {
                std::lock_guard lock(mutex_);
                send_times_[static_cast<size_t>(stamp)] = Clock::now();
                send_end_times_[static_cast<size_t>(stamp)].reset();
            }
            connection->send_all(part);
            {
                std::lock_guard lock(mutex_);
                send_end_times_[static_cast<size_t>(stamp)] = Clock::now();
            }
            last_stamp_.store(stamp);
            ++parts_sent_;
            ++sent_here;
            if (every(faults().close_every, sent_here)) break;
        }
    } catch (const std::exception&) {
        // The client went away.
    }
    connection->shutdown();
    --connections_;
}

void SimCamera::http_loop() {
    while (running_.load()) {
        std::shared_ptr<platform::TcpConnection> connection;
        try {
            connection = http_listener_->accept(kAcceptSlice);
            if (connection) serve_http(connection);
        } catch (const std::exception&) {
        }
        if (connection) connection->shutdown();
    }
}

void SimCamera::serve_http(const std::shared_ptr<platform::TcpConnection>& connection) {
    connection->set_timeout(2.0);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        size_t n = connection->receive(buffer, sizeof buffer);
        if (n == 0 || request.size() > 65536) return;
        request.append(buffer, n);
    }
    std::istringstream lines(request.substr(0, request.find("\r\n\r\n")));
    std::string request_line;
    std::getline(lines, request_line);
    std::istringstream first(std::string(trim(request_line)));
    std::string method, target;
    first >> method >> target;
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers.emplace_back(ascii_lower(std::string(trim(line.substr(0, colon)))),
                             std::string(trim(line.substr(colon + 1))));
    }
    auto header = [&](const std::string& name) {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return std::string();
    };
    ++http_requests_;

    std::string path = target.substr(0, target.find('?'));
    if (method != "GET" || path != options_.http_path) {
        connection->send_all(http_response(404, "Not Found", {}, "not found"));
        return;
    }
    if (ascii_lower(header("authorization")).rfind("basic ", 0) == 0) ++http_basic_;
    if (!auth_->admits(header("authorization"), method, target)) {
        ++http_refused_;
        connection->send_all(http_response(
            401, "Unauthorized", {"WWW-Authenticate: " + auth_->challenge()}, "unauthorized"));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        last_headers_ = headers;
    }
    SimFaults f = faults();
    std::string body;
    if (f.http_oversize > 0) {
        body.assign(f.http_oversize, 'x');
        body[0] = '\xFF';
        body[1] = '\xD8';
    } else if (f.http_not_jpeg) {
        body = "esto no es una imagen";
    } else {
        int stamp = static_cast<int>(sequence_.load() % cache_.size());
        body = frame_jpeg(stamp);
        if (f.http_progressive) body = progressive(body);
        if (f.http_huge_claim) body = claim_size(body, f.claimed_side);
    }
    const std::string response = http_response(200, "OK", {"Content-Type: image/jpeg"}, body);
    if (f.http_drip_bytes_per_s <= 0) {
        connection->send_all(response);
        return;
    }
    // The header at once, then the body a byte at a time.
    const size_t body_at = response.size() - body.size();
    connection->send_all(response.substr(0, body_at));
    const auto pause = std::chrono::duration<double>(1.0 / f.http_drip_bytes_per_s);
    for (size_t at = body_at; at < response.size() && running_.load(); ++at) {
        std::this_thread::sleep_for(pause);
        connection->send_all(response.substr(at, 1));
    }
}

std::string SimCamera::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    verb = ascii_lower(verb);
    try {
        if (verb == "move") {
            double x, y;
            if (!(in >> x >> y)) return "error move needs X Y in millimetres";
            move_to(x, y);
            return "ok";
        }
        if (verb == "shake") {
            double amplitude, decay;
            if (!(in >> amplitude >> decay) || amplitude < 0 || decay <= 0)
                return "error shake needs AMP_MM (0: off) and DECAY_MS (> 0)";
            SimShake shake;
            shake.amplitude_mm = amplitude;
            shake.decay_ms = decay;
            set_shake(shake);
            return "ok";
        }
        if (verb == "marks") {
            std::string text;
            std::getline(in, text);
            set_marks(parse_marks(text));
            return "ok";
        }
        if (verb == "preset") {
            int count;
            if (!(in >> count) || count < 0 || count > 5) return "error preset needs a count 0..5";
            const SceneSettings s = scene();
            set_marks(preset_marks(count, s.camera_x_mm, s.camera_y_mm));
            return "ok";
        }
        if (verb == "truth") {
            std::ostringstream out;
            out.setf(std::ios::fixed);
            out.precision(3);
            out << "ok";
            for (const auto& c : visible_mark_centres(scene())) out << " " << c.x << "," << c.y;
            return out.str();
        }
        if (verb == "stall") {
            double s;
            if (!(in >> s)) return "error stall needs seconds (negative: until 'stall 0')";
            stall(s);
            return "ok";
        }
        if (verb == "drop") {
            drop_connections();
            return "ok";
        }
        if (verb == "fault") {
            std::string name;
            double value;
            if (!(in >> name >> value)) return "error fault needs NAME VALUE";
            SimFaults f = faults();
            int n = static_cast<int>(value);
            if (name == "close_every")
                f.close_every = n;
            else if (name == "wrong_length")
                f.wrong_length_every = n;
            else if (name == "non_jpeg")
                f.non_jpeg_every = n;
            else if (name == "no_boundary")
                f.no_boundary_every = n;
            else if (name == "http_not_jpeg")
                f.http_not_jpeg = n != 0;
            else if (name == "http_oversize")
                f.http_oversize = static_cast<size_t>(std::max(0, n));
            else if (name == "huge_claim")
                f.huge_claim_every = n;
            else if (name == "http_huge_claim")
                f.http_huge_claim = n != 0;
            else if (name == "claimed_side")
                f.claimed_side = std::clamp(n, 1, 65535);
            else if (name == "progressive")
                f.progressive_every = n;
            else if (name == "http_progressive")
                f.http_progressive = n != 0;
            else if (name == "endless_header")
                f.endless_header = n != 0;
            else if (name == "http_drip")
                f.http_drip_bytes_per_s = std::max(0.0, value);
            else
                return "error unknown fault " + name;
            set_faults(f);
            return "ok";
        }
        if (verb == "blur" || verb == "noise") {
            double v;
            if (!(in >> v)) return "error " + verb + " needs a value";
            std::lock_guard lock(mutex_);
            (verb == "blur" ? options_.scene.blur_sigma : options_.scene.noise_sigma) =
                std::max(0.0, v);
            ++scene_version_;
            return "ok";
        }
        if (verb == "qr") {
            std::string text;
            std::getline(in, text);
            std::lock_guard lock(mutex_);
            options_.scene.qr_text = std::string(trim(text));
            ++scene_version_;
            return "ok";
        }
        if (verb == "qr_place") {
            double x, y, angle;
            if (!(in >> x >> y >> angle)) return "error qr_place needs X Y ANGLE [SIZE]";
            double size;
            const bool sized = static_cast<bool>(in >> size);
            if (sized && size <= 0) return "error qr_place SIZE must be positive";
            std::lock_guard lock(mutex_);
            options_.scene.qr_x_mm = x;
            options_.scene.qr_y_mm = y;
            options_.scene.qr_angle_deg = angle;
            if (sized) options_.scene.qr_size_mm = size;
            ++scene_version_;
            return "ok";
        }
        if (verb == "status") {
            SceneSettings s = scene();
            std::ostringstream out;
            out << "ok parts_sent=" << parts_sent() << " connections=" << stream_connections()
                << " http_requests=" << http_requests() << " camera=" << s.camera_x_mm << ","
                << s.camera_y_mm;
            return out.str();
        }
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
    return "error unknown command '" + verb + "'";
}

}  // namespace camaralumo::sim
