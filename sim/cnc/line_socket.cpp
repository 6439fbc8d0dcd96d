// The only file of the simulated control with socket calls.
#include "sim/cnc/line_socket.h"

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

}  // namespace

LineSocket LineSocket::connect_to(const std::string& path) {
    const sockaddr_un addr = address_of(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        fail("connect " + path, err);
    }
    return LineSocket(fd);
}

LineSocket::~LineSocket() {
    if (fd_ >= 0) ::close(fd_);
}

LineSocket::LineSocket(LineSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

LineSocket& LineSocket::operator=(LineSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

void LineSocket::write_line(const std::string& line) {
    std::string data = line + "\n";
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

std::optional<std::string> LineSocket::read_line() {
    for (;;) {
        if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("recv", errno);
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

LineListener LineListener::listen_at(const std::string& path) {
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
    return LineListener(fd, path);
}

LineListener::~LineListener() {
    if (fd_ >= 0) ::close(fd_);
}

LineListener::LineListener(LineListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LineSocket LineListener::accept() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return LineSocket(fd);
        if (errno != EINTR) fail("accept", errno);
    }
}

std::string default_socket_path() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        return std::string(dir) + "/cncsim.sock";
    return "/tmp/cncsim-" + std::to_string(::getuid()) + ".sock";
}

void remove_socket_file(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace camaralumo::sim
