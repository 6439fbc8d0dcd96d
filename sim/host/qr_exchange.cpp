#include "sim/host/qr_exchange.h"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "camera/core/atomic_file.h"

namespace camaralumo::host {

void write_qr_request(const std::filesystem::path& folder, const std::string& action,
                      const std::string& token) {
    const nlohmann::ordered_json request{{"action", action}, {"token", token}};
    write_file_atomically(folder / "qr_scan_request.json", request.dump(2, ' ', false));
}

std::string read_qr_result(const std::filesystem::path& folder) {
    std::ifstream in(folder / "qr_scan_result.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

std::optional<std::string> wait_for_qr_result(const std::filesystem::path& folder,
                                              const std::string& token, const std::string& before,
                                              double timeout_s) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        const std::string text = read_qr_result(folder);
        if (!text.empty() && text != before) {
            const auto result = nlohmann::json::parse(text, nullptr, false);
            if (result.is_object() && result.value("token", std::string()) == token) return text;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace camaralumo::host
