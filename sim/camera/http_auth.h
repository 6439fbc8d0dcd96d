#pragma once
// Basic and Digest (RFC 7616, MD5, qop=auth) checks of the simulated camera's
// HTTP server.
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace camaralumo::sim {

enum class AuthScheme { None, Basic, Digest };

// "none", "basic", "digest"; throws std::invalid_argument for anything else.
AuthScheme parse_auth_scheme(const std::string& text);

std::string md5_hex(const std::string& text);

// Parameters of a Digest header: name=value or name="value", comma separated.
std::map<std::string, std::string> parse_auth_params(const std::string& text);

class HttpAuthenticator {
  public:
    HttpAuthenticator(AuthScheme scheme, std::string username, std::string password);

    // True when the Authorization header value admits a request for `method` and `uri`.
    bool admits(const std::string& authorization, const std::string& method,
                const std::string& uri);
    // The WWW-Authenticate header value of a challenge (a fresh nonce for Digest).
    std::string challenge();
    AuthScheme scheme() const { return scheme_; }

    static constexpr const char* kRealm = "LCAM 408i";

  private:
    AuthScheme scheme_;
    std::string username_;
    std::string password_;
    std::mutex mutex_;
    std::set<std::string> nonces_;
    unsigned long long counter_ = 0;
};

}  // namespace camaralumo::sim
