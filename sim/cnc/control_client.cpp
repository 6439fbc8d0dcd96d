#include "sim/cnc/control_client.h"

#include <cstdlib>

namespace camaralumo::sim {

std::string control_socket_path(const std::string& given) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("CNCSIM_SOCKET"); env != nullptr && *env != '\0') return env;
    return default_socket_path();
}

ControlClient::ControlClient(const std::string& socket_path)
    : socket_(LineSocket::connect_to(socket_path)) {}

nlohmann::json ControlClient::call(const nlohmann::json& request) {
    std::lock_guard lock(mutex_);
    socket_.write_line(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const auto line = socket_.read_line();
    if (!line) throw SocketError("CncServer cerro la conexion");
    return nlohmann::json::parse(*line);
}

}  // namespace camaralumo::sim
