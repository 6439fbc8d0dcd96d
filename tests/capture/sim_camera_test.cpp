// The simulated camera's own upkeep over long runs with dropped connections.
#include "sim/camera/sim_camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "camera/platform/tcp_socket.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/polling.h"

namespace camaralumo {
namespace {

using testing::wait_until;

// With the camera closing every connection after one part, each client comes
// and goes; the threads that served them must not pile up until shutdown.
TEST(SimCamera, FinishedStreamThreadsAreCollectedWhileItRuns) {
    sim::SimCamera camera(testing::small_sim_options(60));
    sim::SimFaults faults;
    faults.close_every = 1;
    camera.set_faults(faults);
    constexpr int kConnections = 12;
    for (int i = 0; i < kConnections; ++i) {
        auto connection = platform::TcpConnection::connect("127.0.0.1", camera.tcp_port(), 2.0);
        char buffer[65536];
        while (connection->receive(buffer, sizeof buffer) > 0) {
        }
    }
    EXPECT_TRUE(wait_until([&] { return camera.stream_threads() == 0; }, 2.0))
        << camera.stream_threads() << " finished stream threads still held";
    auto again = platform::TcpConnection::connect("127.0.0.1", camera.tcp_port(), 2.0);
    char byte;
    EXPECT_GT(again->receive(&byte, 1), 0u) << "the camera still serves new connections";
}

// The control commands that place and turn the QR code; a bad command changes nothing.
TEST(SimCamera, QrPlaceCommandMovesTurnsAndSizesTheCode) {
    sim::SimCamera camera(testing::small_sim_options(10));
    EXPECT_EQ(camera.command("qr PIEZA 7"), "ok");
    EXPECT_EQ(camera.command("qr_place 120 80.5 30"), "ok");
    sim::SceneSettings s = camera.scene();
    EXPECT_EQ(s.qr_text, "PIEZA 7");
    EXPECT_DOUBLE_EQ(s.qr_x_mm, 120);
    EXPECT_DOUBLE_EQ(s.qr_y_mm, 80.5);
    EXPECT_DOUBLE_EQ(s.qr_angle_deg, 30);
    const double size = s.qr_size_mm;
    EXPECT_EQ(camera.command("qr_place 10 20 -90 25"), "ok");
    EXPECT_DOUBLE_EQ(camera.scene().qr_angle_deg, -90);
    EXPECT_DOUBLE_EQ(camera.scene().qr_size_mm, 25);
    EXPECT_NE(size, 25);
    for (const char* bad :
         {"qr_place", "qr_place 1 2", "qr_place a b c", "qr_place 1 2 3 0", "qr_place 1 2 3 -4"}) {
        EXPECT_EQ(camera.command(bad).rfind("error ", 0), 0u) << bad;
        EXPECT_DOUBLE_EQ(camera.scene().qr_x_mm, 10) << bad;
        EXPECT_DOUBLE_EQ(camera.scene().qr_size_mm, 25) << bad;
    }
}

// The swing after a move: around the point moved to, decaying, blurred while
// fast, and still once it is below a hundredth of a pixel.
TEST(SimCamera, AShakeSwingsAroundThePointAndDiesDown) {
    sim::SimShake shake;
    shake.amplitude_mm = 1.0;
    shake.decay_ms = 100;
    double previous_envelope = 1e9;
    for (const double t : {0.0, 0.05, 0.1, 0.2, 0.4}) {
        SCOPED_TRACE(t);
        const sim::ShakeState s = sim::shake_at(shake, t, 5.0);
        const double envelope = std::exp(-t / 0.1);
        EXPECT_TRUE(s.moving);
        EXPECT_LE(std::abs(s.dx_mm), envelope + 1e-12);
        EXPECT_LE(std::abs(s.dy_mm), envelope + 1e-12);
        EXPECT_LT(envelope, previous_envelope);
        EXPECT_GT(s.blur_px, 0.0);
        previous_envelope = envelope;
    }
    EXPECT_DOUBLE_EQ(sim::shake_at(shake, 0.0, 5.0).dx_mm, 1.0) << "starts at full swing";
    EXPECT_FALSE(sim::shake_at(shake, 2.0, 5.0).moving) << "e^-20 mm is far below a pixel";
    shake.amplitude_mm = 0;
    EXPECT_FALSE(sim::shake_at(shake, 0.0, 5.0).moving) << "amplitude 0 is off";
}

TEST(SimCamera, ShakeCommandTakesAmplitudeAndDecay) {
    sim::SimCamera camera(testing::small_sim_options(10));
    EXPECT_EQ(camera.command("shake 0.5 80"), "ok");
    EXPECT_EQ(camera.command("shake 0 80"), "ok");
    for (const char* bad : {"shake", "shake 1", "shake x 80", "shake -1 80", "shake 1 0"})
        EXPECT_EQ(camera.command(bad).rfind("error ", 0), 0u) << bad;
}

}  // namespace
}  // namespace camaralumo
