// The host stand-in's QR side as a program: the request it writes and the
// result it waits for, with this test playing the runtime.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/polling.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::ChildProcess;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Plays the runtime: once a request appears, answers it with `result`.
std::thread answer_when_asked(const std::filesystem::path& folder, std::string result) {
    return std::thread([folder, result] {
        testing::wait_until(
            [&] { return std::filesystem::exists(folder / "qr_scan_request.json"); });
        write_file(folder / "qr_scan_result.json", result);
    });
}

std::string all_output(ChildProcess& child) {
    std::string out;
    while (auto line = child.read_line(std::chrono::seconds(10))) out += *line + "\n";
    return out;
}

struct Answer {
    const char* name;
    std::string result;
    int exit_code;
};

class HostClientQr : public ::testing::TestWithParam<Answer> {};

TEST_P(HostClientQr, ScanWritesTheRequestAndWaitsForItsOwnResult) {
    TempDir dir;
    write_file(dir / "camera_config.ini", "");
    std::thread runtime = answer_when_asked(dir.path(), GetParam().result);
    ChildProcess client({HOST_CLIENT_EXE, "qr", "scan", "--config",
                         (dir / "camera_config.ini").string(), "--token", " tk 1", "--timeout",
                         "1.5"});
    const std::string out = all_output(client);
    EXPECT_EQ(client.wait(), GetParam().exit_code) << out;
    runtime.join();
    const auto request = nlohmann::json::parse(read_file(dir / "qr_scan_request.json"));
    EXPECT_EQ(request, (nlohmann::json{{"action", "scan"}, {"token", " tk 1"}}));
    if (GetParam().exit_code != 1) {
        EXPECT_NE(out.find(GetParam().result), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, HostClientQr,
    ::testing::Values(
        Answer{"detected", R"({"schema": 1, "token": " tk 1", "state": "detected"})", 0},
        Answer{"error", R"({"schema": 1, "token": " tk 1", "state": "error"})", 3},
        Answer{"other_token", R"({"schema": 1, "token": "tk 2", "state": "detected"})", 1},
        Answer{"not_json", "{\"token\": \" tk 1\"", 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HostClientQrFiles, UnchangedOldResultIsNotTakenForANewOne) {
    TempDir dir;
    const std::string old = R"({"schema": 1, "token": "t", "state": "detected"})";
    write_file(dir / "qr_scan_result.json", old);
    ChildProcess client({HOST_CLIENT_EXE, "qr", "scan", "--config",
                         (dir / "camera_config.ini").string(), "--token", "t", "--timeout", "0.3"});
    EXPECT_EQ(client.wait(), 1);
}

TEST(HostClientQrFiles, CancelWritesTheCancelRequest) {
    TempDir dir;
    ChildProcess client({HOST_CLIENT_EXE, "qr", "cancel", "--config",
                         (dir / "camera_config.ini").string(), "--token", "t9"});
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(read_file(dir / "qr_scan_request.json"),
              "{\n  \"action\": \"cancel\",\n  \"token\": \"t9\"\n}");
    EXPECT_EQ(testing::list_dir(dir.path()), "qr_scan_request.json");
}

}  // namespace
}  // namespace camaralumo
