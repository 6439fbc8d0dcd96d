#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "camera/platform/tcp_socket.h"

namespace camaralumo::platform {
namespace {

constexpr TcpConnection::Handle kInvalid = -1;

[[noreturn]] void fail_errno(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) throw NetworkTimeout();
    throw NetworkError(std::strerror(err));
}

int fd_of(TcpConnection::Handle h) {
    return static_cast<int>(h);
}

void apply_timeout(int fd, double timeout_s) {
    timeval tv{};
    if (timeout_s > 0) {
        double whole = std::floor(timeout_s);
        tv.tv_sec = static_cast<time_t>(whole);
        tv.tv_usec = static_cast<suseconds_t>((timeout_s - whole) * 1e6);
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits for `events` on fd; false on time-out. timeout_ms < 0 waits for ever.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) fail_errno(errno);
    }
}

sockaddr_in resolve_ipv4(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) throw NetworkError(gai_strerror(rc));
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return addr;
}

}  // namespace

std::shared_ptr<TcpConnection> TcpConnection::connect(const std::string& host, int port,
                                                      double timeout_s) {
    if (port < 1 || port > 65535)
        throw NetworkError("puerto TCP no valido: " + std::to_string(port));
    sockaddr_in addr = resolve_ipv4(host, port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail_errno(errno);
    auto conn = std::make_shared<TcpConnection>(fd);
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) fail_errno(errno);
        int ms = timeout_s > 0 ? static_cast<int>(std::ceil(timeout_s * 1000)) : -1;
        if (!wait_for(fd, POLLOUT, ms)) throw NetworkTimeout();
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) fail_errno(err);
    }
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    apply_timeout(fd, timeout_s);
    return conn;
}

TcpConnection::TcpConnection(Handle handle) : handle_(handle) {}

TcpConnection::~TcpConnection() {
    if (handle_ != kInvalid) ::close(fd_of(handle_));
}

size_t TcpConnection::receive(void* buffer, size_t capacity) {
    for (;;) {
        ssize_t n = ::recv(fd_of(handle_), buffer, capacity, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        fail_errno(errno);
    }
}

size_t TcpConnection::ready_bytes() {
    int n = 0;
    if (::ioctl(fd_of(handle_), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

void TcpConnection::send_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd_of(handle_), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void TcpConnection::set_timeout(double timeout_s) {
    apply_timeout(fd_of(handle_), timeout_s);
}

void TcpConnection::shutdown() {
    if (shut_.exchange(true)) return;
    ::shutdown(fd_of(handle_), SHUT_RDWR);
}

TcpListener::TcpListener(int port) : handle_(kInvalid) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail_errno(errno);
    handle_ = fd;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        int err = errno;
        ::close(fd);
        handle_ = kInvalid;
        fail_errno(err);
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

TcpListener::~TcpListener() {
    if (handle_ != kInvalid) ::close(fd_of(handle_));
}

std::shared_ptr<TcpConnection> TcpListener::accept(double timeout_s) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(timeout_s);
    // Short slices, so that close() from another thread is noticed soon.
    while (!closed_.load()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() < 0) return nullptr;
        int slice = static_cast<int>(std::min<long long>(left.count(), 100));
        if (!wait_for(fd_of(handle_), POLLIN, slice)) continue;
        int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            fail_errno(errno);
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_shared<TcpConnection>(fd);
    }
    return nullptr;
}

void TcpListener::close() {
    closed_.store(true);
}

}  // namespace camaralumo::platform
