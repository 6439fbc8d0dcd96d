#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "camera/platform/tcp_socket.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {
namespace {

constexpr TcpConnection::Handle kInvalid = static_cast<TcpConnection::Handle>(INVALID_SOCKET);

SOCKET sock_of(TcpConnection::Handle h) {
    return static_cast<SOCKET>(h);
}

void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string system_text(int err) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n != 0 && text != nullptr ? narrow(std::wstring_view(text, n)) : "";
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "error de red " + std::to_string(err);
    return out;
}

[[noreturn]] void fail_wsa(int err) {
    if (err == WSAETIMEDOUT || err == WSAEWOULDBLOCK) throw NetworkTimeout();
    throw NetworkError(system_text(err));
}

void apply_timeout(SOCKET s, double timeout_s) {
    DWORD ms = timeout_s > 0 ? static_cast<DWORD>(std::max(1.0, std::ceil(timeout_s * 1000))) : 0;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

sockaddr_in resolve_ipv4(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) fail_wsa(rc);
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return addr;
}

void set_nodelay(SOCKET s) {
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace

std::shared_ptr<TcpConnection> TcpConnection::connect(const std::string& host, int port,
                                                      double timeout_s) {
    ensure_winsock();
    if (port < 1 || port > 65535)
        throw NetworkError("puerto TCP no valido: " + std::to_string(port));
    sockaddr_in addr = resolve_ipv4(host, port);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) fail_wsa(WSAGetLastError());
    auto conn = std::make_shared<TcpConnection>(static_cast<Handle>(s));
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) fail_wsa(err);
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{};
        timeval* wait = nullptr;
        if (timeout_s > 0) {
            double whole = std::floor(timeout_s);
            tv.tv_sec = static_cast<long>(whole);
            tv.tv_usec = static_cast<long>((timeout_s - whole) * 1e6);
            wait = &tv;
        }
        int n = ::select(0, nullptr, &writable, &failed, wait);
        if (n == 0) throw NetworkTimeout();
        if (n == SOCKET_ERROR) fail_wsa(WSAGetLastError());
        int so_error = 0;
        int len = sizeof so_error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        if (FD_ISSET(s, &failed) || so_error != 0)
            fail_wsa(so_error != 0 ? so_error : WSAECONNREFUSED);
    }
    nonblocking = 0;
    ioctlsocket(s, FIONBIO, &nonblocking);
    set_nodelay(s);
    apply_timeout(s, timeout_s);
    return conn;
}

TcpConnection::TcpConnection(Handle handle) : handle_(handle) {}

TcpConnection::~TcpConnection() {
    if (handle_ != kInvalid) ::closesocket(sock_of(handle_));
}

size_t TcpConnection::receive(void* buffer, size_t capacity) {
    int want = static_cast<int>(std::min<size_t>(capacity, 1u << 30));
    int n = ::recv(sock_of(handle_), static_cast<char*>(buffer), want, 0);
    if (n == SOCKET_ERROR) {
        int err = WSAGetLastError();
        // A receive cancelled by shutdown() reads as the end of the connection.
        if (shut_.load() && (err == WSA_OPERATION_ABORTED || err == WSAEINTR ||
                             err == WSAESHUTDOWN || err == WSAECONNABORTED))
            return 0;
        fail_wsa(err);
    }
    return static_cast<size_t>(n);
}

size_t TcpConnection::ready_bytes() {
    u_long n = 0;
    if (::ioctlsocket(sock_of(handle_), FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(n);
}

void TcpConnection::send_all(std::string_view data) {
    while (!data.empty()) {
        int want = static_cast<int>(std::min<size_t>(data.size(), 1u << 30));
        int n = ::send(sock_of(handle_), data.data(), want, 0);
        if (n == SOCKET_ERROR) fail_wsa(WSAGetLastError());
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void TcpConnection::set_timeout(double timeout_s) {
    apply_timeout(sock_of(handle_), timeout_s);
}

void TcpConnection::shutdown() {
    if (shut_.exchange(true)) return;
    ::shutdown(sock_of(handle_), SD_BOTH);
    // A blocking recv is an overlapped operation underneath; cancelling it makes
    // the receiving thread return while the handle stays valid until the destructor.
    CancelIoEx(reinterpret_cast<HANDLE>(sock_of(handle_)), nullptr);
}

TcpListener::TcpListener(int port) : handle_(kInvalid) {
    ensure_winsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) fail_wsa(WSAGetLastError());
    handle_ = static_cast<TcpConnection::Handle>(s);
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, 16) != 0) {
        int err = WSAGetLastError();
        ::closesocket(s);
        handle_ = kInvalid;
        fail_wsa(err);
    }
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

TcpListener::~TcpListener() {
    if (handle_ != kInvalid) ::closesocket(sock_of(handle_));
}

std::shared_ptr<TcpConnection> TcpListener::accept(double timeout_s) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(timeout_s);
    SOCKET s = sock_of(handle_);
    while (!closed_.load()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() < 0) return nullptr;
        long slice = static_cast<long>(std::min<long long>(left.count(), 100));
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv{0, slice * 1000};
        int n = ::select(0, &readable, nullptr, nullptr, &tv);
        if (n == SOCKET_ERROR) fail_wsa(WSAGetLastError());
        if (n == 0) continue;
        SOCKET c = ::accept(s, nullptr, nullptr);
        if (c == INVALID_SOCKET) {
            int err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) continue;
            fail_wsa(err);
        }
        set_nodelay(c);
        return std::make_shared<TcpConnection>(static_cast<TcpConnection::Handle>(c));
    }
    return nullptr;
}

void TcpListener::close() {
    closed_.store(true);
}

}  // namespace camaralumo::platform
