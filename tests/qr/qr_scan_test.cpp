// The QR scan request state and the result file, driven with frames in memory,
// a decoder of the test's own and fake clocks.
#include "runtime/qr/qr_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "camera/platform/file_errors.h"
#include "tests/support/log_capture.h"
#include "tests/support/replace_fault.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr double kWall = 1765800000.25;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class QrScan : public ::testing::Test {
  protected:
    QrScan() : frame(480, 640, CV_8UC3, cv::Scalar(200, 200, 200)) {
        config.set("rel_pix_mm", 5.0);
        config.set("registration_swap_axes", false);
        config.set("registration_invert_x", false);
        config.set("registration_invert_y", true);
        make_scanner();
    }

    void make_scanner() {
        scanner = std::make_unique<QrScanner>(
            dir.path(), [this] { return std::make_shared<const RuntimeConfig>(config); });
        scanner->set_clocks([this] { return now; }, [this] { return wall; });
        scanner->set_decoder([this](const cv::Mat&) {
            ++decoder_calls;
            if (decoder_failure) throw std::runtime_error(decoder_failure);
            return visible;
        });
    }

    // Writes the request with a modification time of its own, as a rewrite
    // some time later would have.
    void request(const std::string& text) {
        write_file(dir / QR_REQUEST_FILE, text);
        request_time += std::chrono::seconds(1);
        std::filesystem::last_write_time(dir / QR_REQUEST_FILE, request_time);
    }
    void scan(const std::string& token) {
        request(R"({"action": "scan", "token": ")" + token + "\"}");
    }
    // One frame `step` seconds after the previous one.
    void frame_after(double step = 0.2) {
        now += step;
        wall += 1.0;
        scanner->_process_qr_frame(frame);
    }
    bool has_result() const { return std::filesystem::exists(dir / QR_RESULT_FILE); }
    nlohmann::json result() const { return nlohmann::json::parse(read_file(dir / QR_RESULT_FILE)); }

    // A code 40 px wide, upright, its centre 20 px right of and 50 px above
    // the centre of a 640 x 480 frame.
    static QrDecoded upright_code(const std::string& text = "PIEZA-17") {
        return {text, {{320, 170}, {360, 170}, {360, 210}, {320, 210}}};
    }

    TempDir dir;
    RuntimeConfig config;
    cv::Mat frame;
    std::unique_ptr<QrScanner> scanner;
    double now = 1000.0;
    double wall = kWall;
    QrDecoded visible;
    const char* decoder_failure = nullptr;
    int decoder_calls = 0;
    std::filesystem::file_time_type request_time = std::filesystem::file_time_type::clock::now();
};

TEST_F(QrScan, DetectedResultHasItsFieldsInOrderAndNoFinalLineBreak) {
    LogCapture log;
    visible = upright_code();
    scan("t-1");
    wall = kWall - 1.0;  // the frame adds one second
    frame_after();
    EXPECT_EQ(read_file(dir / QR_RESULT_FILE),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"token\": \"t-1\",\n"
              "  \"state\": \"detected\",\n"
              "  \"payload\": \"PIEZA-17\",\n"
              "  \"center_px\": [\n    340.0,\n    190.0\n  ],\n"
              "  \"offset_mm\": [\n    4.0,\n    10.0\n  ],\n"
              "  \"angle_degrees\": 0.0,\n"
              "  \"corners_px\": [\n"
              "    [\n      320.0,\n      170.0\n    ],\n"
              "    [\n      360.0,\n      170.0\n    ],\n"
              "    [\n      360.0,\n      210.0\n    ],\n"
              "    [\n      320.0,\n      210.0\n    ]\n"
              "  ],\n"
              "  \"detected_at\": 1765800000.25\n"
              "}");
    EXPECT_EQ(scanner->active_token(), "");
    EXPECT_EQ(scanner->completed_token(), "t-1");
    EXPECT_NE(log.text().find("Lectura QR solicitada por Tarsel. token=t-1"), std::string::npos);
    EXPECT_NE(log.text().find("QR leído. token=t-1 archivo=PIEZA-17 desplazamiento=(4.000, "
                              "10.000) ángulo=0.000"),
              std::string::npos)
        << log.text();
}

TEST_F(QrScan, PayloadIsTrimmedAndWrittenAsUtf8Unescaped) {
    visible = upright_code("  Pieza ñandú – 製品 \r\n");
    scan("tök");
    frame_after();
    const std::string text = read_file(dir / QR_RESULT_FILE);
    EXPECT_NE(text.find("\"payload\": \"Pieza ñandú – 製品\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"token\": \"tök\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
}

// A code's text and a host's token reach the log escaped and cut: a line break
// in them cannot fake a record of its own.
TEST_F(QrScan, PayloadAndTokenCannotFakeLogLines) {
    LogCapture log;
    const std::string fake = "\n12:00:00 18-12-2026 | ERROR    | CNCMonitor | falso";
    visible = upright_code("PIEZA" + fake);
    request(nlohmann::json{{"action", "scan"}, {"token", "t" + fake}}.dump());
    wall = kWall - 1.0;
    frame_after();
    // Each record that holds the text is one INFO line of its own.
    const auto lines = log.matching("falso");
    EXPECT_EQ(lines.size(), 2u) << log.text();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("12:00:00", 0), std::string::npos) << line;
        EXPECT_NE(line.find("| INFO     | CNCMonitor |"), std::string::npos) << line;
    }
    EXPECT_NE(log.text().find("token='t\\n12:00:00"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("archivo='PIEZA\\n12:00:00"), std::string::npos) << log.text();
}

TEST_F(QrScan, ErrorResultForAnUnsetScaleEndsTheRequest) {
    config.set("rel_pix_mm", 0.0);
    visible = upright_code();
    scan("t-2");
    wall = kWall - 1.0;
    frame_after();
    EXPECT_EQ(read_file(dir / QR_RESULT_FILE),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"token\": \"t-2\",\n"
              "  \"state\": \"error\",\n"
              "  \"detail\": \"Configure una relación de píxeles por milímetro mayor que cero\",\n"
              "  \"detected_at\": 1765800000.25\n"
              "}");
    EXPECT_EQ(scanner->active_token(), "");
    const int calls = decoder_calls;
    frame_after();
    EXPECT_EQ(decoder_calls, calls) << "an error result must not be retried";
}

TEST_F(QrScan, ScalesThatAreNotAPositiveNumberGiveTheErrorForm) {
    for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        config.set("rel_pix_mm", bad);
        visible = upright_code();
        scan("bad-" + std::to_string(decoder_calls));
        frame_after();
        EXPECT_EQ(result()["state"], "error");
    }
    config = RuntimeConfig{};  // absent counts as 0
    scan("absent");
    frame_after();
    EXPECT_EQ(result()["state"], "error");
    EXPECT_EQ(result()["token"], "absent");
}

TEST_F(QrScan, DecoderFailureGivesTheErrorFormWithItsMessageAndIsLogged) {
    LogCapture log;
    decoder_failure = "detector roto";
    scan("t-3");
    frame_after();
    EXPECT_EQ(result()["state"], "error");
    EXPECT_EQ(result()["detail"], "detector roto");
    EXPECT_NE(log.text().find("Error durante la lectura QR: detector roto"), std::string::npos);
    EXPECT_EQ(scanner->active_token(), "");
}

// A failure text in another code page (here Latin-1 "año") still gives the
// error result, its bad byte replaced, instead of a failure of the writing.
TEST_F(QrScan, DecoderFailureTextThatIsNotUtf8StillGivesTheErrorForm) {
    decoder_failure = "c\xe1mara a\xf1o";
    scan("t-4");
    ASSERT_NO_THROW(frame_after());
    EXPECT_EQ(result()["state"], "error");
    EXPECT_EQ(result()["detail"], "c\uFFFDmara a\uFFFDo");
    EXPECT_EQ(scanner->active_token(), "");
}

struct Registration {
    const char* name;
    bool swap, invert_x, invert_y;
    double dx_mm, dy_mm;
};

class QrScanRegistration : public QrScan, public ::testing::WithParamInterface<Registration> {};

// The code of upright_code() lies 20 px right of and 50 px above the centre,
// and its first edge runs along +x in the image.
TEST_P(QrScanRegistration, OffsetAndAngleGoThroughTheMapping) {
    const Registration& c = GetParam();
    config.set("registration_swap_axes", c.swap);
    config.set("registration_invert_x", c.invert_x);
    config.set("registration_invert_y", c.invert_y);
    visible = upright_code();
    scan("r");
    frame_after();
    const auto r = result();
    EXPECT_DOUBLE_EQ(r["offset_mm"][0].get<double>(), c.dx_mm);
    EXPECT_DOUBLE_EQ(r["offset_mm"][1].get<double>(), c.dy_mm);
    const auto [ex, ey] = std::pair{40.0, 0.0};
    double mx = c.swap ? ey : ex, my = c.swap ? ex : ey;
    if (c.invert_x) mx = -mx;
    if (c.invert_y) my = -my;
    EXPECT_NEAR(r["angle_degrees"].get<double>(), std::atan2(my, mx) * 180 / CV_PI, 1e-9);
    // The pixel fields stay in image axes.
    EXPECT_DOUBLE_EQ(r["center_px"][0].get<double>(), 340);
    EXPECT_DOUBLE_EQ(r["center_px"][1].get<double>(), 190);
}

INSTANTIATE_TEST_SUITE_P(Flags, QrScanRegistration,
                         ::testing::Values(Registration{"defaults", false, false, true, 4, 10},
                                           Registration{"plain", false, false, false, 4, -10},
                                           Registration{"swap_x", true, true, false, 10, 4},
                                           Registration{"swap_y", true, false, true, -10, -4}),
                         [](const auto& p) { return std::string(p.param.name); });

struct EdgeCase {
    const char* name;
    cv::Point2d second_corner;  // first corner at (100, 100)
    double angle;               // with the default flags
};

class QrScanAngle : public QrScan, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(QrScanAngle, AngleOfTheFirstEdgeWithDefaultFlags) {
    const EdgeCase& c = GetParam();
    visible = {"A", {{100, 100}, c.second_corner, {150, 150}, {100, 150}}};
    scan("a");
    frame_after();
    EXPECT_NEAR(result()["angle_degrees"].get<double>(), c.angle, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Edges, QrScanAngle,
                         ::testing::Values(EdgeCase{"right", {150, 100}, 0},
                                           EdgeCase{"down_the_image", {100, 150}, -90},
                                           EdgeCase{"up_the_image", {100, 50}, 90},
                                           EdgeCase{"left", {50, 100}, 180},
                                           EdgeCase{"right_and_up", {150, 50}, 45}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(QrScan, AnsweredTokenIsNotServedAgainButANewOneIs) {
    visible = upright_code();
    scan("uno");
    frame_after();
    const std::string first = read_file(dir / QR_RESULT_FILE);
    scan("uno");  // rewritten with the same token
    for (int i = 0; i < 5; ++i) frame_after();
    EXPECT_EQ(read_file(dir / QR_RESULT_FILE), first);
    scan("dos");
    frame_after();
    EXPECT_EQ(result()["token"], "dos");
}

TEST_F(QrScan, TokenIsTrimmedAndActionComparedExactly) {
    visible = upright_code();
    request(R"({"action": "Scan", "token": "x"})");
    frame_after();
    request(R"({"action": "scan", "token": "   "})");
    frame_after();
    request(R"({"action": "scan"})");
    frame_after();
    request(R"({"action": "scan", "token": 7})");
    frame_after();
    EXPECT_FALSE(has_result());
    EXPECT_EQ(decoder_calls, 0) << "no request was valid, so no frame is decoded";
    request(R"({"token": " \tpadded\n", "action": "scan", "extra": [1, 2]})");
    frame_after();
    EXPECT_EQ(result()["token"], "padded");
}

struct CancelCase {
    const char* name;
    const char* cancel_token;  // nullptr: no token field
    bool still_active;
};

class QrScanCancel : public QrScan, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(QrScanCancel, CancelWithdrawsOnlyTheActiveOrAnyRequest) {
    const CancelCase& c = GetParam();
    scan("activo");
    frame_after();  // nothing in view yet
    ASSERT_EQ(scanner->active_token(), "activo");
    if (c.cancel_token)
        request(std::string(R"({"action": "cancel", "token": ")") + c.cancel_token + "\"}");
    else
        request(R"({"action": "cancel"})");
    frame_after();
    visible = upright_code();
    frame_after();
    EXPECT_EQ(has_result(), c.still_active);
    if (c.still_active) {
        EXPECT_EQ(result()["token"], "activo");
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, QrScanCancel,
                         ::testing::Values(CancelCase{"other_token", "otro", true},
                                           CancelCase{"same_token", "activo", false},
                                           CancelCase{"same_token_padded", " activo ", false},
                                           CancelCase{"empty_token", "", false},
                                           CancelCase{"no_token", nullptr, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(QrScan, NewScanReplacesTheActiveOne) {
    scan("primero");
    frame_after();
    scan("segundo");
    visible = upright_code();
    frame_after();
    EXPECT_EQ(result()["token"], "segundo");
    EXPECT_EQ(scanner->active_token(), "");
}

TEST_F(QrScan, BadRequestWarnsOnceAndLosesNothing) {
    struct Bad {
        const char* name;
        std::string text;
    };
    const Bad bad[] = {{"array", R"([{"action": "scan", "token": "a"}])"},
                       {"cut_off", R"({"action": "scan", "tok)"},
                       {"not_utf8", "{\"action\": \"scan\", \"token\": \"\xff\xfe\"}"},
                       {"number", "42"},
                       {"empty", ""}};
    visible = upright_code();
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        LogCapture log;
        request(b.text);
        for (int i = 0; i < 5; ++i) frame_after();
        EXPECT_EQ(count_of(log.text(), "Solicitud QR local no válida"), 1u) << log.text();
        EXPECT_FALSE(has_result());
        EXPECT_EQ(decoder_calls, 0);
    }
    // The request file is only read, never removed or changed.
    const std::string last = read_file(dir / QR_REQUEST_FILE);
    EXPECT_EQ(last, "");
    scan("bueno");
    frame_after();
    EXPECT_EQ(result()["token"], "bueno");
}

// Requests are told apart by their bytes too, not only their time stamp: two
// requests within one tick of the file system's clock (whole seconds on some
// Windows file systems), or a request caught half-written and completed
// within that tick, are both served; the host would otherwise wait for ever.
TEST_F(QrScan, RequestsInTheSameClockTickAndHalfWrittenOnesAreNeverLost) {
    visible = upright_code();
    const auto path = dir / QR_REQUEST_FILE;
    scan("t-1");
    const auto tick = std::filesystem::last_write_time(path);
    frame_after();
    EXPECT_EQ(result()["token"], "t-1");

    // The next request, of the same size, in the same tick.
    write_file(path, R"({"action": "scan", "token": "t-2"})");
    std::filesystem::last_write_time(path, tick);
    frame_after();
    EXPECT_EQ(result()["token"], "t-2");

    // Half-written when read, whole a moment later, with the same time stamp.
    LogCapture log;
    write_file(path, R"({"action": "scan", "tok)");
    std::filesystem::last_write_time(path, tick);
    frame_after();
    frame_after();
    EXPECT_EQ(count_of(log.text(), "Solicitud QR local no válida"), 1u) << log.text();
    write_file(path, R"({"action": "scan", "token": "t-3"})");
    std::filesystem::last_write_time(path, tick);
    frame_after();
    EXPECT_EQ(result()["token"], "t-3");
}

TEST_F(QrScan, BadRequestDoesNotDropTheActiveOne) {
    scan("vivo");
    frame_after();
    request("{roto");
    frame_after();
    visible = upright_code();
    frame_after();
    EXPECT_EQ(result()["token"], "vivo");
}

TEST_F(QrScan, RequestWithAByteOrderMarkIsRead) {
    visible = upright_code();
    request("\xEF\xBB\xBF{\"action\": \"scan\", \"token\": \"bom\"}");
    frame_after();
    EXPECT_EQ(result()["token"], "bom");
}

TEST_F(QrScan, ARequestRewrittenWithoutANewTimeIsStillSeen) {
    // The time is not the only change signal: the bytes are one too.
    visible = upright_code();
    request(R"({"action": "cancel", "token": "x"})");
    frame_after();
    write_file(dir / QR_REQUEST_FILE, R"({"action": "scan", "token": "y"})");
    std::filesystem::last_write_time(dir / QR_REQUEST_FILE, request_time);
    frame_after();
    ASSERT_TRUE(has_result());
    EXPECT_EQ(result()["token"], "y");
}

TEST_F(QrScan, AttemptsAreSpacedAndOnlyMadeWhileARequestIsActive) {
    for (int i = 0; i < 10; ++i) frame_after(0.01);
    EXPECT_EQ(decoder_calls, 0);
    scan("t");
    frame_after(0.01);
    EXPECT_EQ(decoder_calls, 1) << "a new request is tried on the next frame";
    frame_after(0.05);
    frame_after(0.05);
    EXPECT_EQ(decoder_calls, 1);
    frame_after(0.03);  // 0.13 s after the first attempt
    EXPECT_EQ(decoder_calls, 2);
    frame_after(0.119);
    EXPECT_EQ(decoder_calls, 2);
    scan("u");  // a new request is tried at once, whatever the spacing
    frame_after(0.001);
    EXPECT_EQ(decoder_calls, 3);
}

TEST_F(QrScan, NothingReadableKeepsTheRequestActive) {
    scan("espera");
    const QrDecoded unreadable[] = {
        {},
        {"   ", {{1, 1}, {2, 1}, {2, 2}, {1, 2}}},
        {"TEXTO", {}},
        {"TEXTO", {{1, 1}, {2, 1}, {2, 2}}},
    };
    for (const QrDecoded& u : unreadable) {
        visible = u;
        frame_after();
        EXPECT_FALSE(has_result());
        EXPECT_EQ(scanner->active_token(), "espera");
    }
    visible = upright_code();
    frame_after();
    EXPECT_EQ(result()["token"], "espera");
    EXPECT_EQ(result()["state"], "detected");
}

TEST_F(QrScan, RequestPresentBeforeTheScannerExistsIsServed) {
    visible = upright_code();
    scan("previo");
    make_scanner();  // as when the camera view opens after the request was written
    frame_after();
    EXPECT_EQ(result()["token"], "previo");
}

TEST_F(QrScan, UnwritableResultReachesTheCallerAndKeepsTheRequest) {
    std::filesystem::create_directory(dir /
                                      QR_RESULT_FILE);  // a folder cannot be replaced by a file
    LogCapture log;
    visible = upright_code();
    scan("bloqueado");
    EXPECT_ANY_THROW(frame_after());
    EXPECT_EQ(scanner->active_token(), "bloqueado");
    EXPECT_NE(log.text().find("Error durante la lectura QR"), std::string::npos);
    // Neither the failed result nor the failed error result left a temporary file.
    EXPECT_EQ(testing::list_dir(dir.path()), "qr_scan_request.json qr_scan_result.json");
}

// The host reads the result with a program that opens files without delete
// sharing (Windows' default for Python and .NET): the replacement fails while
// it reads. The request must survive that and be answered once it can be.
TEST_F(QrScan, ResultFileHeldByTheHostKeepsTheRequestAndWarnsOnce) {
    struct Case {
        const char* label;
        double scale;  // 0 gives the error form
        const char* state;
    };
    for (const Case c : {Case{"detected", 5.0, "detected"}, Case{"error", 0.0, "error"}}) {
        SCOPED_TRACE(c.label);
        config.set("rel_pix_mm", c.scale);
        const std::string token = std::string("held-") + c.label;
        LogCapture log;
        testing::HeldFile held(QR_RESULT_FILE);
        visible = upright_code();
        scan(token);
        const int decoded_before = decoder_calls;
        ASSERT_NO_THROW(frame_after());
        const int first_attempts = held.attempts();
        for (int i = 0; i < 2; ++i) ASSERT_NO_THROW(frame_after());
        EXPECT_EQ(scanner->active_token(), token);
        EXPECT_GT(held.attempts(), first_attempts) << "written again at later frames";
        EXPECT_EQ(decoder_calls, decoded_before + 1) << "the reading made is the one kept";
        EXPECT_EQ(log.matching("Resultado QR pendiente").size(), 1u) << log.text();
        EXPECT_EQ(log.matching("token=" + token).size(), 2u) << "the request and the warning";
        EXPECT_EQ(testing::list_dir(dir.path()), "qr_scan_request.json") << "no temporary left";

        held.release();
        frame_after();
        EXPECT_EQ(result()["token"], token);
        EXPECT_EQ(result()["state"], c.state);
        EXPECT_EQ(scanner->active_token(), "");
        EXPECT_EQ(scanner->completed_token(), token);
        std::filesystem::remove(dir / QR_RESULT_FILE);
    }
}

TEST_F(QrScan, ResultFileHeldForAMomentIsWrittenInTheSameFrame) {
    LogCapture log;
    testing::HeldFile held(QR_RESULT_FILE, 2);
    visible = upright_code();
    scan("breve");
    frame_after();
    EXPECT_EQ(result()["token"], "breve");
    EXPECT_EQ(held.attempts(), 3);
    EXPECT_FALSE(log.contains("Resultado QR pendiente"));
}

TEST(QrAtomicJson, CreatesTheFolderAndReplacesTheFileWhole) {
    TempDir dir;
    const auto target = dir / "a" / "b" / QR_RESULT_FILE;
    nlohmann::ordered_json first{{"z", 1}, {"a", "ü"}};
    QrScanner::_atomic_json(target, first);
    EXPECT_EQ(read_file(target), "{\n  \"z\": 1,\n  \"a\": \"ü\"\n}");
    QrScanner::_atomic_json(target, nlohmann::ordered_json{{"n", 2}});
    EXPECT_EQ(read_file(target), "{\n  \"n\": 2\n}");
    EXPECT_EQ(testing::list_dir(target.parent_path()), QR_RESULT_FILE);
}

TEST(QrAtomicJson, TextThatIsNotUtf8FailsAndKeepsThePreviousFile) {
    TempDir dir;
    const auto target = dir / QR_RESULT_FILE;
    write_file(target, "anterior");
    EXPECT_ANY_THROW(QrScanner::_atomic_json(target, nlohmann::ordered_json{{"p", "\xff"}}));
    EXPECT_EQ(read_file(target), "anterior");
    EXPECT_EQ(testing::list_dir(dir.path()), QR_RESULT_FILE);
}

TEST(QrAtomicJson, FailedReplacementLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir / QR_RESULT_FILE;
    std::filesystem::create_directory(target);
    EXPECT_ANY_THROW(QrScanner::_atomic_json(target, nlohmann::ordered_json{{"n", 1}}));
    EXPECT_EQ(testing::list_dir(dir.path()), QR_RESULT_FILE);
}

TEST(QrAtomicJson, ReaderNeverSeesAPartialFile) {
    TempDir dir;
    const auto target = dir / QR_RESULT_FILE;
    QrScanner::_atomic_json(target, nlohmann::ordered_json{{"i", -1}});
    std::atomic<bool> done{false};
    std::atomic<int> partial{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = read_file(target);
            ++reads;
            if (!nlohmann::json::accept(text)) ++partial;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Sizes vary, so a torn read would show as invalid JSON.
        QrScanner::_atomic_json(
            target, nlohmann::ordered_json{{"i", i}, {"pad", std::string(i * 37 % 9000, 'x')}});
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
}

}  // namespace
}  // namespace camaralumo
