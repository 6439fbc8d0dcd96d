// OpenCVCapture, the DirectShow opener's format profiles (on a scripted video
// device) and the GStreamer backend on a real videotestsrc pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <opencv2/videoio.hpp>
#include <vector>

#include "camera/capture/directshow_opener.h"
#include "camera/capture/open_capture.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

using testing::LogCapture;

const double kNaN = std::nan("");

// What a scripted device saw, shared by every device the factory made.
struct DeviceLog {
    std::vector<std::string> events;  // "open 0 200", "set 3 800", "release"
    int open_devices = 0;
    int most_open_devices = 0;
};

// A device that opens, accepts every set, and delivers frames only while its
// width is in `working_widths` (or always, when empty and `always` is set).
class ScriptedDevice : public VideoDevice {
  public:
    ScriptedDevice(DeviceLog& log, std::vector<int> working_widths, bool opens = true)
        : log_(log), working_widths_(std::move(working_widths)), opens_(opens) {}
    bool open(int index, int api) override {
        log_.events.push_back("open " + std::to_string(index) + " " + std::to_string(api));
        opened_ = opens_;
        if (opened_) log_.most_open_devices = std::max(log_.most_open_devices, ++log_.open_devices);
        return opened_;
    }
    bool open(const std::string& source, int api) override {
        log_.events.push_back("open " + source + " " + std::to_string(api));
        opened_ = opens_;
        if (opened_) ++log_.open_devices;
        return opened_;
    }
    bool open(const std::string& source, int api, const std::vector<int>& params) override {
        std::string text = "open " + source + " " + std::to_string(api);
        for (int p : params) text += " " + std::to_string(p);
        log_.events.push_back(text);
        opened_ = opens_;
        if (opened_) ++log_.open_devices;
        return opened_;
    }
    bool isOpened() const override { return opened_; }
    bool read(cv::Mat& frame) override {
        for (int w : working_widths_) {
            if (w == static_cast<int>(properties_[cv::CAP_PROP_FRAME_WIDTH])) {
                frame = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
                return true;
            }
        }
        return false;
    }
    double get(int property) const override {
        auto it = properties_.find(property);
        return it == properties_.end() ? 0.0 : it->second;
    }
    bool set(int property, double value) override {
        char text[64];
        std::snprintf(text, sizeof text, "set %d %.10g", property, value);
        log_.events.push_back(text);
        properties_[property] = value;
        return property != cv::CAP_PROP_GAIN;
    }
    std::string interface_name() const override { return opened_ ? "SCRIPTED" : ""; }
    void release() override {
        log_.events.push_back("release");
        if (opened_) --log_.open_devices;
        opened_ = false;
    }

  private:
    DeviceLog& log_;
    std::vector<int> working_widths_;
    bool opens_;
    bool opened_ = false;
    mutable std::map<int, double> properties_;
};

VideoDeviceFactory scripted(DeviceLog& log, std::vector<int> working_widths, bool opens = true) {
    return [&log, working_widths, opens] {
        return std::make_unique<ScriptedDevice>(log, working_widths, opens);
    };
}

RuntimeConfig dshow_config(long long width, long long height, const std::string& fourcc,
                           double fps = 30.0, double probe_s = 7.0) {
    RuntimeConfig c;
    c.set("device_index", 2LL);
    c.set("width", width);
    c.set("height", height);
    c.set("fps", fps);
    c.set("fourcc", fourcc);
    c.set("camera_probe_timeout_s", probe_s);
    return c;
}

std::vector<std::string> labels(const DirectShowPlan& plan) {
    std::vector<std::string> out;
    for (const auto& p : plan.profiles) out.push_back(p.label);
    return out;
}

TEST(DirectShowPlan, ProfilesAndTimesFollowTheRequest) {
    struct Case {
        const char* name;
        RuntimeConfig config;
        std::vector<std::string> labels;
        double seconds;
        bool warns;
    };
    const std::string native = "formato nativo";
    const std::string driver = "valores predeterminados del controlador";
    const Case cases[] = {
        {"compressed FOURCC skipped with a warning",
         dshow_config(800, 600, "H264"),
         {"800x600 " + native, "640x480 " + native, driver},
         7.0 / 3,
         true},
        {"lower-case compressed FOURCC",
         dshow_config(800, 600, "hevc"),
         {"800x600 " + native, "640x480 " + native, driver},
         7.0 / 3,
         true},
        {"native FOURCC at 640x480",
         dshow_config(640, 480, "YUY2"),
         {"640x480 YUY2", "640x480 " + native, driver},
         7.0 / 3,
         false},
        {"short probe gives 0.4 s per profile",
         dshow_config(800, 600, "Y800", 30.0, 0.5),
         {"800x600 Y800", "800x600 " + native, "640x480 " + native, driver},
         0.4,
         false},
        {"FOURCC of the wrong length",
         dshow_config(800, 600, " MJPEG "),
         {"800x600 " + native, "640x480 " + native, driver},
         7.0 / 3,
         true},
        {"no FOURCC, no warning",
         dshow_config(1024, 768, "  "),
         {"1024x768 " + native, "640x480 " + native, driver},
         7.0 / 3,
         false},
        {"zero size means the defaults",
         dshow_config(0, 0, ""),
         {"720x540 " + native, "640x480 " + native, driver},
         7.0 / 3,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DirectShowPlan plan = directshow_plan(c.config);
        EXPECT_EQ(labels(plan), c.labels);
        EXPECT_NEAR(plan.seconds_per_profile, c.seconds, 1e-9);
        EXPECT_EQ(plan.device_index, 2);
        bool warned = log.text().find("DirectShow ignora FOURCC") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << log.text();
    }
}

TEST(DirectShowPlan, The640ProfileCapsTheFrameRateAndTheDriverProfileAppliesNothing) {
    DirectShowPlan plan = directshow_plan(dshow_config(800, 600, "", 60.0));
    ASSERT_EQ(plan.profiles.size(), 3u);
    EXPECT_EQ(plan.profiles[0].fps, 60.0);
    EXPECT_EQ(plan.profiles[1].fps, 30.0);
    EXPECT_FALSE(plan.profiles[2].apply_video_mode);
    EXPECT_TRUE(plan.profiles[1].apply_video_mode);
}

TEST(DirectShowOpener, FallsThroughToTheFirstProfileThatDeliversAFrame) {
    DeviceLog log;
    RuntimeConfig config = dshow_config(800, 600, "Y800", 30.0, 1.0);
    config.set("exposure_ms", 5.0);
    config.set("gain_db", kNaN);
    auto source = _open_directshow(config, scripted(log, {640}));
    CaptureInfo info = source->info();
    EXPECT_EQ(info.text("capture_profile"), "640x480 formato nativo");
    EXPECT_EQ(info.text("backend"), "dshow");
    EXPECT_EQ(info.text("source"), "DirectShow dispositivo 2");
    EXPECT_EQ(info.text("opencv_backend"), "SCRIPTED");
    EXPECT_EQ(info.text("resolution"), "640x480");
    EXPECT_EQ(log.most_open_devices, 1) << "only one capture of the device at a time";
    ASSERT_TRUE(source->read().ok);

    // The first profile asked for the FOURCC, the size, the rate and the exposure in seconds.
    const std::string api = std::to_string(directshow_api());
    std::vector<std::string> first(log.events.begin(), log.events.begin() + 7);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "open 2 " + api,
                         "set 6 " + std::to_string(cv::VideoWriter::fourcc('Y', '8', '0', '0')),
                         "set 3 800", "set 4 600", "set 5 30", "set 15 0.005", "release"}));
    source->release();
}

TEST(DirectShowOpener, DriverDefaultsProfileRequestsNothing) {
    DeviceLog log;
    // Works only at the device's own width (0 here: nothing was set).
    auto source = _open_directshow(dshow_config(800, 600, "", 30.0, 1.0), scripted(log, {0}));
    EXPECT_EQ(source->info().text("capture_profile"), "valores predeterminados del controlador");
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events[log.events.size() - 1].rfind("open 2", 0), 0u)
        << "after the last open nothing was set";
}

TEST(DirectShowOpener, FailureListsEveryProfile) {
    DeviceLog log;
    try {
        _open_directshow(dshow_config(640, 480, "", 30.0, 0.5), scripted(log, {}, false));
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "DirectShow no recibio imagen con ningun formato. Cierra completamente IC Capture "
            "y cualquier otro visor que tenga la camara abierta. 640x480 formato nativo: "
            "OpenCV no pudo abrir DirectShow dispositivo 2 | valores predeterminados del "
            "controlador: OpenCV no pudo abrir DirectShow dispositivo 2");
    }
    EXPECT_EQ(log.open_devices, 0);
}

TEST(DirectShowOpener, ProfileThatOpensButSendsNothingRecordsTheProbeError) {
    DeviceLog log;
    try {
        _open_directshow(dshow_config(640, 480, "", 30.0, 0.5), scripted(log, {}));
        FAIL();
    } catch (const CaptureError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("640x480 formato nativo: la fuente se abrio, pero no entrego ningun "
                            "fotograma valido (backend=dshow, source=DirectShow dispositivo 2"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(log.open_devices, 0) << "every failed profile released its capture";
}

TEST(OpenCVCapture, FrameRateFallsBackToTheRequestAndControlsFollowTheBackend) {
    DeviceLog log;
    RuntimeConfig config = dshow_config(640, 480, "", 25.0);
    OpenCVCapture dshow(0, directshow_api(), config, "dshow", "DirectShow dispositivo 0",
                        scripted(log, {}));
    EXPECT_EQ(dshow.get(cv::CAP_PROP_FPS), 25.0) << "the driver reported 0";
    log.events.clear();
    ControlFlags automatic = apply_capture_controls(dshow, kNaN, kNaN);
    EXPECT_TRUE(automatic.exposure) << "automatic exposure switched on";
    EXPECT_FALSE(automatic.gain);
    EXPECT_EQ(log.events, (std::vector<std::string>{"set 21 0.75"}));
    log.events.clear();
    ControlFlags manual = apply_capture_controls(dshow, 20.0, 6.0);
    EXPECT_TRUE(manual.exposure);
    EXPECT_FALSE(manual.gain) << "the device refused the gain";
    EXPECT_EQ(log.events, (std::vector<std::string>{"set 21 0.25", "set 15 0.02", "set 14 6"}));

    OpenCVCapture gst(std::string("videotestsrc ! appsink"), cv::CAP_GSTREAMER, config, "gst",
                      "Pipeline GStreamer", scripted(log, {}));
    log.events.clear();
    ControlFlags gst_auto = apply_capture_controls(gst, kNaN, kNaN);
    EXPECT_FALSE(gst_auto.exposure);
    EXPECT_TRUE(log.events.empty()) << "a text source gets no requests";
    EXPECT_FALSE(gst.info().contains("capture_profile"));
}

TEST(OpenCVCapture, ReleaseDuringAReadIsCarriedOutWhenTheReadReturns) {
    // A device whose read blocks until told, to release from another thread.
    struct SlowDevice : ScriptedDevice {
        using ScriptedDevice::ScriptedDevice;
        std::mutex m;
        std::condition_variable cv;
        bool in_read = false, go = false;
        bool read(cv::Mat& frame) override {
            std::unique_lock lock(m);
            in_read = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
            frame = cv::Mat(2, 2, CV_8UC3);
            return true;
        }
    };
    DeviceLog log;
    SlowDevice* device = nullptr;
    OpenCVCapture capture(std::string("x"), cv::CAP_FFMPEG, RuntimeConfig{}, "leuze_rtsp",
                          "rtsp://x", [&] {
                              auto d = std::make_unique<SlowDevice>(log, std::vector<int>{});
                              device = d.get();
                              return d;
                          });
    FrameRead result;
    std::thread reader([&] { result = capture.read(); });
    {
        std::unique_lock lock(device->m);
        device->cv.wait(lock, [&] { return device->in_read; });
    }
    capture.release();
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "release"), 0)
        << "the device must not be released under a running read";
    {
        std::lock_guard lock(device->m);
        device->go = true;
    }
    device->cv.notify_all();
    reader.join();
    EXPECT_FALSE(result.ok) << "a read overtaken by release gives no frame";
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "release"), 1);
    EXPECT_FALSE(capture.isOpened());
}

TEST(GStreamerBackend, OpensAVideoTestPipelineThroughOpenCapture) {
    RuntimeConfig config;
    config.set("backend", std::string("gst"));
    config.set("gst", std::string(" videotestsrc is-live=true ! video/x-raw,width=160,height=120,"
                                  "framerate=30/1 ! videoconvert ! video/x-raw,format=BGR ! "
                                  "appsink drop=true max-buffers=1 "));
    config.set("camera_probe_timeout_s", 5.0);
    auto source = open_capture(config);
    ASSERT_EQ(source->backend_name(), "gst");
    FrameRead first = source->read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.cols, 160);
    EXPECT_EQ(first.frame.rows, 120);
    EXPECT_EQ(first.frame.type(), CV_8UC3);
    FrameRead second = source->read();
    EXPECT_TRUE(second.ok) << "the stream goes on after the primed frame";
    CaptureInfo info = capture_info(*source);
    EXPECT_EQ(info.text("backend"), "gst");
    EXPECT_EQ(info.text("source"), "Pipeline GStreamer");
    EXPECT_EQ(info.text("opencv_backend"), "GSTREAMER");
    EXPECT_EQ(info.text("resolution"), "160x120");
    EXPECT_EQ(info.text("fps"), "30.0");
    source->release();
}

TEST(GStreamerBackend, EmptyPipelineFailsAndOpenCaptureGoesOn) {
    RuntimeConfig config;
    config.set("backend", std::string("gst"));
    config.set("gst", std::string("   "));
    config.set("fallback_backends", TextList{"nada"});
    try {
        open_capture(config);
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "No se pudo abrir ninguna fuente de video. gst: Para backend=gst debes indicar el "
            "pipeline gst | nada: Backend no soportado: 'nada'");
    }
}

TEST(GStreamerBackend, BrokenPipelineIsReportedWithoutThePipelineText) {
    RuntimeConfig config;
    config.set("gst", std::string("no_such_element_xyz ! appsink"));
    try {
        open_gstreamer(config);
        FAIL();
    } catch (const CaptureError& e) {
        EXPECT_STREQ(e.what(), "OpenCV no pudo abrir Pipeline GStreamer");
    }
}

}  // namespace
}  // namespace camaralumo
