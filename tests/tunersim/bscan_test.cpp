// SPDX-License-Identifier: MIT
// The blind-scan driver files, read and written the way the tool does it:
// `cat` and `echo` run by /bin/sh.
#include "sim_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Base path of frontend 0's blind-scan files inside the simulated /proc.
const std::string dir0 = "/proc/stb/frontend/0/";

// Runs script under /bin/sh inside the simulator, whose scenario text declares the driver files
// and their answers. The returned run holds the exit status, both output streams and the call log.
simtest::SimRun shell(const std::string &scenario, const std::string &script) {
    return simtest::run_sim(scenario, {"/bin/sh", "-c", script});
}

TEST(TunersimBscan, StatusSequenceResultSelectionStartAndStop) {
    SIM_REQUIRE();
    // Each status line is served by one read of bscan_status, in order, and the last one keeps
    // being served. Results are picked by the 0-based index written to bscan_results.
    const simtest::SimRun run = shell("bscan 0\n"
                                      "status 0 0\n"
                                      "status 0 0\n"
                                      "status 1 3\n"
                                      "result 1200000 27500000 0\n"
                                      "result 1362000 22000000 1\n",
                                      "cd /proc/stb/frontend/0\n"
                                      "echo 950000 2150000 2000000 45000000 > bscan_start\n"
                                      "for i in 1 2 3 4; do cat bscan_status; done\n"
                                      "echo 1 > bscan_results; cat bscan_results\n"
                                      "cat bscan_results\n"           // the selection stays
                                      "echo 7 > bscan_results; cat bscan_results\n" // beyond the list: empty
                                      "echo 0 > bscan_results; cat bscan_results\n"
                                      "echo 1 > bscan_stop\n"
                                      "echo 1 2 3 4 > bscan_start; cat bscan_status\n"); // a new scan starts over
    ASSERT_EQ(run.status, 0) << run.err;
    // Four cats over three status lines give "1 3" twice. Selection 1 is the second result, 7
    // yields nothing and 0 gives the first. After stop and a new start the status list begins
    // again at "0 0".
    EXPECT_EQ(run.out, "0 0\n0 0\n1 3\n1 3\n"
                       "1362000 22000000 1\n1362000 22000000 1\n"
                       "1200000 27500000 0\n"
                       "0 0\n");
    EXPECT_EQ(run.err, "");

    // Two start writes: the first scan and the restart after the stop.
    const auto starts = run.find(dir0 + "bscan_start", "write");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].field("text"), "950000 2150000 2000000 45000000\n");
    const simtest::CallEntry *start_open = run.first(dir0 + "bscan_start", "open");
    ASSERT_NE(start_open, nullptr);
    // The shell's > redirection shows in the log as O_WRONLY|O_TRUNC.
    EXPECT_EQ(start_open->field("flags"), "O_WRONLY|O_TRUNC");
    const auto stops = run.find(dir0 + "bscan_stop", "write");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].field("text"), "1\n");
    // Four reads come from the loop and one from after the restart.
    EXPECT_EQ(run.find(dir0 + "bscan_status", "open").size(), 5u);
    const auto result_writes = run.find(dir0 + "bscan_results", "write");
    ASSERT_EQ(result_writes.size(), 3u);
    // The writes are 1, 7 and 0 in that order, so index 1 is the out-of-range selection.
    EXPECT_EQ(result_writes[1].field("text"), "7\n");
}

// One case: the scenario's status line and the exact bytes cat must copy out.
struct ServedText {
    const char *name;
    std::string setting; // a bscan setting line
    std::string bytes;   // what cat must deliver
};

class TunersimBscanText : public testing::TestWithParam<ServedText> {};

TEST_P(TunersimBscanText, IsServedByteForByte) {
    SIM_REQUIRE();
    const ServedText &c = GetParam();
    // Frontend 2 is used here. cat writes into a file under /tmp, which read_tmp returns as
    // stored, so NUL bytes and a missing newline survive the comparison.
    const simtest::SimRun run = shell("bscan 2\n" + c.setting + "\n",
                                      "cat /proc/stb/frontend/2/bscan_status > /tmp/status");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.read_tmp("status"), c.bytes);
    // field() undoes the log's quoting, so the logged text compares equal to the raw bytes.
    const auto reads = run.find("/proc/stb/frontend/2/bscan_status", "read");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].field("text"), c.bytes); // the log quotes and escapes it
}

// A status line gains a trailing newline, while status-raw serves its text as is. Backslash
// escapes (\0, \n, \t, \x31, \\) are decoded, and an empty status line yields just "\n". Numbers
// wider than 32 bits and a 300-byte line pass unchanged. The final lambda turns each case's name
// into the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Lines, TunersimBscanText,
    testing::Values(ServedText{"Plain", "status 1 3", "1 3\n"},
                    ServedText{"RawWithoutNewline", "status-raw 1 3", "1 3"},
                    ServedText{"Empty", "status-raw", ""},
                    ServedText{"EmptyLine", "status ", "\n"},
                    ServedText{"NulByte", "status-raw 1\\0 3\\n", std::string("1\0 3\n", 5)},
                    ServedText{"Escapes", "status \\x31\\t\\\\ \"q\"", "1\t\\ \"q\"\n"},
                    ServedText{"Beyond32Bits", "status 1 99999999999", "1 99999999999\n"},
                    ServedText{"LongLine", "status 1 " + std::string(298, '7'), "1 " + std::string(298, '7') + "\n"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(TunersimBscan, UnreadableAndMissingFiles) {
    SIM_REQUIRE();
    // status-error and result-error make reads of those files fail with the named errno. missing
    // removes the listed files from frontend 3's directory, and frontend 5 is never declared.
    const simtest::SimRun run = shell("bscan 0\n"
                                      "status-error EIO\n"
                                      "result-error EAGAIN\n"
                                      "bscan 3\n"
                                      "missing bscan_status bscan_start\n",
                                      "cat /proc/stb/frontend/0/bscan_status; echo status=$?\n"
                                      "cat /proc/stb/frontend/0/bscan_results; echo results=$?\n"
                                      "cat /proc/stb/frontend/3/bscan_status; echo missing=$?\n"
                                      "echo 1 > /proc/stb/frontend/3/bscan_start; echo create=$?\n"
                                      "ls /proc/stb/frontend/3\n"
                                      "cat /proc/stb/frontend/5/bscan_status; echo undeclared=$?\n");
    // cat exits 1 on each failed read or absent file. The redirection into the removed bscan_start
    // makes the shell return 2 without creating it, so ls shows only the two files left.
    EXPECT_EQ(run.out, "status=1\nresults=1\nmissing=1\ncreate=2\nbscan_results\nbscan_stop\nundeclared=1\n");
    EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Resource temporarily unavailable"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file"), std::string::npos) << run.err;
    // The first read of frontend 0's status carries the injected EIO.
    EXPECT_EQ(run.find("/proc/stb/frontend/0/bscan_status", "read").at(0).result, "-EIO");
    const auto creates = run.find("/proc/stb/frontend/3/bscan_start", "create");
    ASSERT_EQ(creates.size(), 1u);
    // Creating a file in the driver's directory is refused with EACCES rather than succeeding.
    EXPECT_EQ(creates[0].result, "-EACCES");
    // A name that is not there fails its lookup before any open; the log
    // keeps the attempt (the first missing part of the path), with the caller.
    for (const std::string path : {"/proc/stb/frontend/3/bscan_status", "/proc/stb/frontend/5"}) {
        const auto lookups = run.find(path, "lookup");
        ASSERT_FALSE(lookups.empty()) << path;
        EXPECT_EQ(lookups[0].result, "-ENOENT");
        EXPECT_GT(lookups[0].number("caller"), 0) << lookups[0].line;
        EXPECT_TRUE(run.find(path, "open").empty());
    }
}

// Without any bscan block nothing of /proc/stb exists; a tool looking for
// the driver still leaves its attempts in the log.
TEST(TunersimBscan, NoDriverLeavesTheLookupsInTheLog) {
    SIM_REQUIRE();
    // The scenario has only a frontend and no bscan block, so each cat fails at /proc/stb and the
    // shell exits with the last cat's status.
    const simtest::SimRun run = shell("frontend 0 0\n", "cat " + dir0 + "bscan_status; cat " + dir0 + "bscan_status");
    EXPECT_EQ(run.status, 1);
    const auto lookups = run.find("/proc/stb", "lookup");
    // Exactly one lookup per cat, each stopping at /proc/stb, the first part of the path that does
    // not exist.
    ASSERT_EQ(lookups.size(), 2u);
    for (const simtest::CallEntry &lookup : lookups)
        EXPECT_EQ(lookup.result, "-ENOENT") << lookup.line;
}

} // namespace
