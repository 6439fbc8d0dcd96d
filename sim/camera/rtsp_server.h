#pragma once
// RTSP service of the simulated camera (GStreamer's RTSP server): the frames
// as RTP/JPEG on one path, optionally behind Basic authentication.
#include <functional>
#include <memory>
#include <string>

namespace camaralumo::sim {

struct RtspSettings {
    int port = 0;  // 0: any free port
    std::string path = "/jpeg";
    int width = 640;
    int height = 480;
    double fps = 10;
    std::string username;  // both empty: no authentication
    std::string password;
};

class RtspServer {
  public:
    // `next_jpeg` gives the JPEG of the next frame; it is called on GStreamer's threads.
    RtspServer(RtspSettings settings, std::function<std::string()> next_jpeg);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    int port() const;

    // Whether this build can serve RTSP at all.
    static bool available();

    struct Impl;  // GStreamer state, shared with the C callbacks

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace camaralumo::sim
