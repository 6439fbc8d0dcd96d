// The only file of the simulated control with socket calls of the system's
// own: local (Unix domain) sockets. Windows builds of the stand-ins reach the
// control over "tcp:" addresses only.
#include "sim/cnc/line_socket.h"

#ifdef _WIN32

namespace camaralumo::sim {

std::unique_ptr<ByteStream> connect_local(const std::string& path) {
    throw SocketError("socket local no disponible en Windows, use tcp:PUERTO: " + path);
}

std::unique_ptr<LineListener::Impl> listen_local(const std::string& path) {
    throw SocketError("socket local no disponible en Windows, use tcp:PUERTO: " + path);
}

std::string default_socket_path() {
    return "tcp:47811";
}

void remove_socket_file(const std::string&) {}

}  // namespace camaralumo::sim

#else

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace camaralumo::sim {

namespace {

[[noreturn]] void fail(const std::string& what, int err) {
    throw SocketError(what + ": " + std::system_category().message(err));
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        throw SocketError("ruta de socket no valida: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

class LocalStream : public ByteStream {
  public:
    explicit LocalStream(int fd) : fd_(fd) {}
    ~LocalStream() override { ::close(fd_); }
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;

    size_t receive(char* buffer, size_t capacity) override {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) fail("recv", errno);
        }
    }
    void send_all(std::string_view data) override {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("send", errno);
            }
            sent += static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
};

class LocalListener : public LineListener::Impl {
  public:
    explicit LocalListener(int fd) : fd_(fd) {}
    ~LocalListener() override { ::close(fd_); }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    std::unique_ptr<ByteStream> accept() override {
        for (;;) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return std::make_unique<LocalStream>(fd);
            if (errno != EINTR) fail("accept", errno);
        }
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<ByteStream> connect_local(const std::string& path) {
    const sockaddr_un addr = address_of(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        fail("connect " + path, err);
    }
    return std::make_unique<LocalStream>(fd);
}

std::unique_ptr<LineListener::Impl> listen_local(const std::string& path) {
    const sockaddr_un addr = address_of(path);
    remove_socket_file(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        fail("bind " + path, err);
    }
    return std::make_unique<LocalListener>(fd);
}

std::string default_socket_path() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        return std::string(dir) + "/cncsim.sock";
    return "/tmp/cncsim-" + std::to_string(::getuid()) + ".sock";
}

void remove_socket_file(const std::string& address) {
    if (address.compare(0, 4, "tcp:") == 0) return;
    ::unlink(address.c_str());
}

}  // namespace camaralumo::sim

#endif
