#include "sim/camera/http_auth.h"

#include <glib.h>

#include <chrono>
#include <stdexcept>

#include "camera/text/ascii_text.h"

namespace camaralumo::sim {

namespace {

std::string base64_decode(const std::string& text) {
    gsize n = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &n);
    std::string out(reinterpret_cast<const char*>(bytes), n);
    g_free(bytes);
    return out;
}

}  // namespace

AuthScheme parse_auth_scheme(const std::string& text) {
    std::string t = ascii_lower(text);
    if (t == "none" || t.empty()) return AuthScheme::None;
    if (t == "basic") return AuthScheme::Basic;
    if (t == "digest") return AuthScheme::Digest;
    throw std::invalid_argument("unknown authentication scheme: " + text);
}

std::string md5_hex(const std::string& text) {
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(),
                                               static_cast<gssize>(text.size()));
    std::string out(hex);
    g_free(hex);
    return out;
}

std::map<std::string, std::string> parse_auth_params(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        size_t eq = text.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = ascii_lower(std::string(trim(text.substr(i, eq - i))));
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i++];
            }
            ++i;  // closing quote
        } else {
            size_t end = text.find(',', i);
            value = std::string(
                trim(text.substr(i, end == std::string::npos ? std::string::npos : end - i)));
            i = end == std::string::npos ? text.size() : end;
        }
        out[name] = value;
    }
    return out;
}

HttpAuthenticator::HttpAuthenticator(AuthScheme scheme, std::string username, std::string password)
    : scheme_(scheme), username_(std::move(username)), password_(std::move(password)) {}

std::string HttpAuthenticator::challenge() {
    if (scheme_ == AuthScheme::Basic) return std::string("Basic realm=\"") + kRealm + "\"";
    std::string nonce;
    {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        nonce = md5_hex(std::to_string(now) + ":" + std::to_string(++counter_));
        nonces_.insert(nonce);
    }
    return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
           nonce + "\", opaque=\"" + md5_hex(kRealm) + "\"";
}

bool HttpAuthenticator::admits(const std::string& authorization, const std::string& method,
                               const std::string& uri) {
    if (scheme_ == AuthScheme::None) return true;
    size_t space = authorization.find(' ');
    if (space == std::string::npos) return false;
    std::string kind = ascii_lower(authorization.substr(0, space));
    std::string rest = std::string(trim(authorization.substr(space + 1)));
    if (scheme_ == AuthScheme::Basic)
        return kind == "basic" && base64_decode(rest) == username_ + ":" + password_;
    if (kind != "digest") return false;

    auto p = parse_auth_params(rest);
    {
        std::lock_guard lock(mutex_);
        if (nonces_.count(p["nonce"]) == 0) return false;
    }
    if (p["username"] != username_ || p["realm"] != kRealm || p["uri"] != uri) return false;
    std::string ha1 = md5_hex(username_ + ":" + kRealm + ":" + password_);
    std::string ha2 = md5_hex(method + ":" + uri);
    std::string expected = p.count("qop") != 0
                               ? md5_hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" +
                                         p["cnonce"] + ":" + p["qop"] + ":" + ha2)
                               : md5_hex(ha1 + ":" + p["nonce"] + ":" + ha2);
    return ascii_lower(p["response"]) == expected;
}

}  // namespace camaralumo::sim
