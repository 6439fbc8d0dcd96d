// The Windows builds of OpenCV, libjpeg-turbo, libpng, zlib, zxing-cpp and
// libcurl from scripts/mingw_deps.sh, used as the camera view uses them: image
// files, circle detection, a window, a QR code and an HTTP still image behind
// Digest authentication (the server is tests/mingw_deps/auth_server.py, its
// port in $SMOKE_HTTP_PORT).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio/registry.hpp>
#include <string>
#include <vector>

#if SMOKE_WITH_ZXING
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

namespace {

namespace fs = std::filesystem;

// The line of OpenCV's build summary that starts with `label`.
std::string build_line(const std::string& label) {
    const std::string info = cv::getBuildInformation();
    const auto at = info.find(label);
    if (at == std::string::npos) {
        return {};
    }
    return info.substr(at, info.find('\n', at) - at);
}

TEST(OpenCVBuild, HasTheWindowsBackendsAndThePrefixLibraries) {
    struct Fact {
        const char* label;
        std::string expected;
    };
    const std::string prefix = CAMARALUMO_MINGW_DEPS;
    const std::vector<Fact> facts = {
        {"Win32 UI:", "YES"},
        {"DirectShow:", "YES"},
        {"Parallel framework:", "pthreads"},
        {"JPEG:", prefix + "/lib/libjpeg.a"},
        {"PNG:", prefix + "/lib/libpng16.a"},
        {"ZLib:", "/usr/x86_64-w64-mingw32/lib/libz.a"},
    };
    for (const auto& fact : facts) {
        EXPECT_NE(build_line(fact.label).find(fact.expected), std::string::npos)
            << fact.label << " should name " << fact.expected << ", is: " << build_line(fact.label);
    }
    const auto backends = cv::videoio_registry::getCameraBackends();
    EXPECT_NE(std::find(backends.begin(), backends.end(), cv::CAP_DSHOW), backends.end())
        << "DirectShow is not a camera backend";
}

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const cv::Point kCentre{321, 237};
constexpr int kRadius = 60;

// A mark as the camera sees one: a dark disc on light paper.
cv::Mat paper_with_mark() {
    cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar(225, 228, 230));
    cv::circle(image, kCentre, kRadius, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_AA);
    return image;
}

std::string file_start(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

class ImageFiles : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("mingw_deps_smoke_" + std::to_string(std::rand()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(ImageFiles, JpegDecodesPngRoundTripsAndTheMarkIsFound) {
    const fs::path jpeg = folder_ / "frame.jpg";
    ASSERT_TRUE(cv::imwrite(jpeg.string(), paper_with_mark(), {cv::IMWRITE_JPEG_QUALITY, 90}));
    EXPECT_EQ(file_start(jpeg, 3), "\xFF\xD8\xFF");
    const cv::Mat frame = cv::imread(jpeg.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(frame.size(), cv::Size(kWidth, kHeight));

    const fs::path png = folder_ / "frame.png";
    ASSERT_TRUE(cv::imwrite(png.string(), frame));
    EXPECT_EQ(file_start(png, 8), "\x89PNG\r\n\x1A\n");
    const cv::Mat back = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), frame.size());
    EXPECT_EQ(cv::norm(back, frame, cv::NORM_INF), 0.0) << "PNG is lossless";

    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray, gray, cv::Size(5, 5), 1.5);
    std::vector<cv::Vec3f> circles;
    cv::HoughCircles(gray, circles, cv::HOUGH_GRADIENT, 1, 100, 120, 30, 40, 80);
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_NEAR(circles[0][0], kCentre.x, 2.0);
    EXPECT_NEAR(circles[0][1], kCentre.y, 2.0);
    EXPECT_NEAR(circles[0][2], kRadius, 2.0);

    // The edge map is the mark's outline: about its circumference, all of it on the circle.
    cv::Mat edges;
    cv::Canny(gray, edges, 50, 150);
    std::vector<cv::Point> on;
    cv::findNonZero(edges, on);
    int near_circle = 0;
    for (const auto& p : on) {
        near_circle += std::abs(std::hypot(p.x - kCentre.x, p.y - kCentre.y) - kRadius) <= 2.0;
    }
    EXPECT_GT(near_circle, 0.8 * 2 * CV_PI * kRadius);
    EXPECT_EQ(near_circle, static_cast<int>(on.size()));
}

TEST_F(ImageFiles, BrokenImagesAreRefusedNotCrashed) {
    // libjpeg and libpng leave a broken file through longjmp across OpenCV's frames.
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"text", "not an image"},
        {"jpeg_header_only",
         std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(64, '\x55')},
        {"png_signature_then_junk", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\x55')},
    };
    for (const auto& c : cases) {
        const std::vector<uchar> buffer(c.bytes.begin(), c.bytes.end());
        cv::Mat decoded;
        EXPECT_NO_THROW(decoded = cv::imdecode(buffer, cv::IMREAD_COLOR)) << c.name;
        EXPECT_TRUE(decoded.empty()) << c.name;
        const fs::path file = folder_ / (std::string(c.name) + ".png");
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_TRUE(cv::imread(file.string()).empty()) << c.name;
    }
    EXPECT_TRUE(cv::imread((folder_ / "missing.jpg").string()).empty());
    std::ofstream(folder_ / "empty.jpg", std::ios::binary).close();
    EXPECT_TRUE(cv::imread((folder_ / "empty.jpg").string()).empty());
    // OpenCV's own error: a C++ exception through the static library's frames.
    EXPECT_THROW(cv::imdecode(std::vector<uchar>{}, cv::IMREAD_COLOR), cv::Exception);
}

TEST(Window, OpensShowsAFrameAndCloses) {
    const cv::Mat frame = paper_with_mark();
    cv::namedWindow("mingw_deps_smoke", cv::WINDOW_AUTOSIZE);
    cv::imshow("mingw_deps_smoke", frame);
    cv::waitKey(50);
    const cv::Rect shown = cv::getWindowImageRect("mingw_deps_smoke");
    EXPECT_EQ(shown.size(), frame.size());
    cv::destroyAllWindows();
    cv::waitKey(1);
}

#if SMOKE_WITH_ZXING
// "CAMARALUMO-QR-1", version 1, level M, as Debian's zxing-cpp writer makes it.
const char* const kQrModules[] = {
    "#######..#.##.#######", "#.....#..###..#.....#", "#.###.#.##.##.#.###.#",
    "#.###.#..#.#..#.###.#", "#.###.#...#.#.#.###.#", "#.....#.....#.#.....#",
    "#######.#.#.#.#######", "........##.##........", "###.########.##...#..",
    "####...####..####..##", "#.#####.....####.#.##", "#..##...##....###.###",
    "##..###.##..##.####.#", "........#..#.#..##.##", "#######.####.#.#.##..",
    "#.....#.#.#####.##..#", "#.###.#.#..#.....#.##", "#.###.#..#.#.#..##.#.",
    "#.###.#.##..#.###...#", "#.....#.#..#.#.##..##", "#######.#...####.##.#",
};

TEST(Qr, DecodesAPrintedCodeAndNothingInBlankPaper) {
    constexpr int kModule = 8;
    constexpr int kQuiet = 4;
    const int side = (21 + 2 * kQuiet) * kModule;
    cv::Mat page(side + 200, side + 300, CV_8UC1, cv::Scalar(235));
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            if (kQrModules[y][x] == '#') {
                cv::rectangle(page,
                              cv::Rect(150 + (kQuiet + x) * kModule, 100 + (kQuiet + y) * kModule,
                                       kModule, kModule),
                              cv::Scalar(20), cv::FILLED);
            }
        }
    }
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
    const auto read = ZXing::ReadBarcode(
        ZXing::ImageView(page.data, page.cols, page.rows, ZXing::ImageFormat::Lum), hints);
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.text(), "CAMARALUMO-QR-1");

    const cv::Mat blank(page.size(), CV_8UC1, cv::Scalar(235));
    EXPECT_FALSE(
        ZXing::ReadBarcode(
            ZXing::ImageView(blank.data, blank.cols, blank.rows, ZXing::ImageFormat::Lum), hints)
            .isValid());
}
#else
TEST(Qr, DecodesAPrintedCodeAndNothingInBlankPaper) {
    GTEST_SKIP() << "built without zxing-cpp: scripts/mingw_deps.sh could not build it";
}
#endif

TEST(Curl, IsTheSchannelHttpOnlyBuild) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::string(info->ssl_version ? info->ssl_version : "").find("Schannel"),
              std::string::npos);
    EXPECT_TRUE(info->features & CURL_VERSION_SSPI);
    std::vector<std::string> protocols;
    for (auto p = info->protocols; *p != nullptr; ++p) {
        protocols.emplace_back(*p);
    }
    EXPECT_EQ(protocols, (std::vector<std::string>{"http", "https"}));
}

size_t keep_body(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

Answer get(const std::string& url, unsigned long auth, const std::string& user,
           const std::string& password) {
    Answer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(auth));
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

TEST(Curl, GetsAStillImageBehindBasicAndDigest) {
    const char* port = std::getenv("SMOKE_HTTP_PORT");
    ASSERT_NE(port, nullptr)
        << "SMOKE_HTTP_PORT is not set (scripts/mingw_deps_smoke.sh starts the server)";
    const std::string base = std::string("http://127.0.0.1:") + port;
    struct Case {
        const char* path;
        unsigned long auth;
        const char* password;
        long status;
    };
    const std::vector<Case> cases = {
        {"/digest/still.jpg", CURLAUTH_DIGEST, "secreto", 200},
        {"/digest/still.jpg", CURLAUTH_DIGEST, "otro", 401},
        {"/digest/still.jpg", CURLAUTH_ANY, "secreto", 200},
        {"/basic/still.jpg", CURLAUTH_BASIC, "secreto", 200},
        {"/basic/still.jpg", CURLAUTH_BASIC, "otro", 401},
    };
    curl_global_init(CURL_GLOBAL_ALL);
    for (const auto& c : cases) {
        const Answer answer = get(base + c.path, c.auth, "operador", c.password);
        ASSERT_EQ(answer.code, CURLE_OK) << c.path << ": " << curl_easy_strerror(answer.code);
        EXPECT_EQ(answer.status, c.status) << c.path << " with " << c.password;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, std::string("still ") + c.path);
        }
    }
    // Nobody listens on port 1.
    EXPECT_EQ(get("http://127.0.0.1:1/", CURLAUTH_DIGEST, "a", "b").code, CURLE_COULDNT_CONNECT);
    curl_global_cleanup();
}

}  // namespace
