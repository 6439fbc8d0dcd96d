// open_capture: candidate order, fall-back text, wrapping, and the probe.
#include "camera/capture/open_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera/capture/latest_frame_capture.h"
#include "camera/core/ini_configuracion.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/fake_source.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

using testing::FakeSource;
using testing::FakeState;
using testing::LogCapture;
using testing::seconds_since;
using testing::solid_frame;
using Clock = testing::TestClock;

TEST(CaptureCandidates, RequestAndFallBacksGiveTheNamesToTry) {
    struct Case {
        const char* name;
        std::optional<ConfigValue> backend;
        std::optional<ConfigValue> fallbacks;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> automatic = {"ic4", "leuze_tcp", "leuze_http", "leuze_rtsp",
                                                "dshow"};
    const Case cases[] = {
        {"auto ignores the fall-backs and never tries gst", std::string("auto"),
         TextList{"dshow", "gst"}, automatic},
        {"absent request is auto", std::nullopt, std::nullopt, automatic},
        {"empty request is auto", std::string("  "), TextList{"gst"}, automatic},
        {"blanks and case folded, repeats and auto dropped",
         std::string(" GST "),
         std::string("dshow, gst , auto,dshow"),
         {"gst", "dshow"}},
        {"list value",
         std::string("leuze_tcp"),
         TextList{"LEUZE_HTTP", "", "leuze_tcp"},
         {"leuze_tcp", "leuze_http"}},
        {"unknown names are still tried (and fail there)",
         std::string("webcam"),
         std::nullopt,
         {"webcam"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfig config;
        if (c.backend) config.set("backend", *c.backend);
        if (c.fallbacks) config.set("fallback_backends", *c.fallbacks);
        EXPECT_EQ(capture_candidates(config), c.expected);
    }
}

// Records which backends were asked for; each name fails or gives a fake.
struct ScriptedOpener {
    std::map<std::string, std::shared_ptr<FakeState>> working;
    std::vector<std::string> asked;

    BackendOpener opener() {
        return [this](const std::string& name,
                      const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            asked.push_back(name);
            auto it = working.find(name);
            if (it == working.end()) throw CaptureError("sin camara " + name);
            return std::make_unique<FakeSource>(it->second, name);
        };
    }
};

TEST(OpenCapture, JoinsEveryFailureWhenNoBackendDeliversAFrame) {
    ScriptedOpener script;
    auto silent = std::make_shared<FakeState>();  // opens but never gives a frame
    silent->info.set("backend", std::string("dshow"));
    script.working["dshow"] = silent;
    RuntimeConfig config;
    config.set("backend", std::string("gst"));
    config.set("fallback_backends", TextList{"dshow", "leuze_http"});
    config.set("camera_probe_timeout_s", 0.0);
    LogCapture log;
    try {
        open_capture(config, script.opener());
        FAIL() << "open_capture succeeded without frames";
    } catch (const CaptureError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "No se pudo abrir ninguna fuente de video. gst: sin camara gst | dshow: la fuente "
            "se abrio, pero no entrego ningun fotograma valido (backend=dshow) | leuze_http: "
            "sin camara leuze_http");
    }
    EXPECT_EQ(script.asked, (std::vector<std::string>{"gst", "dshow", "leuze_http"}));
    EXPECT_EQ(silent->releases, 1) << "a backend that failed its probe is released";
    EXPECT_NE(log.text().find("No se pudo abrir backend gst: sin camara gst"), std::string::npos);
}

// In auto, the network camera at the address the defaults give may be anyone:
// its back-ends get no credentials there. An address set in the INI, or a
// network back-end asked for by name, gets them.
TEST(OpenCapture, AutoSendsCredentialsOnlyToAConfiguredCameraAddress) {
    const std::string factory_ip = default_runtime_config("/x/c.ini").text("leuze_ip");
    ASSERT_FALSE(factory_ip.empty());
    struct Case {
        const char* name;
        std::string backend;
        std::string ip;
        bool credentials;
    };
    const Case cases[] = {
        {"auto at the default address", "auto", factory_ip, false},
        {"auto at the default address with blanks", " AUTO ", " " + factory_ip + " ", false},
        {"auto at an address set in the INI", "auto", "10.1.2.3", true},
        {"a network back-end asked for by name", "leuze_http", factory_ip, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfig config;
        config.set("backend", c.backend);
        config.set("fallback_backends", TextList{"leuze_rtsp"});
        config.set("leuze_ip", c.ip);
        config.set("leuze_username", std::string("operador"));
        config.set("leuze_password", std::string("s3creta"));
        std::map<std::string, std::pair<std::string, std::string>> given;
        BackendOpener opener = [&](const std::string& name,
                                   const RuntimeConfig& seen) -> std::unique_ptr<CaptureSource> {
            given[name] = {seen.text("leuze_username"), seen.text("leuze_password")};
            EXPECT_EQ(seen.text("leuze_ip"), c.ip);
            throw CaptureError("sin camara " + name);
        };
        EXPECT_THROW(open_capture(config, opener), CaptureError);
        ASSERT_FALSE(given.empty());
        for (const auto& [name, login] : given) {
            SCOPED_TRACE(name);
            using Login = std::pair<std::string, std::string>;
            const bool expected = c.credentials || name.rfind("leuze_", 0) != 0;
            EXPECT_EQ(login, expected ? Login("operador", "s3creta") : Login("", ""));
        }
    }
}

TEST(OpenCapture, LogsTheEarlierFailuresWhenAFallBackOpens) {
    ScriptedOpener script;
    auto good = std::make_shared<FakeState>();
    good->push(solid_frame(8, 6));
    script.working["dshow"] = good;
    RuntimeConfig config;
    config.set("backend", std::string("gst"));
    config.set("fallback_backends", TextList{"dshow"});
    LogCapture log;
    auto source = open_capture(config, script.opener());
    EXPECT_EQ(source->backend_name(), "dshow");
    EXPECT_NE(log.text().find("Camara abierta con dshow tras fallar: gst: sin camara gst"),
              std::string::npos)
        << log.text();
    ASSERT_TRUE(source->read().ok) << "the frame of the probe reaches the consumer";
    source->release();
}

TEST(OpenCapture, WrapsLeuzeSourcesInTheFramePumpUnlessDropStaleFramesIsOff) {
    struct Case {
        const char* backend;
        std::optional<ConfigValue> drop_stale;
        bool pump;
    };
    const Case cases[] = {
        {"leuze_tcp", std::nullopt, true},
        {"leuze_tcp", true, true},
        {"leuze_http", std::string("Off"), false},
        {"leuze_rtsp", std::string(" FALSE "), false},
        {"leuze_tcp", false, false},
        {"leuze_tcp", std::string("yes"), true},
        {"dshow", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backend) +
                     (c.drop_stale ? " " + to_display_text(*c.drop_stale) : " absent"));
        ScriptedOpener script;
        auto state = std::make_shared<FakeState>();
        state->push(solid_frame(8, 6));
        script.working[c.backend] = state;
        RuntimeConfig config;
        config.set("backend", std::string(c.backend));
        if (c.drop_stale) config.set("drop_stale_frames", *c.drop_stale);
        auto source = open_capture(config, script.opener());
        bool is_pump = dynamic_cast<LatestFrameCapture*>(source.get()) != nullptr;
        EXPECT_EQ(is_pump, c.pump);
        EXPECT_EQ(dynamic_cast<PrimedCapture*>(source.get()) != nullptr, !c.pump);
        if (is_pump) {
            EXPECT_EQ(source->info().text("buffer_mode"), "solo ultimo fotograma");
        }
        FrameRead first = source->read();
        EXPECT_TRUE(first.ok);
        source->release();
        EXPECT_EQ(state->releases, 1) << "releasing the outermost wrapper releases the backend";
    }
}

TEST(ProbeCapture, WaitsForALateFirstFrameAndHandsItOver) {
    auto state = std::make_shared<FakeState>();
    std::unique_ptr<CaptureSource> source = std::make_unique<FakeSource>(state, "gst");
    std::thread late([state] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state->push(solid_frame(5, 4, 77));
    });
    auto primed = _probe_capture(source, 2.0);
    late.join();
    EXPECT_EQ(source, nullptr) << "the source now belongs to the wrapper";
    EXPECT_GT(state->reads, 3) << "the probe polls while nothing arrives";
    FrameRead first = primed->read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.at<cv::Vec3b>(0, 0)[0], 77);
    EXPECT_FALSE(primed->read().ok) << "nothing more came from the device";
}

TEST(ProbeCapture, ZeroTimeOutStillReadsForATenthOfASecond) {
    auto state = std::make_shared<FakeState>();
    std::unique_ptr<CaptureSource> source = std::make_unique<FakeSource>(state, "gst");
    auto start = Clock::now();
    EXPECT_THROW(_probe_capture(source, 0.0), CaptureError);
    double took = seconds_since(start);
    EXPECT_GE(took, 0.1);
    EXPECT_LT(took, 0.5);
    EXPECT_GE(state->reads, 3);
    ASSERT_NE(source, nullptr) << "a failed probe leaves the source with the caller";
    EXPECT_EQ(state->releases, 0) << "the probe does not release";
}

TEST(ProbeCapture, ErrorCarriesTheDiagnosticOfTheSource) {
    struct Case {
        const char* name;
        CaptureInfo info;
        std::optional<std::string> own_error;
        std::string expected;
    };
    CaptureInfo full;
    full.set("backend", std::string("leuze_tcp"));
    full.set("source", std::string("tcp://10.0.0.5:5001"));
    full.set("empty", std::string(""));
    full.set("none", std::monostate{});
    full.set("fps", 30.0);
    full.set("last_error", std::string("La LCAM 408i cerro el socket TCP"));
    full.set("frames_received", 0LL);
    CaptureInfo no_error = full;
    no_error.set("last_error", std::string(""));
    const std::string prefix = "la fuente se abrio, pero no entrego ningun fotograma valido";
    const Case cases[] = {
        {"map error", full, std::nullopt,
         prefix + " (backend=leuze_tcp, source=tcp://10.0.0.5:5001, fps=30.0, frames_received=0, "
                  "error=La LCAM 408i cerro el socket TCP)"},
        {"source error when the map has none", no_error, std::string("tiempo de espera agotado"),
         prefix + " (backend=leuze_tcp, source=tcp://10.0.0.5:5001, fps=30.0, frames_received=0, "
                  "error=tiempo de espera agotado)"},
        {"error alone", CaptureInfo{}, std::string("sin red"), prefix + " (sin red)"},
        {"nothing at all", CaptureInfo{}, std::nullopt, prefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<FakeState>();
        state->info = c.info;
        state->last_error = c.own_error;
        std::unique_ptr<CaptureSource> source = std::make_unique<FakeSource>(state);
        try {
            _probe_capture(source, 0.0);
            FAIL() << "the probe passed without a frame";
        } catch (const CaptureError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(ProbeCapture, EmptyFramesDoNotCount) {
    auto state = std::make_shared<FakeState>();
    state->push(cv::Mat());
    state->push(cv::Mat(0, 5, CV_8UC3));
    std::unique_ptr<CaptureSource> source = std::make_unique<FakeSource>(state);
    EXPECT_THROW(_probe_capture(source, 0.1), CaptureError);
}

TEST(ProbeCapture, AnAlreadyPrimedSourceIsPrimedAgainWithTheSameFrame) {
    auto state = std::make_shared<FakeState>();
    state->push(solid_frame(3, 3, 20));
    std::unique_ptr<CaptureSource> inner = std::make_unique<PrimedCapture>(
        std::make_unique<FakeSource>(state, "dshow"), solid_frame(3, 3, 99));
    auto primed = _probe_capture(inner, 1.0);
    FrameRead first = primed->read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.at<cv::Vec3b>(0, 0)[0], 99);
    FrameRead second = primed->read();
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.frame.at<cv::Vec3b>(0, 0)[0], 20) << "the primed frame came only once";
}

TEST(OpenBackend, UnknownNameIsRefused) {
    try {
        _open_backend("webcam", RuntimeConfig{});
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_STREQ(e.what(), "Backend no soportado: 'webcam'");
    }
}

TEST(OpenBackend, Ic4FailsAsWithoutTheSdk) {
    try {
        _open_backend("ic4", RuntimeConfig{});
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("imagingcontrol4 no esta disponible: ", 0), 0u);
    }
}

}  // namespace
}  // namespace camaralumo
