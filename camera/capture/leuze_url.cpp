#include "camera/capture/leuze_url.h"

#include "camera/capture/capture_source.h"
#include "camera/capture/config_values.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string leuze_path(const std::string& configured, const std::string& fallback) {
    std::string path = configured.empty() ? fallback : configured;
    size_t first = path.find_first_not_of('/');
    return "/" + (first == std::string::npos ? std::string() : path.substr(first));
}

LeuzeUrl _leuze_url(const RuntimeConfig& config, const std::string& scheme) {
    std::string user = cfg::text(config, "leuze_username");
    std::string password = cfg::text(config, "leuze_password");
    std::string credentials;
    if (!user.empty() || !password.empty())
        credentials = percent_encode(user) + ":" + percent_encode(password) + "@";
    std::string ip(trim(cfg::text(config, "leuze_ip")));
    if (ip.empty()) throw CaptureError("Falta la IP de la LCAM 408i");
    long long port;
    std::string path;
    if (scheme == "rtsp") {
        port = cfg::whole(config, "leuze_rtsp_port", 554);
        path = leuze_path(cfg::text(config, "leuze_rtsp_path"), "/jpeg");
    } else {
        port = cfg::whole(config, "leuze_http_port", 80);
        path = leuze_path(cfg::text(config, "leuze_http_path"), "/camera/current.jpg");
    }
    std::string tail = ip + ":" + std::to_string(port) + path;
    return {scheme + "://" + credentials + tail, scheme + "://" + tail};
}

}  // namespace camaralumo
