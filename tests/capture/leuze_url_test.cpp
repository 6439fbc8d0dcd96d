// Addresses of the LCAM 408i: credentials only in the capture address.
#include "camera/capture/leuze_url.h"

#include <gtest/gtest.h>

#include "camera/capture/capture_source.h"

namespace camaralumo {
namespace {

TEST(LeuzeUrl, AddressesForRtspAndHttp) {
    struct Case {
        const char* name;
        std::string scheme, user, password, path;
        std::string with_credentials, display;
    };
    const Case cases[] = {
        {"no credentials", "rtsp", "", "", "", "rtsp://10.0.0.5:554/jpeg",
         "rtsp://10.0.0.5:554/jpeg"},
        {"user without password", "rtsp", "op", "", "/jpeg", "rtsp://op:@10.0.0.5:554/jpeg",
         "rtsp://10.0.0.5:554/jpeg"},
        {"password with slash and at sign", "rtsp", "admin", "a/b@c:d", "jpeg",
         "rtsp://admin:a%2Fb%40c%3Ad@10.0.0.5:554/jpeg", "rtsp://10.0.0.5:554/jpeg"},
        {"unicode user, unreserved kept", "rtsp", "Jos\xC3\xA9", "x-y.z_~", "//jpeg",
         "rtsp://Jos%C3%A9:x-y.z_~@10.0.0.5:554/jpeg", "rtsp://10.0.0.5:554/jpeg"},
        {"http uses the http settings", "http", "", "", "",
         "http://10.0.0.5:8080/camera/current.jpg", "http://10.0.0.5:8080/camera/current.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfig config;
        config.set("leuze_ip", std::string(" 10.0.0.5 "));
        config.set("leuze_username", c.user);
        config.set("leuze_password", c.password);
        config.set("leuze_rtsp_path", c.path);
        config.set("leuze_http_port", 8080LL);
        LeuzeUrl url = _leuze_url(config, c.scheme);
        EXPECT_EQ(url.with_credentials, c.with_credentials);
        EXPECT_EQ(url.display, c.display);
        if (!c.password.empty()) {
            EXPECT_EQ(url.display.find(c.password), std::string::npos);
        }
    }
}

TEST(LeuzeUrl, PathGetsExactlyOneLeadingSlash) {
    EXPECT_EQ(leuze_path("jpeg", "/x"), "/jpeg");
    EXPECT_EQ(leuze_path("/jpeg", "/x"), "/jpeg");
    EXPECT_EQ(leuze_path("//jpeg", "/x"), "/jpeg");
    EXPECT_EQ(leuze_path("", "/camera/current.jpg"), "/camera/current.jpg");
}

TEST(LeuzeUrl, MissingAddressFails) {
    RuntimeConfig config;
    config.set("leuze_ip", std::string("   "));
    try {
        _leuze_url(config, "rtsp");
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_STREQ(e.what(), "Falta la IP de la LCAM 408i");
    }
}

}  // namespace
}  // namespace camaralumo
