#pragma once
// Stream sockets carrying one JSON text per line, between the simulated control
// process and its clients (bridge, substitute API library, macro client).
// An address is either "tcp:PORT" (127.0.0.1; "tcp:0" lets the system pick the
// port when listening) or the path of a local socket, which Windows builds of
// the stand-ins do not offer.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo::sim {

class SocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One connected byte stream; throws SocketError.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Up to `capacity` bytes; 0 at end of stream.
    virtual size_t receive(char* buffer, size_t capacity) = 0;
    virtual void send_all(std::string_view data) = 0;
};

class LineSocket {
  public:
    // Connects to the control process listening at `address`; throws SocketError.
    static LineSocket connect_to(const std::string& address);

    explicit LineSocket(std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

    // Sends `line` and a line feed; throws SocketError when the peer is gone.
    void write_line(const std::string& line);
    // The next line without its line feed; nullopt at end of stream.
    std::optional<std::string> read_line();

  private:
    std::unique_ptr<ByteStream> stream_;
    std::string buffer_;
};

class LineListener {
  public:
    // Listens at `address`, replacing a socket file left by an earlier run.
    static LineListener listen_at(const std::string& address);

    // Waits for the next client; throws SocketError.
    LineSocket accept() { return LineSocket(impl_->accept()); }
    // Where clients reach it: for "tcp:0", "tcp:" and the port given.
    const std::string& address() const { return address_; }

    class Impl {
      public:
        virtual ~Impl() = default;
        virtual std::unique_ptr<ByteStream> accept() = 0;
    };

  private:
    LineListener(std::unique_ptr<Impl> impl, std::string address)
        : impl_(std::move(impl)), address_(std::move(address)) {}
    std::unique_ptr<Impl> impl_;
    std::string address_;
};

// The port of a "tcp:PORT" address, nullopt for any other address.
std::optional<int> tcp_port_of(const std::string& address);

// $XDG_RUNTIME_DIR/cncsim.sock, else /tmp/cncsim-<uid>.sock; on Windows "tcp:47811".
std::string default_socket_path();

// Removes a socket file; silent when there is none or for a "tcp:" address.
void remove_socket_file(const std::string& address);

// Local sockets, where the system has them (line_socket_local.cpp).
std::unique_ptr<ByteStream> connect_local(const std::string& path);
std::unique_ptr<LineListener::Impl> listen_local(const std::string& path);

}  // namespace camaralumo::sim
