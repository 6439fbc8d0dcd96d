#include "camera/platform/named_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <optional>

#include "tests/support/drop_privileges.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::platform {
namespace {

class NamedLockTest : public ::testing::Test {
  protected:
    void SetUp() override { runtime_dir_.emplace("XDG_RUNTIME_DIR", dir_.path().string()); }
    void TearDown() override { runtime_dir_.reset(); }
    std::optional<camaralumo::testing::ScopedEnv> runtime_dir_;
    camaralumo::testing::TempDir dir_;
};

// Lock files are how the named mutex is made on POSIX systems only.
#ifdef _WIN32
#define SKIP_WITHOUT_LOCK_FILES() \
    GTEST_SKIP() << "Windows names a kernel mutex: there is no lock file"
#else
#define SKIP_WITHOUT_LOCK_FILES() (void)0
#endif

TEST_F(NamedLockTest, NamesMapToLockFiles) {
    SKIP_WITHOUT_LOCK_FILES();
    EXPECT_EQ(lock_file_for("Local\\Arvent_CamaraLumo_Camera"),
              dir_.path() / "Arvent_CamaraLumo_Camera.lock");
    EXPECT_EQ(lock_file_for("Global\\Arvent_CamaraLumo_Mutex"),
              std::filesystem::path("/tmp/Arvent_CamaraLumo_Mutex.lock"));
}

TEST_F(NamedLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    NamedLock first("Local\\cam_test");
    ASSERT_EQ(first.try_lock(), LockResult::Acquired);
    // Another thread: a Windows mutex is re-entered by the thread that owns it.
    NamedLock second("Local\\cam_test");
    EXPECT_EQ(std::async(std::launch::async, [&] { return second.try_lock(); }).get(),
              LockResult::Busy);
    NamedLock other("Local\\other_test");
    EXPECT_EQ(other.try_lock(), LockResult::Acquired) << "names are independent";
    first.unlock();
    EXPECT_EQ(second.try_lock(), LockResult::Acquired);
}

TEST_F(NamedLockTest, AnotherProcessIsRefused) {
    SKIP_WITHOUT_FORK();  // the lease tests refuse a lease held by another process everywhere
    NamedLock held("Local\\cam_proc");
    ASSERT_EQ(held.try_lock(), LockResult::Acquired);
    const int code = camaralumo::testing::run_as_unprivileged([] {
        NamedLock mine("Local\\cam_proc");
        return mine.try_lock() == LockResult::Busy ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(NamedLockTest, LockFileIsNeverTruncated) {
    SKIP_WITHOUT_LOCK_FILES();
    const auto file = lock_file_for("Local\\keep");
    camaralumo::testing::write_file(file, "content");
    NamedLock lock("Local\\keep");
    ASSERT_EQ(lock.try_lock(), LockResult::Acquired);
    EXPECT_EQ(camaralumo::testing::read_file(file), "content");
}

TEST_F(NamedLockTest, LinkIsNotFollowed) {
    SKIP_WITHOUT_LOCK_FILES();
    const auto target = dir_ / "target";
    camaralumo::testing::write_file(target, "t");
    std::filesystem::create_symlink(target, lock_file_for("Local\\linked"));
    NamedLock lock("Local\\linked");
    std::string error;
    EXPECT_EQ(lock.try_lock(&error), LockResult::Failed);
    EXPECT_FALSE(error.empty());
}

TEST(NamedLockFallbackFolder, FolderOfAnotherUserIsRefused) {
    if (!camaralumo::testing::can_drop_privileges()) GTEST_SKIP() << "needs root";
    // The unprivileged child (uid 65534) finds its fallback folder made by root.
    const std::filesystem::path planted = "/tmp/camaralumo-65534";
    std::error_code ec;
    std::filesystem::remove_all(planted, ec);
    std::filesystem::create_directory(planted);
    std::filesystem::permissions(planted, std::filesystem::perms::all);
    const int code = camaralumo::testing::run_as_unprivileged([] {
        camaralumo::testing::set_env("XDG_RUNTIME_DIR", std::nullopt);
        NamedLock lock("Local\\planted_test");
        std::string error;
        if (lock.try_lock(&error) != LockResult::Failed) return 1;
        return error.find("/tmp/camaralumo-65534") != std::string::npos ? 0 : 2;
    });
    std::filesystem::remove_all(planted, ec);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace camaralumo::platform
