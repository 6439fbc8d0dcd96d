// ic4_bench: what IC4Capture::read adds to the camera SDK's own work. Reads 300
// frames of 1920x1200 BGR8 from the substitute SDK (a noisy sheet with marks)
// and prints the median of the read time minus the substitute's own snap time,
// beside the median of one plain copy of such a frame into a new image, taken
// in the same run. Goal: overhead <= 1.5 x the copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "camera/capture/ic4_capture.h"
#include "camera/platform/dynamic_library.h"
#include "camera/platform/environment.h"

namespace {

using camaralumo::bench::median;

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;
constexpr int kWidth = 1920;
constexpr int kHeight = 1200;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

const char* kDevices = R"({"devices": [{
  "model": "DFK 33GX174", "serial": "BENCH1", "interface": "GigEVision", "pixel_format": "BGR8",
  "properties": {"AcquisitionFrameRate": {"value": 10000.0}},
  "scene": {"camera_x_mm": 150, "camera_y_mm": 100, "px_per_mm": 6.0, "noise_sigma": 4.0,
            "qr_text": "PIEZA-0042",
            "marks": [[150, 100, 5], [190, 120, 5], [110, 80, 3], [160, 60, 8]]}}]})";

}  // namespace

int main() {
    using namespace camaralumo;
    const std::filesystem::path devices =
        std::filesystem::temp_directory_path() / "ic4_bench_devices.json";
    std::ofstream(devices) << kDevices;
    platform::set_environment_variable("IC4SIM_DEVICES", devices.string());
    platform::set_environment_variable(ic4::kLibraryOverrideVariable, IC4SIM_LIBRARY_PATH);

    try {
        // The same library the capture loads, for the substitute's own snap time.
        const platform::DynamicLibrary sim = platform::DynamicLibrary::load(IC4SIM_LIBRARY_PATH);
        const auto snap_ms = reinterpret_cast<double (*)()>(sim.symbol("ic4sim_last_snap_ms"));
        if (snap_ms == nullptr)
            throw std::runtime_error("the substitute lacks ic4sim_last_snap_ms");

        RuntimeConfig config;
        config.set("width", static_cast<long long>(kWidth));
        config.set("height", static_cast<long long>(kHeight));
        config.set("fps", 10000.0);
        IC4Capture capture(config);

        std::vector<double> overhead, copy;
        cv::Mat last;
        for (int i = 0; i < kFrames + 10; ++i) {
            const Clock::time_point t = Clock::now();
            FrameRead got = capture.read();
            const double read_ms = ms_since(t);
            if (!got.ok || got.frame.size() != cv::Size(kWidth, kHeight) ||
                got.frame.type() != CV_8UC3) {
                std::fprintf(stderr, "ic4_bench: read %d gave no 1920x1200 BGR8 frame\n", i);
                return 1;
            }
            // One plain copy of the same frame into a new image, as a frame
            // handed to a caller must be.
            const Clock::time_point c = Clock::now();
            cv::Mat copied = got.frame.clone();
            const double copy_ms = ms_since(c);
            if (i >= 10) {  // the first reads warm the caches and the allocator
                overhead.push_back(read_ms - snap_ms());
                copy.push_back(copy_ms);
            }
            last = std::move(copied);
        }
        capture.release();

        const double x = median(overhead);
        const double y = median(copy);
        std::printf("frames: %d of %dx%d BGR8 (checksum %.0f)\n", kFrames, kWidth, kHeight,
                    cv::sum(last)[0]);
        std::printf("ic4_read_overhead_ms_median: %.3f\n", x);
        std::printf("frame_copy_ms_median: %.3f\n", y);
        std::printf("ic4_read_overhead_over_copy: %.2f\n", y > 0 ? x / y : 0.0);
        std::printf("goal (overhead <= 1.5 x copy): %s\n", x <= 1.5 * y ? "met" : "missed");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ic4_bench: %s\n", e.what());
        return 1;
    }
    std::filesystem::remove(devices);
    return 0;
}
