// SPDX-License-Identifier: MIT
// The diagnostic channel and the debug log opener.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "debug_log_capture.h"

namespace {

using DbgLog = DebugLogTest;

// Level 0 text goes to stderr and to the log, while levels 1 and 2 go to the log only. No newline
// is added between calls, so the log shows the four pieces in call order. The console sees only
// the two level 0 pieces, joined as "Freq: 474000000, Band: 8, Lcn: 3\n".
TEST_F(DbgLog, LevelZeroGoesToConsoleAndLogOtherLevelsToTheLogOnly)
{
    // Capture starts before the first call so that every level 0 piece is recorded.
    testing::internal::CaptureStderr();
    dbgLog(0, "Freq: %d, Band: %d", 474000000, 8);
    dbgLog(1, "**WARNING**, no FE_HAS_LOCK_SET, stat=%x\n", 0x1eu);
    dbgLog(2, "[level two]");
    dbgLog(0, ", Lcn: %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Freq: 474000000, Band: 8, Lcn: 3\n");
    EXPECT_EQ(debug_log(), "Freq: 474000000, Band: 8**WARNING**, no FE_HAS_LOCK_SET, stat=1e\n"
                           "[level two], Lcn: 3\n");
}

// This is a plain TEST without the fixture, so no log is open. Level 1 output then has nowhere to
// go and is dropped, while level 0 output still reaches stderr.
TEST(DbgLogWithoutLog, LevelZeroStillReachesTheConsole)
{
    // This depends on DebugLogTest::TearDown and close_debug_log resetting fDbg. A log left open
    // by an earlier test would make this test meaningless.
    ASSERT_EQ(fDbg, nullptr);
    testing::internal::CaptureStderr();
    dbgLog(1, "hidden\n");
    dbgLog(0, "shown %s\n", "here");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown here\n");
}

// "%.*s" with precision 7 copies exactly the seven characters 100%s%n. They must reach both
// outputs literally, so dbgLog must not pass its formatted text through printf formatting a second
// time.
TEST_F(DbgLog, WritesTheFormattedTextAsPlainText)
{
    testing::internal::CaptureStderr();
    dbgLog(0, ", Prov: '%.*s'", 7, "100%s%n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ", Prov: '100%s%n'");
    EXPECT_EQ(debug_log(), ", Prov: '100%s%n'");
}

// The return value is the untruncated length: "<" plus 3000 'a' plus ">" gives 3002. Both outputs
// carry only the first 1023 characters, "<" and 1022 'a', so the closing ">" is lost.
TEST_F(DbgLog, CutsALongMessageAtTheEndOfItsBuffer)
{
    const std::string long_text(3000, 'a');
    testing::internal::CaptureStderr();
    const int length = dbgLog(0, "<%s>", long_text.c_str());
    const std::string console = testing::internal::GetCapturedStderr();

    EXPECT_EQ(length, 3002);
    EXPECT_EQ(console, "<" + std::string(1022, 'a'));
    // The log is cut at the same point as the console.
    EXPECT_EQ(debug_log(), console);
}

// Each test gets its own directory under the system temp directory, and TearDown removes it, so
// files and links never leak between tests.
class DebugLogOpener : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to live in a writable
        // std::string.
        std::string pattern = (std::filesystem::temp_directory_path() / "chanprobe-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir / "chanprobe.log";
    }

    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::string contents(const std::filesystem::path &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    std::filesystem::path path;
};

// The umask is forced to 022 for the call so that the expected mode does not depend on the
// runner's umask. It is restored at once. The descriptor must also end up blocking, in append
// mode, and close-on-exec.
TEST_F(DebugLogOpener, CreatesAFileOnlyTheOwnerCanWrite)
{
    const mode_t old_mask = umask(022);
    FILE *log = open_debug_log(path.c_str());
    umask(old_mask);
    ASSERT_NE(log, nullptr);

    struct stat info {};
    ASSERT_EQ(fstat(fileno(log), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    const int status_flags = fcntl(fileno(log), F_GETFL);
    EXPECT_EQ(status_flags & O_NONBLOCK, 0);
    EXPECT_NE(status_flags & O_APPEND, 0);
    EXPECT_NE(fcntl(fileno(log), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(std::fclose(log), 0);
}

// Each of the two opens must append. A truncating open would lose "first run" and "second run".
TEST_F(DebugLogOpener, AppendsToWhatEarlierRunsWrote)
{
    // The temporary ofstream is destroyed at the end of the statement, so the file is closed
    // before the opener sees it.
    std::ofstream(path) << "first run\n";
    for (const char *line : {"second run\n", "third run\n"}) {
        FILE *log = open_debug_log(path.c_str());
        ASSERT_NE(log, nullptr);
        std::fputs(line, log);
        EXPECT_EQ(std::fclose(log), 0);
    }
    EXPECT_EQ(contents(path), "first run\nsecond run\nthird run\n");
}

// Both links are refused. Checking the target's content afterwards shows that nothing was written
// through the link.
TEST_F(DebugLogOpener, RefusesASymbolicLink)
{
    const std::filesystem::path target = dir / "target";
    std::ofstream(target) << "keep\n";
    std::filesystem::create_symlink(target, path);
    EXPECT_EQ(open_debug_log(path.c_str()), nullptr);
    EXPECT_EQ(contents(target), "keep\n");

    // A dangling link must not create its target either.
    const std::filesystem::path dangling = dir / "dangling";
    // The dangling link points at a path that does not exist yet. An opener that followed it with
    // O_CREAT would create "missing".
    std::filesystem::create_symlink(dir / "missing", dangling);
    EXPECT_EQ(open_debug_log(dangling.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(DebugLogOpener, RefusesAFileWithASecondLink)
{
    // Where fs.protected_hardlinks is off, anyone can link a file of root's
    // into /tmp under the log's name.
    const std::filesystem::path target = dir / "passwd";
    std::ofstream(target) << "root:x:0:0\n";
    // After this call path and target share one inode with a link count of 2, so the opener must
    // refuse the file even though the current user owns it.
    std::filesystem::create_hard_link(target, path);
    EXPECT_EQ(open_debug_log(path.c_str()), nullptr);
    EXPECT_EQ(contents(target), "root:x:0:0\n");
}

// The first open shows that an existing file owned by the effective user is accepted. Only root
// can hand the file to uid 1, so without root the rest is skipped.
TEST_F(DebugLogOpener, RefusesAFileOfAnotherOwner)
{
    std::ofstream(path) << "planted\n";
    // Owned by the effective user: accepted.
    FILE *log = open_debug_log(path.c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::fclose(log), 0);

    if (geteuid() != 0)
        GTEST_SKIP() << "giving the file to another user needs root";
    // The file still exists after this call but now belongs to another user. The content check
    // below shows that it was left untouched.
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    EXPECT_EQ(open_debug_log(path.c_str()), nullptr);
    EXPECT_EQ(contents(path), "planted\n");
}

// The sparse file is 2^31 + 10 = 2147483658 bytes. "after 2 GiB\n" adds 12 bytes, so the expected
// size is 2147483670. The fixture is not DebugLogTest, so fDbg is set and closed here by hand.
TEST_F(DebugLogOpener, AppendsToALogBeyond2GiB)
{
    // Sparse: no disk space is used. Without 64-bit file offsets a 32-bit
    // build can neither inspect nor append to it.
    const off_t size = (off_t{1} << 31) + 10;
    // The stream creates an empty file, and truncate then extends it sparsely to the target size.
    std::ofstream(path).close();
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    fDbg = open_debug_log(path.c_str());
    ASSERT_NE(fDbg, nullptr);
    dbgLog(1, "after 2 GiB\n");
    EXPECT_EQ(close_debug_log(), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size + 12);
    std::ifstream in(path, std::ios::binary);
    // Reading starts at the old end of file, where the appended message must begin.
    in.seekg(static_cast<std::streamoff>(size));
    std::string tail;
    std::getline(in, tail);
    EXPECT_EQ(tail, "after 2 GiB");
}

// A separate ifstream reads the file while the log is still open. It sees each message, including
// one without a newline, which shows that dbgLog pushes every message through before it returns.
TEST_F(DebugLogOpener, WritesEachMessageThroughAtOnce)
{
    fDbg = open_debug_log(path.c_str());
    ASSERT_NE(fDbg, nullptr);
    dbgLog(1, "**WARNING**, no FE_HAS_LOCK_SET, stat=%x\n", 3u);
    // Read by another descriptor while the log is still open, as after a kill.
    EXPECT_EQ(contents(path), "**WARNING**, no FE_HAS_LOCK_SET, stat=3\n");
    dbgLog(1, "Freq: %d", 474000000);
    EXPECT_EQ(contents(path), "**WARNING**, no FE_HAS_LOCK_SET, stat=3\nFreq: 474000000");
    EXPECT_EQ(close_debug_log(), 0);
    // close_debug_log must clear fDbg, as the debug log capture and later tests rely on it being
    // null.
    EXPECT_EQ(fDbg, nullptr);
}

// Every write to /dev/full fails with ENOSPC. Closing reports that error once and clears fDbg. A
// second close has nothing open and no remembered error, so it returns 0.
TEST(DebugLogClose, ReportsTheFirstFailedWriteAndForgetsItAfterwards)
{
    fDbg = std::fopen("/dev/full", "w");
    ASSERT_NE(fDbg, nullptr);
    testing::internal::CaptureStderr();
    // Level 0 goes to the failing log as well as the console, so the failure starts on the first
    // call.
    dbgLog(0, "Freq: %d, Band: %d", 474000000, 8);
    dbgLog(1, "**WARNING**, no FE_HAS_LOCK_SET, stat=%x\n", 3u);
    // The console is not affected by the log's failure.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Freq: 474000000, Band: 8");
    EXPECT_EQ(close_debug_log(), ENOSPC);
    EXPECT_EQ(fDbg, nullptr);
    EXPECT_EQ(close_debug_log(), 0);
}

// A FIFO, a character device and a directory must all be refused, because only a regular file is
// accepted.
TEST_F(DebugLogOpener, RefusesAnythingButARegularFile)
{
    // A FIFO nobody reads from would block an ordinary open for writing.
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(open_debug_log(path.c_str()), nullptr);
    EXPECT_EQ(open_debug_log("/dev/null"), nullptr);
    EXPECT_EQ(open_debug_log(dir.c_str()), nullptr);
}

} // namespace
