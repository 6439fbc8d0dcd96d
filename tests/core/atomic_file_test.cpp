#include "camera/core/atomic_file.h"

#include <gtest/gtest.h>

#include "camera/platform/file_errors.h"
#include "tests/support/drop_privileges.h"
#include "tests/support/replace_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace camaralumo {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
    TempDir dir;
    write_file(dir / "job.nc", "old");
    write_file_atomically(dir / "job.nc", "new content");
    EXPECT_EQ(read_file(dir / "job.nc"), "new content");
    EXPECT_EQ(list_dir(dir.path()), "job.nc");
}

TEST(AtomicFile, KeepsThePermissionsOfTheOldFile) {
    TempDir dir;
    using std::filesystem::perms;
    write_file(dir / "job.nc", "old");
    std::filesystem::permissions(dir / "job.nc", perms::owner_read | perms::owner_write);
    // What the system keeps of that mode (Windows: writable, no read-only flag).
    const perms mode = std::filesystem::status(dir / "job.nc").permissions();
    write_file_atomically(dir / "job.nc", "new");
    EXPECT_EQ(std::filesystem::status(dir / "job.nc").permissions(), mode);
    EXPECT_EQ(read_file(dir / "job.nc"), "new");
}

TEST(AtomicFile, ReadOnlyFileIsNotReplaced) {
    if (testing::running_under_wine())
        GTEST_SKIP() << "Wine's MoveFileExW replaces a read-only target, which Windows refuses";
    TempDir dir;
    using std::filesystem::perms;
    write_file(dir / "job.nc", "old");
    std::filesystem::permissions(dir / "job.nc", perms::owner_read | perms::group_read);
    EXPECT_THROW(write_file_atomically(dir / "job.nc", "new"), std::filesystem::filesystem_error);
    EXPECT_EQ(read_file(dir / "job.nc"), "old");
    EXPECT_EQ(list_dir(dir.path()), "job.nc");
}

TEST(AtomicFile, CreatesMissingFolders) {
    TempDir dir;
    write_file_atomically(dir / "a" / "b" / "f.txt", "x");
    EXPECT_EQ(read_file(dir / "a" / "b" / "f.txt"), "x");
}

TEST(AtomicFile, FailedRenameKeepsTheOldTargetAndRemovesTheTemporary) {
    TempDir dir;
    // A non-empty folder cannot be replaced by a file.
    std::filesystem::create_directory(dir / "target");
    write_file(dir / "target" / "inside", "kept");
    EXPECT_THROW(write_file_atomically(dir / "target", "data"), std::filesystem::filesystem_error);
    EXPECT_EQ(read_file(dir / "target" / "inside"), "kept");
    EXPECT_EQ(list_dir(dir.path()), "target");
}

TEST(AtomicFile, FailedRenameOverARegularFileKeepsItAndLeavesNoTemporary) {
    if (!testing::can_drop_privileges()) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    // In a sticky shared folder another user may create files but not replace ours.
    const auto shared = dir / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    write_file(shared / "job.nc", "old");
    const int code = testing::run_as_unprivileged([&] {
        try {
            write_file_atomically(shared / "job.nc", "new");
            return 1;
        } catch (const std::filesystem::filesystem_error&) {
            return 0;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(shared / "job.nc"), "old");
    EXPECT_EQ(list_dir(shared), "job.nc");
}

TEST(AtomicFile, FolderThatIsAFileFails) {
    TempDir dir;
    write_file(dir / "plain", "p");
    EXPECT_THROW(write_file_atomically(dir / "plain" / "f.txt", "x"),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(read_file(dir / "plain"), "p");
}

TEST(AtomicFile, TemporaryIsNamedAfterTheTarget) {
    TempDir dir;
    // A failed rename names the temporary, which sits in the target's folder.
    platform::set_replace_fault(
        [](const auto&, const auto&) { return std::make_error_code(std::errc::io_error); });
    try {
        write_file_atomically(dir / "t.ini", "data");
        ADD_FAILURE();
    } catch (const std::filesystem::filesystem_error& e) {
        const std::string temp = e.path1().filename().string();
        EXPECT_EQ(temp.rfind(".t.ini.", 0), 0u) << temp;
        EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp") << temp;
        EXPECT_EQ(e.path1().parent_path(), dir.path());
    }
    platform::set_replace_fault(nullptr);
}

// Another program holding the target open (Windows: without delete sharing)
// makes the rename fail for a moment: a short hold is waited out, a long one
// is reported as such, and the old file stays whole either way.
TEST(AtomicFile, TargetHeldOpenIsWaitedForBrieflyThenReportedInUse) {
    struct Case {
        int held_attempts;
        bool replaced;
    };
    for (const Case c : {Case{2, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.held_attempts);
        TempDir dir;
        write_file(dir / "qr.json", "old");
        testing::HeldFile held("qr.json", c.held_attempts);
        if (c.replaced) {
            write_file_atomically(dir / "qr.json", "new");
            EXPECT_EQ(held.attempts(), 3);
        } else {
            try {
                write_file_atomically(dir / "qr.json", "new");
                ADD_FAILURE() << "a file held open was replaced";
            } catch (const std::filesystem::filesystem_error& e) {
                EXPECT_EQ(e.code(), platform::FileError::in_use) << e.what();
            }
            EXPECT_GT(held.attempts(), 3);
        }
        EXPECT_EQ(read_file(dir / "qr.json"), c.replaced ? "new" : "old");
        EXPECT_EQ(list_dir(dir.path()), "qr.json");
    }
}

TEST(AtomicFile, FailuresThatDoNotPassAreNotRetried) {
    TempDir dir;
    write_file(dir / "f.txt", "old");
    int attempts = 0;
    platform::set_replace_fault([&](const auto&, const auto&) {
        ++attempts;
        return std::make_error_code(std::errc::io_error);
    });
    try {
        write_file_atomically(dir / "f.txt", "new");
        ADD_FAILURE();
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::io_error);
    }
    platform::set_replace_fault(nullptr);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(read_file(dir / "f.txt"), "old");
    EXPECT_EQ(list_dir(dir.path()), "f.txt");
}

// A symbolic link in the target's place, to a file or to nothing: a rename
// would put a file where the link was and leave the linked file behind.
TEST(AtomicFile, SymbolicLinkTargetIsRefusedAndLeftAsItIs) {
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        TempDir dir;
        write_file(dir / "real.ini", "real");
        std::error_code ec;
        std::filesystem::create_symlink(dangling ? dir / "missing.ini" : dir / "real.ini",
                                        dir / "camera_config.ini", ec);
        if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
        try {
            write_file_atomically(dir / "camera_config.ini", "new");
            ADD_FAILURE() << "a link was replaced";
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), platform::FileError::symbolic_link) << e.what();
        }
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "camera_config.ini"));
        EXPECT_EQ(read_file(dir / "real.ini"), "real");
        EXPECT_EQ(list_dir(dir.path()), "camera_config.ini real.ini");
    }
}

}  // namespace
}  // namespace camaralumo
