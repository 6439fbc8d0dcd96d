// The simulated camera's own upkeep over long runs with dropped connections.
#include "sim/camera/sim_camera.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace camaralumo
