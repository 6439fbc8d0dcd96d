#pragma once
// TCP client connections and a loopback listener. Texts of failures are meant
// for people: the system's own description of the error, or a fixed Spanish
// text for time-outs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo::platform {

// A network operation failed; what() is the description.
class NetworkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A connect, receive or send did not finish within its time-out.
class NetworkTimeout : public NetworkError {
  public:
    NetworkTimeout() : NetworkError("tiempo de espera agotado") {}
};

// One connected TCP socket. The handle is closed by the destructor only, so a
// thread still inside receive() never sees its handle reused: to end a
// connection from another thread, call shutdown() and drop the reference.
class TcpConnection {
  public:
    using Handle = std::intptr_t;

    // Connects to host:port (IPv4), waiting at most timeout_s; the same
    // time-out then applies to every receive and send (0 or less: none).
    static std::shared_ptr<TcpConnection> connect(const std::string& host, int port,
                                                  double timeout_s);

    explicit TcpConnection(Handle handle);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Up to `capacity` bytes; 0 when the peer closed the connection.
    size_t receive(void* buffer, size_t capacity);
    // Bytes that a receive would return at once, without waiting (0 also
    // when the connection is closed or broken: the next receive tells).
    size_t ready_bytes();
    void send_all(std::string_view data);
    void set_timeout(double timeout_s);
    // Ends the connection in both directions; a receive blocked in another
    // thread returns. Any thread may call it, any number of times.
    void shutdown();

  private:
    Handle handle_;
    std::atomic<bool> shut_{false};
};

// Listens on 127.0.0.1 only.
class TcpListener {
  public:
    // port 0: a free port chosen by the system (see port()).
    explicit TcpListener(int port = 0);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int port() const { return port_; }
    // Waits up to timeout_s for one connection; nullptr when none came or the
    // listener was closed.
    std::shared_ptr<TcpConnection> accept(double timeout_s);
    // Stops listening; a waiting accept() returns nullptr soon after.
    void close();

  private:
    TcpConnection::Handle handle_;
    int port_ = 0;
    std::atomic<bool> closed_{false};
};

}  // namespace camaralumo::platform
