#pragma once
// Return codes of the CNC API library and their names.
#include <array>
#include <optional>
#include <string_view>

namespace camaralumo::cncapi {

enum CNC_RC : int {
    CNC_RC_OK = 0,
    CNC_RC_BUF_EMPTY = 1,
    CNC_RC_TRACE = 2,
    CNC_RC_USER_INFO = 3,
    CNC_RC_SHUTDOWN = 4,
    CNC_RC_EXISTING = 5,
    CNC_RC_ALREADY_RUNS = 6,
    CNC_RC_ALREADY_CONNECTED = 7,
    CNC_RC_ERR = 8,
    CNC_RC_ERR_PAR = 9,
    CNC_RC_ERR_STATE = 10,
    CNC_RC_ERR_CONFIG = 11,
    CNC_RC_ERR_INT = 12,
    CNC_RC_ERR_CE = 13,
    CNC_RC_ERR_EXE = 14,
    CNC_RC_ERR_CPU = 15,
    CNC_RC_ERR_MOT = 16,
    CNC_RC_ERR_SYS = 17,
    CNC_RC_ERR_TIMEOUT = 18,
    CNC_RC_EXE_CE = 19,
    CNC_RC_ERR_FILEOPEN = 20,
    CNC_RC_ERR_COLLISION = 21,
    CNC_RC_ERR_SERVER_NOT_RUNNING = 22,
    CNC_RC_ERR_VERSION_MISMATCH = 23,
    CNC_RC_ERR_NOT_CONNECTED = 24,
    CNC_RC_ERR_BUF_FULL = 25,
};

// The names of the return codes, indexed by code.
inline constexpr std::array<std::string_view, 26> CNC_RC_Lista = {
    "CNC_RC_OK",
    "CNC_RC_BUF_EMPTY",
    "CNC_RC_TRACE",
    "CNC_RC_USER_INFO",
    "CNC_RC_SHUTDOWN",
    "CNC_RC_EXISTING",
    "CNC_RC_ALREADY_RUNS",
    "CNC_RC_ALREADY_CONNECTED",
    "CNC_RC_ERR",
    "CNC_RC_ERR_PAR",
    "CNC_RC_ERR_STATE",
    "CNC_RC_ERR_CONFIG",
    "CNC_RC_ERR_INT",
    "CNC_RC_ERR_CE",
    "CNC_RC_ERR_EXE",
    "CNC_RC_ERR_CPU",
    "CNC_RC_ERR_MOT",
    "CNC_RC_ERR_SYS",
    "CNC_RC_ERR_TIMEOUT",
    "CNC_RC_EXE_CE",
    "CNC_RC_ERR_FILEOPEN",
    "CNC_RC_ERR_COLLISION",
    "CNC_RC_ERR_SERVER_NOT_RUNNING",
    "CNC_RC_ERR_VERSION_MISMATCH",
    "CNC_RC_ERR_NOT_CONNECTED",
    "CNC_RC_ERR_BUF_FULL",
};

// The name of a return code; nullopt for a code the list does not name.
inline std::optional<std::string_view> cnc_rc_name(int rc) {
    if (rc < 0 || rc >= static_cast<int>(CNC_RC_Lista.size())) return std::nullopt;
    return CNC_RC_Lista[static_cast<size_t>(rc)];
}

}  // namespace camaralumo::cncapi
