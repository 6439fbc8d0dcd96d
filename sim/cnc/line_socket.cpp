#include "sim/cnc/line_socket.h"

#include <charconv>

#include "camera/platform/tcp_socket.h"

namespace camaralumo::sim {

namespace {

class TcpStream : public ByteStream {
  public:
    explicit TcpStream(std::shared_ptr<platform::TcpConnection> connection)
        : connection_(std::move(connection)) {}
    ~TcpStream() override { connection_->shutdown(); }
    size_t receive(char* buffer, size_t capacity) override {
        try {
            return connection_->receive(buffer, capacity);
        } catch (const platform::NetworkError& e) {
            throw SocketError(std::string("recv: ") + e.what());
        }
    }
    void send_all(std::string_view data) override {
        try {
            connection_->send_all(data);
        } catch (const platform::NetworkError& e) {
            throw SocketError(std::string("send: ") + e.what());
        }
    }

  private:
    std::shared_ptr<platform::TcpConnection> connection_;
};

class TcpListenerImpl : public LineListener::Impl {
  public:
    explicit TcpListenerImpl(int port) : listener_(port) {}
    int port() const { return listener_.port(); }
    std::unique_ptr<ByteStream> accept() override {
        for (;;) {
            // A long wait per round: accept() gives nullptr only when none came.
            if (auto connection = listener_.accept(3600.0)) {
                connection->set_timeout(0);
                return std::make_unique<TcpStream>(std::move(connection));
            }
        }
    }

  private:
    platform::TcpListener listener_;
};

}  // namespace

std::optional<int> tcp_port_of(const std::string& address) {
    constexpr std::string_view prefix = "tcp:";
    if (address.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    int port = -1;
    const char* first = address.data() + prefix.size();
    const char* last = address.data() + address.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    if (ec != std::errc() || end != last || first == last || port < 0 || port > 65535)
        throw SocketError("direccion de socket no valida: " + address);
    return port;
}

LineSocket LineSocket::connect_to(const std::string& address) {
    if (const auto port = tcp_port_of(address)) {
        try {
            auto connection = platform::TcpConnection::connect("127.0.0.1", *port, 5.0);
            connection->set_timeout(0);
            return LineSocket(std::make_unique<TcpStream>(std::move(connection)));
        } catch (const platform::NetworkError& e) {
            throw SocketError("connect " + address + ": " + e.what());
        }
    }
    return LineSocket(connect_local(address));
}

void LineSocket::write_line(const std::string& line) {
    stream_->send_all(line + "\n");
}

std::optional<std::string> LineSocket::read_line() {
    for (;;) {
        if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        char chunk[4096];
        const size_t n = stream_->receive(chunk, sizeof chunk);
        if (n == 0) return std::nullopt;
        buffer_.append(chunk, n);
    }
}

LineListener LineListener::listen_at(const std::string& address) {
    if (const auto port = tcp_port_of(address)) {
        try {
            auto impl = std::make_unique<TcpListenerImpl>(*port);
            const std::string actual = "tcp:" + std::to_string(impl->port());
            return LineListener(std::move(impl), actual);
        } catch (const platform::NetworkError& e) {
            throw SocketError("bind " + address + ": " + e.what());
        }
    }
    return LineListener(listen_local(address), address);
}

}  // namespace camaralumo::sim
