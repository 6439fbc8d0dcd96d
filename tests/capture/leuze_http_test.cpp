// The LCAM 408i still-image source against the simulated camera's HTTP server.
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "camera/capture/leuze_http_capture.h"
#include "camera/capture/open_capture.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

using testing::leuze_config;
using testing::LogCapture;
using testing::seconds_since;
using testing::small_sim_options;
using testing::TestClock;

const std::string kPassword = "s3cr/t@Clave";

sim::SimOptions with_auth(sim::AuthScheme scheme) {
    sim::SimOptions options = small_sim_options();
    options.auth = scheme;
    options.username = "operador";
    options.password = kPassword;
    return options;
}

RuntimeConfig credentials(RuntimeConfig config, const std::string& password) {
    config.set("leuze_username", std::string("operador"));
    config.set("leuze_password", password);
    return config;
}

TEST(LeuzeHttpCapture, AnswersDigestAndAllowedBasicChallenges) {
    // Empty credentials are credentials too: a camera may challenge for them.
    const std::pair<std::string, std::string> logins[] = {{"operador", kPassword}, {"", ""}};
    for (sim::AuthScheme scheme : {sim::AuthScheme::Basic, sim::AuthScheme::Digest}) {
        for (const auto& [user, password] : logins) {
            const char* name = scheme == sim::AuthScheme::Basic ? "Basic" : "Digest";
            SCOPED_TRACE(std::string(name) + " for '" + user + "'");
            sim::SimOptions options = with_auth(scheme);
            options.username = user;
            options.password = password;
            sim::SimCamera camera(options);
            RuntimeConfig config = leuze_config(camera);
            config.set("leuze_username", user);
            config.set("leuze_password", password);
            config.set("leuze_http_basic_auth", true);
            LeuzeHTTPStillCapture source(config);
            FrameRead got = source.read();
            ASSERT_TRUE(got.ok) << source.last_error().value_or("");
            EXPECT_EQ(got.frame.cols, 320);
            EXPECT_EQ(source.last_error(), "");
            EXPECT_EQ(camera.http_refused(), 1u) << "the first request goes without credentials";
            EXPECT_EQ(camera.last_http_header("authorization").rfind(name, 0), 0u);
            EXPECT_EQ(camera.last_http_header("user-agent"), "CamaraLumo/1.0");
            EXPECT_EQ(camera.last_http_header("cache-control"), "no-cache");
            EXPECT_EQ(camera.last_http_header("pragma"), "no-cache");
            EXPECT_EQ(source.get(cv::CAP_PROP_FRAME_HEIGHT), 240);
        }
    }
}

// Basic sends the password in clear to whoever answers at the camera's
// address: it is answered only when the INI allows it.
TEST(LeuzeHttpCapture, BasicIsAnsweredOnlyWhenTheIniAllowsIt) {
    struct Case {
        const char* name;
        sim::AuthScheme scheme;
        std::optional<ConfigValue> allow_basic;
        bool ok;
        const char* authorization;  // scheme of the admitted request's credentials
    };
    const Case cases[] = {
        {"Basic camera, option absent", sim::AuthScheme::Basic, std::nullopt, false, ""},
        {"Basic camera, option false", sim::AuthScheme::Basic, false, false, ""},
        {"Basic camera, option as text", sim::AuthScheme::Basic, std::string("Yes"), true, "Basic"},
        {"Digest camera, Basic allowed", sim::AuthScheme::Digest, true, true, "Digest"},
        {"Digest camera, option absent", sim::AuthScheme::Digest, std::nullopt, true, "Digest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimCamera camera(with_auth(c.scheme));
        RuntimeConfig config = credentials(leuze_config(camera), kPassword);
        if (c.allow_basic) config.set("leuze_http_basic_auth", *c.allow_basic);
        LeuzeHTTPStillCapture source(config);
        EXPECT_EQ(source.read().ok, c.ok) << source.last_error().value_or("");
        if (c.ok) {
            EXPECT_EQ(camera.last_http_header("authorization").rfind(c.authorization, 0), 0u);
        } else {
            EXPECT_EQ(camera.http_basic_credentials(), 0u) << "the password never went in clear";
            EXPECT_EQ(source.last_error(),
                      "La LCAM 408i respondio HTTP 401 a " + source.url() +
                          ": la camara pide autenticacion Basic, que envia la contrasena sin "
                          "cifrar; solo se usa con http_basic_auth = true en [Leuze_LCAM]");
        }
    }
}

// A camera that sends its answer a byte now and then never trips the
// time-out between bytes; the whole request still ends.
TEST(LeuzeHttpCapture, ASlowAnswerEndsAtTheTransferTimeOut) {
    sim::SimCamera camera(small_sim_options());
    sim::SimFaults drip;
    drip.http_not_jpeg = true;  // 21 bytes: a few seconds at this pace
    drip.http_drip_bytes_per_s = 5;
    camera.set_faults(drip);
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_socket_timeout_s", 0.5);
    LeuzeHTTPStillCapture source(config);
    EXPECT_FALSE(source.read().ok);
    const std::string error = source.last_error().value_or("");
    EXPECT_EQ(error.rfind("Fallo la peticion HTTP a " + source.url() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("timed out after"), std::string::npos) << error;
}

TEST(LeuzeHttpCapture, RefusedCredentialsAreReportedWithoutThePassword) {
    sim::SimCamera camera(with_auth(sim::AuthScheme::Digest));
    const std::string wrong = "mal/@Clave";
    LogCapture log;
    RuntimeConfig config = credentials(leuze_config(camera), wrong);
    config.set("backend", std::string("leuze_http"));
    config.set("camera_probe_timeout_s", 0.2);
    std::string failure;
    try {
        open_capture(config);
    } catch (const CaptureError& e) {
        failure = e.what();
    }
    std::string expected =
        "La LCAM 408i respondio HTTP 401 a http://127.0.0.1:" + std::to_string(camera.http_port()) +
        "/camera/current.jpg";
    EXPECT_NE(failure.find("error=" + expected), std::string::npos) << failure;

    LeuzeHTTPStillCapture source(config);
    EXPECT_FALSE(source.read().ok);
    EXPECT_EQ(source.last_error(), expected);
    std::string everything = failure + log.text() + source.url();
    for (const auto& [key, value] : source.info()) everything += key + info_value_text(value);
    for (const std::string& secret : {wrong, kPassword, std::string("mal%2F")})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST(LeuzeHttpCapture, PollingPeriodIsKeptAndBoundedBelow) {
    sim::SimCamera camera(small_sim_options());
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_http_poll_s", 0.01);
    {
        LeuzeHTTPStillCapture fast(config);
        EXPECT_EQ(fast.get(cv::CAP_PROP_FPS), 20.0) << "0.01 s is used as 0.05 s";
    }
    config.set("leuze_http_poll_s", 0.25);
    LeuzeHTTPStillCapture source(config);
    EXPECT_EQ(source.get(cv::CAP_PROP_FPS), 4.0);
    EXPECT_EQ(source.info().text("fps"), "4.0");
    auto begin = TestClock::now();
    ASSERT_TRUE(source.read().ok);
    ASSERT_TRUE(source.read().ok);
    EXPECT_GE(seconds_since(begin), 0.24) << "the second request waited for its period";
    EXPECT_EQ(camera.http_requests(), 2u);
    CaptureInfo info = source.info();
    std::vector<std::string> keys;
    for (const auto& [key, value] : info) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"backend", "source", "protocol", "resolution", "fps",
                                              "frames_received", "last_error"}));
    EXPECT_EQ(info.text("protocol"), "LCAM HTTP current.jpg");
    EXPECT_EQ(info.text("frames_received"), "2");
}

TEST(LeuzeHttpCapture, BadAnswersGiveNoFrameAndAClearError) {
    struct Case {
        const char* name;
        sim::SimFaults faults;
        std::string path;
        std::string error_start;
    };
    sim::SimFaults not_jpeg;
    not_jpeg.http_not_jpeg = true;
    sim::SimFaults oversize;
    oversize.http_oversize = 1048577;  // the limit is at least 1 MiB
    sim::SimFaults huge_claim;         // a small JPEG claiming 36 million pixels
    huge_claim.http_huge_claim = true;
    huge_claim.claimed_side = 6000;
    sim::SimFaults progressive;  // slow to decode when large
    progressive.http_progressive = true;
    const Case cases[] = {
        {"not an image", not_jpeg, "", "La respuesta HTTP no contiene una imagen JPEG valida"},
        {"too large", oversize, "", "La imagen HTTP supera el limite configurado"},
        {"too many pixels", huge_claim, "",
         "Imagen JPEG de 6000x6000 pixeles descartada: supera el limite de 1555200 pixeles"},
        {"progressive", progressive, "",
         "Imagen JPEG descartada: codificacion progresiva no admitida (solo JPEG secuencial "
         "basico o extendido)"},
        {"wrong path",
         {},
         "camera/other.jpg",
         "La LCAM 408i respondio HTTP 404 a http://127.0.0.1:"},
    };
    sim::SimCamera camera(small_sim_options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_faults(c.faults);
        RuntimeConfig config = leuze_config(camera);
        config.set("leuze_max_frame_bytes", 1000LL);
        config.set("leuze_http_path", c.path);
        LeuzeHTTPStillCapture source(config);
        EXPECT_FALSE(source.read().ok);
        EXPECT_EQ(source.last_error().value_or("").rfind(c.error_start, 0), 0u)
            << source.last_error().value_or("");
        EXPECT_TRUE(source.isOpened()) << "the next read tries again";
    }
    camera.set_faults({});
    LeuzeHTTPStillCapture source(leuze_config(camera));
    EXPECT_TRUE(source.read().ok);
}

TEST(LeuzeHttpCapture, UnreachableCameraAndMissingAddress) {
    int closed_port = testing::closed_loopback_port();
    RuntimeConfig config;
    config.set("leuze_ip", std::string("127.0.0.1"));
    config.set("leuze_http_port", static_cast<long long>(closed_port));
    config.set("leuze_http_path", std::string("//still.jpg"));
    LeuzeHTTPStillCapture source(config);
    EXPECT_EQ(source.url(), "http://127.0.0.1:" + std::to_string(closed_port) + "/still.jpg");
    EXPECT_FALSE(source.read().ok);
    EXPECT_EQ(
        source.last_error().value_or("").rfind("Fallo la peticion HTTP a http://127.0.0.1:", 0), 0u)
        << source.last_error().value_or("");

    config.set("leuze_ip", std::string(""));
    EXPECT_THROW(LeuzeHTTPStillCapture missing(config), CaptureError);
}

TEST(LeuzeHttpCapture, ReleaseEndsTheWaitForTheNextRequest) {
    sim::SimCamera camera(small_sim_options());
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_http_poll_s", 10.0);
    LeuzeHTTPStillCapture source(config);
    ASSERT_TRUE(source.read().ok);
    FrameRead second{true, {}};
    std::thread reader([&] { second = source.read(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto begin = TestClock::now();
    source.release();
    reader.join();
    EXPECT_LT(seconds_since(begin), 0.2);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(camera.http_requests(), 1u);
}

}  // namespace
}  // namespace camaralumo
