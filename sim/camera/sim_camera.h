#pragma once
// The simulated LCAM 408i: the multipart JPEG stream on TCP, the still image
// over HTTP (with Basic or Digest authentication when configured) and, where
// GStreamer's RTSP server is available, RTSP. Everything listens on 127.0.0.1
// only. Faults can be switched on while it runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/http_auth.h"
#include "sim/camera/scene.h"

namespace camaralumo::platform {
class TcpConnection;
class TcpListener;
}  // namespace camaralumo::platform

namespace camaralumo::sim {

class RtspServer;

// Each *_every N: 0 off, 1 every part, N every Nth part of a connection.
struct SimFaults {
    int close_every = 0;           // close the stream connection after every N parts
    int wrong_length_every = 0;    // Content-Length that does not match the payload
    int non_jpeg_every = 0;        // a payload that is not a JPEG
    int no_boundary_every = 0;     // a part sent without its boundary
    bool http_not_jpeg = false;    // the still image answer is not a JPEG
    size_t http_oversize = 0;      // >0: the still image answer has this many bytes
    int huge_claim_every = 0;      // a JPEG whose header claims claimed_side² pixels
    bool http_huge_claim = false;  // the still image claims claimed_side² pixels
    int claimed_side = 16000;
    int progressive_every = 0;      // a JPEG coded progressively
    bool http_progressive = false;  // the still image is coded progressively
    // The stream sends boundaries and header lines, never an empty line.
    bool endless_header = false;
    double http_drip_bytes_per_s = 0;  // >0: the still image's body goes this slowly
};

// A gantry ringing after a move: the view swings around the point it moved
// to, with an amplitude that decays exponentially, and frames taken while it
// swings fast are blurred along the way. Amplitude 0: off.
struct SimShake {
    double amplitude_mm = 0;
    double decay_ms = 100;
    double frequency_hz = 7;  // of the ringing
};

// The view's offset from the point the camera moved to, `since_move_s` after
// the move, and the blur of a frame exposed then (pixels at `px_per_mm`).
struct ShakeState {
    double dx_mm = 0;
    double dy_mm = 0;
    double blur_px = 0;
    bool moving = false;  // still beyond a hundredth of a pixel
};
ShakeState shake_at(const SimShake& shake, double since_move_s, double px_per_mm);

struct SimOptions {
    SceneSettings scene;
    double fps = 10;
    int jpeg_quality = 85;
    std::string boundary = "---utaqeqck28y52itgy6x70";
    int tcp_port = 0;    // 0: a free port
    int http_port = 0;   // 0: a free port; -1: no HTTP
    int rtsp_port = -1;  // 0: a free port; -1: no RTSP
    std::string http_path = "/camera/current.jpg";
    std::string rtsp_path = "/jpeg";
    AuthScheme auth = AuthScheme::None;  // HTTP; RTSP uses Basic when credentials are set
    std::string username;
    std::string password;
    int cached_frames = 32;  // distinct frames (and stamps) per scene state
};

class SimCamera {
  public:
    using Clock = std::chrono::steady_clock;

    // Binds and starts serving; throws std::runtime_error when a port cannot be
    // bound or RTSP was asked for and cannot be served.
    explicit SimCamera(SimOptions options);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    int tcp_port() const { return tcp_port_; }
    int http_port() const { return http_port_; }
    int rtsp_port() const;  // 0 when not served

    // Control.
    // Moves the view's resting point; with a shake set, the view swings
    // around it from now on.
    void move_to(double x_mm, double y_mm);
    void set_shake(const SimShake& shake);
    void set_marks(std::vector<Mark> marks);
    void set_faults(const SimFaults& faults);
    SimFaults faults() const;
    // Stops sending stream parts (connections stay open) for `seconds`; a
    // negative value stalls until stall(0).
    void stall(double seconds);
    // Drops every open stream connection now.
    void drop_connections();
    // One text command, as the control port and standard input take them;
    // gives "ok ..." or "error ...". See the program's --help.
    std::string command(const std::string& line);

    // Observations.
    unsigned long long parts_sent() const { return parts_sent_.load(); }
    int stream_connections() const { return connections_.load(); }
    // Stream threads not joined yet: running ones, and finished ones until the
    // accept loop collects them.
    size_t stream_threads() const;
    unsigned long long http_requests() const { return http_requests_.load(); }
    unsigned long long http_refused() const { return http_refused_.load(); }
    // Requests that carried Basic credentials (the password in clear).
    unsigned long long http_basic_credentials() const { return http_basic_.load(); }
    // Stamp of the newest part sent (-1 before the first) and the time it was sent.
    int last_stamp_sent() const { return last_stamp_.load(); }
    std::optional<Clock::time_point> send_time(int stamp) const;
    // When the last byte of that stamp's part was handed to the socket (on
    // loopback: queued at the receiver); nullopt before its first send ends.
    std::optional<Clock::time_point> send_end_time(int stamp) const;
    // Headers of the last admitted HTTP request (lower-case names).
    std::string last_http_header(const std::string& name) const;
    // The JPEG of one cached frame.
    std::string frame_jpeg(int slot);
    SceneSettings scene() const;

  private:
    struct Slot {
        unsigned long long version = ~0ull;
        std::string jpeg;
    };
    struct StreamThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void stream_loop();
    void start_stream(const std::shared_ptr<platform::TcpConnection>& connection);
    void join_finished_streams();
    void serve_stream(std::shared_ptr<platform::TcpConnection> connection);
    void http_loop();
    void serve_http(const std::shared_ptr<platform::TcpConnection>& connection);
    std::string build_part(const std::string& jpeg, unsigned long long index, int stamp);
    bool stalled() const;

    SimOptions options_;
    std::unique_ptr<platform::TcpListener> tcp_listener_;
    std::unique_ptr<platform::TcpListener> http_listener_;
    std::unique_ptr<RtspServer> rtsp_;
    std::unique_ptr<HttpAuthenticator> auth_;
    int tcp_port_ = 0;
    int http_port_ = 0;

    mutable std::mutex mutex_;  // scene, faults, stall, cache, send times, headers
    unsigned long long scene_version_ = 0;
    std::vector<Slot> cache_;
    std::vector<std::optional<Clock::time_point>> send_times_;
    std::vector<std::optional<Clock::time_point>> send_end_times_;
    SimFaults faults_;
    std::optional<Clock::time_point> stall_until_;
    SimShake shake_;
    std::optional<Clock::time_point> moved_at_;
    bool stall_forever_ = false;
    std::vector<std::pair<std::string, std::string>> last_headers_;
    std::vector<std::weak_ptr<platform::TcpConnection>> open_streams_;

    std::atomic<bool> running_{true};
    std::atomic<unsigned long long> parts_sent_{0};
    std::atomic<unsigned long long> sequence_{0};
    std::atomic<int> connections_{0};
    std::atomic<unsigned long long> http_requests_{0};
    std::atomic<unsigned long long> http_refused_{0};
    std::atomic<unsigned long long> http_basic_{0};
    std::atomic<int> last_stamp_{-1};
    std::atomic<unsigned long long> rtsp_sequence_{0};

    std::vector<std::thread> loops_;  // accept loops, started by the constructor
    mutable std::mutex streams_mutex_;
    std::list<StreamThread> streams_;  // one per stream connection
};

}  // namespace camaralumo::sim
