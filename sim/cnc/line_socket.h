#pragma once
// Local stream sockets carrying one JSON text per line, between the simulated
// control process and its clients (bridge, substitute API library, macro client).
#include <optional>
#include <stdexcept>
#include <string>

namespace camaralumo::sim {

class SocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LineSocket {
  public:
    // Connects to the control process listening at `path`; throws SocketError.
    static LineSocket connect_to(const std::string& path);

    explicit LineSocket(int fd) : fd_(fd) {}
    ~LineSocket();
    LineSocket(LineSocket&& other) noexcept;
    LineSocket& operator=(LineSocket&& other) noexcept;
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    // Sends `line` and a line feed; throws SocketError when the peer is gone.
    void write_line(const std::string& line);
    // The next line without its line feed; nullopt at end of stream.
    std::optional<std::string> read_line();

  private:
    int fd_ = -1;
    std::string buffer_;
};

class LineListener {
  public:
    // Listens at `path`, replacing a socket file left by an earlier run.
    static LineListener listen_at(const std::string& path);
    ~LineListener();
    LineListener(LineListener&& other) noexcept;
    LineListener(const LineListener&) = delete;
    LineListener& operator=(const LineListener&) = delete;
    LineListener& operator=(LineListener&&) = delete;

    // Waits for the next client; throws SocketError.
    LineSocket accept();
    const std::string& path() const { return path_; }

  private:
    LineListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// $XDG_RUNTIME_DIR/cncsim.sock, else /tmp/cncsim-<uid>.sock.
std::string default_socket_path();

// Removes a socket file; silent when there is none.
void remove_socket_file(const std::string& path);

}  // namespace camaralumo::sim
