#pragma once
// A session with the simulated control process: one JSON request, one JSON answer.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/cnc/line_socket.h"

namespace camaralumo::sim {

// The control's socket: `given` when not empty, else $CNCSIM_SOCKET, else
// default_socket_path().
std::string control_socket_path(const std::string& given = {});

class ControlClient {
  public:
    // Connects at once; throws SocketError when no control process listens.
    explicit ControlClient(const std::string& socket_path);
    // Throws SocketError when the control process has gone away.
    nlohmann::json call(const nlohmann::json& request);

  private:
    std::mutex mutex_;
    LineSocket socket_;
};

}  // namespace camaralumo::sim
