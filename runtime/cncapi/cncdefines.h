#pragma once
// Size limits of the CNC API library.

namespace camaralumo::cncapi {

inline constexpr int CNC_MAX_PATH = 260;
inline constexpr int CNC_MAX_NAME_LENGTH = 32;
inline constexpr int CNC_MAX_INTERPRETER_LINE = 1055;
// User variables are numbered 0 .. CNC_MAX_VARS - 1.
inline constexpr int CNC_MAX_VARS = 6000;

}  // namespace camaralumo::cncapi
