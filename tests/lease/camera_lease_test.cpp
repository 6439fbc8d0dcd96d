#include "camera/core/camera_lease.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "camera/platform/named_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using camaralumo::testing::ChildProcess;

// Each test gets its own lock folder, so runs in parallel do not meet.
class CameraLeaseTest : public ::testing::Test {
  protected:
    void SetUp() override { runtime_dir_.emplace("XDG_RUNTIME_DIR", dir_.path().string()); }
    void TearDown() override { runtime_dir_.reset(); }
    std::optional<camaralumo::testing::ScopedEnv> runtime_dir_;

    // A helper process that took (or failed to take) the lease; its first line.
    static std::unique_ptr<ChildProcess> holder(const std::string& name, std::string* said,
                                                const char* mode = "hold") {
        auto child =
            std::make_unique<ChildProcess>(std::vector<std::string>{LEASE_HOLDER_PATH, name, mode});
        *said = child->read_line().value_or("<no answer>");
        return child;
    }

    // A helper process holding the lease; nullptr when it could not take it.
    static std::unique_ptr<ChildProcess> held_elsewhere(
        const std::string& name = CAMERA_MUTEX_NAME) {
        std::string said;
        auto child = holder(name, &said);
        EXPECT_EQ(said, "held");
        return said == "held" ? std::move(child) : nullptr;
    }

    camaralumo::testing::TempDir dir_;
};

TEST_F(CameraLeaseTest, DefaultNameIsTheCameraMutex) {
    CameraLease lease;
    EXPECT_EQ(lease.name, "Local\\Arvent_CamaraLumo_Camera");
    EXPECT_FALSE(lease.acquired());
    ASSERT_TRUE(lease.acquire());
#ifndef _WIN32  // Windows names a kernel mutex: there is no lock file
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Arvent_CamaraLumo_Camera.lock"));
#endif
}

TEST_F(CameraLeaseTest, SecondObjectOfTheProcessIsRefusedUntilTheFirstReleases) {
    CameraLease first;
    CameraLease second;
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.acquire()) << "acquiring again while held";
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.acquired());
    first.release();
    EXPECT_FALSE(first.acquired());
    first.release();  // nothing held: no effect
    EXPECT_TRUE(second.acquire());
    EXPECT_FALSE(first.acquire()) << "the released object is now the one refused";
}

TEST_F(CameraLeaseTest, ReleaseWithoutHoldingLeavesOthersAlone) {
    CameraLease holder;
    CameraLease idle;
    ASSERT_TRUE(holder.acquire());
    idle.release();  // must not drop the name the holder reserved
    CameraLease third;
    EXPECT_FALSE(third.acquire());
}

TEST_F(CameraLeaseTest, DestroyingAHeldLeaseGivesItBack) {
    {
        CameraLease held;
        ASSERT_TRUE(held.acquire());
    }
    CameraLease next;
    EXPECT_TRUE(next.acquire());
}

TEST_F(CameraLeaseTest, LockThatCannotBeTakenRefusesAndKeepsNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "made with a folder in place of the lock file, which Windows does not use";
#endif
    // A folder where the lock file should be: the lock fails, not just "busy".
    const auto blocker = platform::lock_file_for(CAMERA_MUTEX_NAME);
    std::filesystem::create_directory(blocker);
    CameraLease lease;
    EXPECT_FALSE(lease.acquire());
    EXPECT_FALSE(lease.acquired());
    std::filesystem::remove(blocker);
    EXPECT_TRUE(lease.acquire()) << "the refused attempt left its name reserved";
}

TEST_F(CameraLeaseTest, AnotherProcessIsRefusedAtOnceBothWays) {
    auto child = held_elsewhere();
    ASSERT_TRUE(child);
    CameraLease mine;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(mine.acquire());
    // Refused at once, not after a wait for the holder (generous for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    child->close_input();
    ASSERT_EQ(child->wait(), 0);
    ASSERT_TRUE(mine.acquire()) << "free once the other process released it";

    std::string said;
    auto refused = holder(CAMERA_MUTEX_NAME, &said);
    EXPECT_EQ(said, "busy");
    EXPECT_EQ(refused->wait(), 0);
}

TEST_F(CameraLeaseTest, LeaseOfAKilledHolderIsFreeAgain) {
    auto child = held_elsewhere();
    ASSERT_TRUE(child);
    CameraLease mine;
    ASSERT_FALSE(mine.acquire());
    child->kill();
    EXPECT_TRUE(mine.acquire());
}

TEST_F(CameraLeaseTest, NamesAreIndependent) {
    auto child = held_elsewhere();
    ASSERT_TRUE(child);
    CameraLease other("Local\\Arvent_CamaraLumo_Camera_Test");
    EXPECT_TRUE(other.acquire());
    std::string said;
    auto second = holder("Local\\Arvent_CamaraLumo_Camera_Test", &said);
    EXPECT_EQ(said, "busy");
}

TEST_F(CameraLeaseTest, ScopedUseRefusedWithTheMessageAndLeftFree) {
    auto child = held_elsewhere();
    ASSERT_TRUE(child);
    CameraLease lease;
    try {
        ScopedCameraLease scope(lease);
        FAIL() << "entered while another process holds the lease";
    } catch (const CameraBusyError& e) {
        EXPECT_STREQ(e.what(),
                     "La camara ya esta siendo utilizada por CamaraLumo u otra herramienta.");
    }
    EXPECT_FALSE(lease.acquired());
    std::string said;
    auto scoped_child = holder(CAMERA_MUTEX_NAME, &said, "scoped");
    EXPECT_EQ(said, "La camara ya esta siendo utilizada por CamaraLumo u otra herramienta.");

    child->kill();
    {
        ScopedCameraLease scope(lease);
        EXPECT_TRUE(lease.acquired());
    }
    EXPECT_FALSE(lease.acquired());
    EXPECT_TRUE(held_elsewhere()) << "leaving the block gave the lease back";
}

TEST_F(CameraLeaseTest, ScopedUseReleasesWhenTheBlockFails) {
    CameraLease lease;
    EXPECT_THROW(
        {
            ScopedCameraLease scope(lease);
            throw std::runtime_error("camera failed");
        },
        std::runtime_error);
    EXPECT_FALSE(lease.acquired());
    CameraLease other;
    EXPECT_TRUE(other.acquire());
}

}  // namespace
}  // namespace camaralumo
