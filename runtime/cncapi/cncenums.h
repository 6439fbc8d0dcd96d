#pragma once
// Return codes of the CNC API library and their names.
#include <array>
#include <optional>
#include <string_view>

namespace camaralumo::cncapi {

// Return codes as the library returns them: the values of enum CNC_RC in the
// control SDK's cnc_basic_types.h (success and notices 0 to 7, errors from -1
// down). The SDK's generated Python binding numbers the errors 8 to 25 instead
// (it drops the explicit values); no library returns those.
enum CNC_RC : int {
    CNC_RC_OK = 0,
    CNC_RC_BUF_EMPTY = 1,
    CNC_RC_TRACE = 2,
    CNC_RC_USER_INFO = 3,
    CNC_RC_SHUTDOWN = 4,
    CNC_RC_EXISTING = 5,
    CNC_RC_ALREADY_RUNS = 6,
    CNC_RC_ALREADY_CONNECTED = 7,
    CNC_RC_ERR = -1,
    CNC_RC_ERR_PAR = -2,
    CNC_RC_ERR_STATE = -3,
    CNC_RC_ERR_CONFIG = -4,
    CNC_RC_ERR_INT = -5,
    CNC_RC_ERR_CE = -6,
    CNC_RC_ERR_EXE = -7,
    CNC_RC_ERR_CPU = -8,
    CNC_RC_ERR_MOT = -9,
    CNC_RC_ERR_SYS = -10,
    CNC_RC_ERR_TIMEOUT = -11,
    CNC_RC_EXE_CE = -12,
    CNC_RC_ERR_FILEOPEN = -13,
    CNC_RC_ERR_COLLISION = -14,
    CNC_RC_ERR_SERVER_NOT_RUNNING = -15,
    CNC_RC_ERR_VERSION_MISMATCH = -16,
    CNC_RC_ERR_NOT_CONNECTED = -17,
    CNC_RC_ERR_BUF_FULL = -18,
    CNC_RC_ERR_2ND_QUEUE_ABORTED = -19,
};

// The names of the codes 0 to 25 in the order of the generated binding
// (CNC_RC_ERR is 8 there); the names the runtime logs for those codes.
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

// The name of a return code: codes 0 to 25 by CNC_RC_Lista, the library's
// error codes -1 to -19 by their names in the SDK header; nullopt otherwise.
inline std::optional<std::string_view> cnc_rc_name(int rc) {
    if (rc >= 0 && rc < static_cast<int>(CNC_RC_Lista.size()))
        return CNC_RC_Lista[static_cast<size_t>(rc)];
    if (rc >= CNC_RC_ERR_2ND_QUEUE_ABORTED && rc <= CNC_RC_ERR) {
        // CNC_RC_Lista names the errors from index 8 on in the SDK's order, -1 first.
        if (rc >= CNC_RC_ERR_BUF_FULL) return CNC_RC_Lista[static_cast<size_t>(7 - rc)];
        return "CNC_RC_ERR_2ND_QUEUE_ABORTED";
    }
    return std::nullopt;
}

}  // namespace camaralumo::cncapi
