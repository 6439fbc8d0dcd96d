#pragma once
// Size limits of the CNC API library (enum CNC_CONSTANTS of the control SDK's
// cnc_basic_types.h).

namespace camaralumo::cncapi {

inline constexpr int CNC_MAX_PATH = 260;
inline constexpr int CNC_MAX_NAME_LENGTH = 32;
inline constexpr int CNC_MAX_INTERPRETER_LINE = 1055;
// The size of the variable array. The SDK documents the user variables of
// CncGetVariable and CncSetVariable as 1 to 5399 (tool tables follow at 5400).
inline constexpr int CNC_MAX_VARS = 6000;

}  // namespace camaralumo::cncapi
