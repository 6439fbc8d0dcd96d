#pragma once
// Addresses of the LCAM 408i: the one handed to the video capture (with
// credentials) and the one shown to people (without).
#include <string>
#include <string_view>
#include <utility>

#include "camera/core/runtime_config.h"

namespace camaralumo {

struct LeuzeUrl {
    std::string with_credentials;  // only for the video capture, never shown
    std::string display;
};

// scheme "rtsp" uses leuze_rtsp_port/leuze_rtsp_path, any other the HTTP
// settings. Throws CaptureError "Falta la IP de la LCAM 408i".
LeuzeUrl _leuze_url(const RuntimeConfig& config, const std::string& scheme);

// Every byte but ASCII letters, digits and "-._~" as %XX (UTF-8 in, upper-case hex).
std::string percent_encode(std::string_view text);

// The path with exactly one leading "/"; `fallback` when empty.
std::string leuze_path(const std::string& configured, const std::string& fallback);

}  // namespace camaralumo
