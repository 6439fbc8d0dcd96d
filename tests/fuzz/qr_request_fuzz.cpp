// Fuzz target for the QR scan exchange: whatever the host leaves in the
// request file and whatever a decoder reports (any text, any corner points,
// or a failure), the scanner never throws and leaves either no result or one
// complete result for the scan token the request asked for, in its fixed
// field order, two-space indented, without a final line break and without a
// temporary file beside it.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/core/logger.h"
#include "camera/core/runtime_config.h"
#include "camera/text/ascii_text.h"
#include "runtime/qr/qr_scan.h"

namespace {

using namespace camaralumo;
namespace fs = std::filesystem;

void check(bool condition) {
    if (!condition) std::abort();
}

const fs::path& folder() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "qr_request_fuzz.XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        logger().set_level(CRITICAL + 10);
        return fs::path(pattern);
    }();
    return dir;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The token a request asks a scan for, as the host means it; empty: none.
std::string scan_token(const std::string& request) {
    const auto json = nlohmann::json::parse(request, nullptr, false);
    if (!json.is_object()) return {};
    const auto action = json.find("action");
    const auto token = json.find("token");
    if (action == json.end() || *action != "scan" || token == json.end() || !token->is_string())
        return {};
    return std::string(trim(token->get<std::string>()));
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

void check_result(const std::string& text, const std::string& token) {
    check(!text.empty() && text.back() != '\n');
    check(text.rfind("{\n  \"schema\": 1,\n", 0) == 0);
    const auto result = nlohmann::ordered_json::parse(text);  // a partial file throws
    check(result["token"] == token);
    const std::vector<std::string> detected{"schema",        "token",      "state",
                                            "payload",       "center_px",  "offset_mm",
                                            "angle_degrees", "corners_px", "detected_at"};
    const std::vector<std::string> error{"schema", "token", "state", "detail", "detected_at"};
    if (result["state"] == "detected") {
        check(keys_of(result) == detected);
        check(result["corners_px"].size() >= 4);
    } else {
        check(result["state"] == "error" && keys_of(result) == error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const fs::path& dir = folder();
    fs::remove(dir / QR_RESULT_FILE);

    const std::string request = input.ConsumeRandomLengthString(2048);
    std::ofstream(dir / QR_REQUEST_FILE, std::ios::binary | std::ios::trunc) << request;

    RuntimeConfig config;
    if (input.ConsumeBool()) config.set("rel_pix_mm", input.ConsumeFloatingPoint<double>());
    config.set("registration_swap_axes", input.ConsumeBool());
    config.set("registration_invert_x", input.ConsumeBool());
    config.set("registration_invert_y", input.ConsumeBool());
    const auto shared = std::make_shared<const RuntimeConfig>(config);

    QrScanner scanner(dir, [shared] { return shared; });
    double now = 0;
    scanner.set_clocks([&now] { return now; }, [] { return 1.7e9; });
    // The decoder's findings come from the input too; it may fail.
    scanner.set_decoder([&input](const cv::Mat&) {
        if (input.ConsumeBool()) throw std::runtime_error(input.ConsumeRandomLengthString(64));
        QrDecoded found;
        found.text = input.ConsumeRandomLengthString(256);
        const int corners = input.ConsumeIntegralInRange(0, 6);
        for (int i = 0; i < corners; ++i)
            found.corners.emplace_back(input.ConsumeFloatingPoint<double>(),
                                       input.ConsumeFloatingPoint<double>());
        return found;
    });

    const int width = input.ConsumeIntegralInRange(0, 64);
    const int height = input.ConsumeIntegralInRange(0, 64);
    const cv::Mat frame(height, width, CV_8UC1, cv::Scalar(128));
    for (int attempt = 0; attempt < 3; ++attempt) {
        scanner._process_qr_frame(frame);
        now += input.ConsumeIntegralInRange(0, 300) / 1000.0;
    }

    const std::string token = scan_token(request);
    if (fs::exists(dir / QR_RESULT_FILE)) {
        check(!token.empty());
        check_result(read_all(dir / QR_RESULT_FILE), token);
        check(scanner.active_token().empty() && scanner.completed_token() == token);
    } else {
        check(scanner.completed_token().empty());
    }
    // Only the two exchange files: no temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(dir))
        check(entry.path().filename() == QR_REQUEST_FILE ||
              entry.path().filename() == QR_RESULT_FILE);
    return 0;
}
