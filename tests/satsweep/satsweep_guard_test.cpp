// SPDX-License-Identifier: MIT
// satsweep end to end under tunersim where a scan is cut short or its report
// could get lost: a front end cancelling it by a signal, a driver that never
// finishes, two runs on one frontend, standard streams that are closed or
// full, and a caller's PATH that offers its own `cat`.
#include "driver_dialogue.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using simtest::CallEntry;
using simtest::SimRun;
using satsweep_test::driver_dialogue;
using satsweep_test::driver_dir;
using satsweep_test::opened_for_reading;
using satsweep_test::scan_dialogue;

using satsweep_test::scan_args;
using satsweep_test::scan_start_text;
// The dialogue entry a stop leaves; the cancel and lock tests expect it as the last entry and
// exactly once.
const std::string stop_step = "bscan_stop <- 1\n";
// What satsweep writes to standard error when its report cannot reach standard output, as in the
// full-device and closed-stdout rows.
const std::string lost_report = "satsweep: the transponder lines could not be written to standard output\n";

// Runs satsweep with the shared scan arguments under tunersim; `options` is taken by value so the
// caller's launcher, watch, prepare and tmp_dir pass through unchanged.
SimRun run_satsweep(const std::string &scenario, simtest::SimOptions options = {})
{
    std::vector<std::string> argv = {simtest::satsweep_path()};
    argv.insert(argv.end(), scan_args.begin(), scan_args.end());
    // Set here for every run, so any timeout in the caller's options is replaced by this one.
    options.timeout_seconds = 90; // the longest run here takes about 15 s
    return simtest::run_sim(scenario, argv, options);
}

// A driver that reports `running` polls of "still running", then finishes
// with `results` results.
std::string scan_scenario(int running, int results)
{
    // The scenario selects the bscan settings of frontend 0; each following line is one answer the
    // simulated driver gives.
    std::string scenario = "bscan 0\n";
    for (int poll = 0; poll < running; ++poll)
        scenario += "status 0 0\n";
    // For example scan_scenario(2, 1) gives two "status 0 0" lines, then "status 1 1" and a single
    // "result 1000000 27500000 0".
    scenario += "status 1 " + std::to_string(results) + "\n";
    for (int index = 0; index < results; ++index)
        scenario += "result " + std::to_string(1000000 + index * 1000) + " 27500000 0\n";
    return scenario;
}

std::string transponder_line(int index)
{
    // 10750000 is the driver's 1000000 plus the 9750000 added for band 0, so index 1 gives
    // 10751000, matching result 1 of scan_scenario.
    return "OK VERTICAL " + std::to_string(10750000 + index * 1000)
           + " 27500000 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n";
}

std::string transponder_lines(int count)
{
    std::string lines;
    for (int index = 0; index < count; ++index)
        lines += transponder_line(index);
    return lines;
}

// The command's process id, from the runner's start entry; 0 before it.
pid_t command_pid(const std::vector<CallEntry> &calls)
{
    // The runner's start entry has path "-"; only the first one counts.
    for (const CallEntry &entry : calls)
        if (entry.path == "-" && entry.op == "start")
            return static_cast<pid_t>(std::stol(entry.field("pid")));
    // Watchers take 0 as "not started yet" and keep waiting.
    return 0;
}

// Reads (opens for reading) of a blind-scan file of frontend 0.
long reads_of(const std::vector<CallEntry> &calls, const std::string &file)
{
    // Each poll of the status file and each fetch of a result opens the file for reading once, so
    // this counts polls or fetches so far.
    return std::count_if(calls.begin(), calls.end(), [&](const CallEntry &entry) {
        return entry.path == driver_dir(0) + file && opened_for_reading(entry);
    });
}

// A run kills with its own signal, never with 128 + n from a shell.
void expect_killed_by(const SimRun &run, int sig)
{
    // The status alone cannot tell a signal death from a shell exiting with 128 + n; the exit
    // entry's signal field can.
    EXPECT_EQ(run.status, 128 + sig) << run.err;
    const CallEntry *exit = run.first("-", "exit");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->field("signal"), std::to_string(sig)) << exit->line;
}

// ---------------------------------------------------------------- cancel by a signal

enum class Phase { BeforeStart, Polling, Fetching };

// One row: which signal, sent to the command alone or to its whole process group, and the scan
// phase it should land in.
struct CancelCase {
    const char *name;
    int sig;
    bool to_group; // the process group: the driver command running then gets it too
    Phase phase;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const CancelCase &c, std::ostream *os) { *os << c.name; }

class SatsweepE2eCancel : public testing::TestWithParam<CancelCase> {};

// Four polls of "running", then 200 results: long enough phases to land in.
TEST_P(SatsweepE2eCancel, StopsTheDriversScanOnceAndDiesOfTheSignal)
{
    SIM_REQUIRE();
    const CancelCase &c = GetParam();
    const int results = 200;
    // Monotonic time at which the signal was sent; 0 means not yet sent, which also keeps the
    // watch from sending a second one.
    double signalled = 0;
    simtest::SimOptions options;
    // Its own session, so that the command's pid is its process group's id.
    options.launcher = {"setsid"};
    // The watch is handed the calls recorded so far and decides again each time whether the signal
    // is due.
    options.watch = [&](const std::vector<CallEntry> &calls) {
        const pid_t pid = command_pid(calls);
        if (signalled != 0 || pid == 0)
            return;
        // With four running polls and 200 results, two status reads land inside polling and three
        // result reads inside fetching; before the start, one second after the first entry falls
        // inside satsweep's 3 s start delay.
        const bool due = c.phase == Phase::BeforeStart ? simtest::monotonic_now() - calls.front().time >= 1.0
                         : c.phase == Phase::Polling   ? reads_of(calls, "bscan_status") >= 2
                                                       : reads_of(calls, "bscan_results") >= 3;
        if (!due)
            return;
        signalled = simtest::monotonic_now();
        // A negative pid sends the signal to the process group whose id is pid.
        kill(c.to_group ? -pid : pid, c.sig);
    };
    const SimRun run = run_satsweep(scan_scenario(4, results), options);
    ASSERT_FALSE(run.timed_out);
    // A zero here means the watch never saw the chosen phase.
    ASSERT_NE(signalled, 0);
    expect_killed_by(run, c.sig);
    EXPECT_EQ(run.out, "");

    const std::vector<std::string> dialogue = driver_dialogue(run);
    if (c.phase == Phase::BeforeStart) {
        // Killed during the start delay, satsweep must not even have written the start file, let
        // alone stopped a scan.
        EXPECT_EQ(dialogue, std::vector<std::string>{}) << "the driver was touched";
        return;
    }
    // What a whole scan would have said until the signal came; then at most
    // the driver command under way (a result's selection and read; a signal
    // to the group may kill it halfway), and the stop.
    ASSERT_GE(dialogue.size(), 2u);
    EXPECT_EQ(dialogue.back(), stop_step);
    EXPECT_EQ(std::count(dialogue.begin(), dialogue.end(), stop_step), 1);
    // The dialogue recorded before the signal must be a prefix of a whole scan's: five polls (four
    // running, one finished) and 200 fetches.
    const std::vector<std::string> before = driver_dialogue(run, 0, signalled);
    const std::vector<std::string> whole = scan_dialogue(scan_start_text, 5, results);
    ASSERT_LE(before.size(), whole.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), whole.begin())) << "not a scan's dialogue";
    // After the signal, at most a result's selection, its read and the stop.
    EXPECT_LE(dialogue.size() - before.size(), 3u);
    // While polling, the count was not yet known, so no result may have been read; while fetching,
    // the scan was cut before the last of the 200.
    if (c.phase == Phase::Polling)
        EXPECT_EQ(reads_of(run.calls, "bscan_results"), 0);
    else
        EXPECT_LT(reads_of(run.calls, "bscan_results"), results);
    const std::vector<CallEntry> stops = run.find(driver_dir(0) + "bscan_stop", "write");
    ASSERT_EQ(stops.size(), 1u);
    // The stop must be written in answer to the signal, not before it.
    EXPECT_GT(stops[0].time, signalled);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SatsweepE2eCancel,
    testing::Values(CancelCase{"TermBeforeStart", SIGTERM, false, Phase::BeforeStart},
                    CancelCase{"IntToGroupBeforeStart", SIGINT, true, Phase::BeforeStart},
                    CancelCase{"HupBeforeStart", SIGHUP, false, Phase::BeforeStart},
                    CancelCase{"TermToGroupWhilePolling", SIGTERM, true, Phase::Polling},
                    CancelCase{"IntWhilePolling", SIGINT, false, Phase::Polling},
                    CancelCase{"HupToGroupWhilePolling", SIGHUP, true, Phase::Polling},
                    CancelCase{"TermWhileFetching", SIGTERM, false, Phase::Fetching},
                    CancelCase{"IntToGroupWhileFetching", SIGINT, true, Phase::Fetching},
                    CancelCase{"HupWhileFetching", SIGHUP, false, Phase::Fetching}),
    [](const auto &row) { return std::string(row.param.name); });

// Checks that satsweep leaves an inherited SIGHUP disposition of "ignored" as it is instead of
// installing its own handler over it.
TEST(SatsweepE2eCancelIgnored, AHangupIgnoredByTheCallerStaysIgnored)
{
    SIM_REQUIRE();
    // Started the way nohup starts a program: SIGHUP ignored.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // The ignored disposition passes to the child through fork and exec; the previous one is kept
    // so it can be put back.
    sigaction(SIGHUP, &ignore, &previous);
    bool signalled = false;
    simtest::SimOptions options;
    options.watch = [&](const std::vector<CallEntry> &calls) {
        if (!signalled && reads_of(calls, "bscan_status") >= 1) {
            signalled = true;
            // Sent once, after the first status read, so it lands mid-scan.
            kill(command_pid(calls), SIGHUP);
        }
    };
    const SimRun run = run_satsweep(scan_scenario(2, 1), options);
    // Restored before any assertion, so a failing ASSERT cannot leave the test process ignoring
    // SIGHUP.
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, transponder_lines(1));
    // The scan ran to its end: three polls (two running, one finished) and its one result.
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 3, 1));
}

// ---------------------------------------------------------------- polling bound

struct BoundCase {
    // One driver that never reports a finished scan, with the status answers it gives.
    const char *name;
    std::string answers; // bscan settings for frontend 0
};

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class SatsweepE2ePollingBound : public testing::TestWithParam<BoundCase> {};

// The bound is 30 minutes; SATSWEEP_TEST_POLL_LIMIT shortens it for tests.
TEST_P(SatsweepE2ePollingBound, StopsTheScanWithoutOutputAndFails)
{
    SIM_REQUIRE();
    simtest::SimOptions options;
    // env puts the shortened bound of 3 s into the program's environment.
    options.launcher = {"env", "SATSWEEP_TEST_POLL_LIMIT=3"};
    // The result line is never fetched, since no status ever reports the scan finished.
    const SimRun run = run_satsweep("bscan 0\n" + GetParam().answers + "result 1200000 27500000 0\n", options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "satsweep: the blind scan on frontend 0 did not finish within 3 s\n");
    const long polls = reads_of(run.calls, "bscan_status");
    EXPECT_GE(polls, 3); // a poll a second
    // Every poll, then the stop, and no fetch.
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, static_cast<int>(polls), 0));

    const std::vector<CallEntry> starts = run.find(driver_dir(0) + "bscan_start", "write");
    const std::vector<CallEntry> stops = run.find(driver_dir(0) + "bscan_stop", "write");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(stops.size(), 1u);
    // The bound is counted from the start write, so the stop cannot come earlier than 3 s after
    // it.
    EXPECT_GE(stops[0].time - starts[0].time, 3.0);
}

// Each pair is an unreadable read followed by one that reads but does not parse; the parsed read
// breaks the run of unreadable reads, so the ten-in-a-row limit is never reached. Forty pairs
// outlast the polls that fit in 3 s.
std::string alternating(int times)
{
    std::string answers;
    for (int i = 0; i < times; ++i)
        answers += "status-raw\nstatus scanning\n";
    return answers;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SatsweepE2ePollingBound,
    testing::Values(BoundCase{"RunningForever", "status 0 0\n"},
                    BoundCase{"TextThatDoesNotParse", "status scanning\n"},
                    // Never ten unreadable reads in a row, so only the bound ends it.
                    BoundCase{"UnreadableEveryOtherPoll", alternating(40)}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- one scan per frontend

// A /tmp that two runs share, as two runs on one box do.
class SatsweepE2eOneScanPerFrontend : public testing::Test {
protected:
    // Makes a directory that both runs use as their /tmp, under TMPDIR or, when TMPDIR is unset or
    // empty, under /tmp.
    void SetUp() override
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/shared-tmp.XXXXXX";
        // mkdtemp fills in the XXXXXX of `pattern` in place, which is why the pattern is copied
        // only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        shared_tmp = pattern;
        // mkdtemp creates mode 0700; 01777 makes it world-writable with the sticky bit, as /tmp
        // is.
        chmod(shared_tmp.c_str(), 01777);
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The error_code form does not throw, so a failed removal cannot fail the test.
        fs::remove_all(shared_tmp, ignored);
    }

    // Options that point a run's /tmp at the shared directory, where the lock file of frontend 0
    // lives.
    simtest::SimOptions sharing() const
    {
        simtest::SimOptions options;
        options.tmp_dir = shared_tmp;
        return options;
    }

    std::string shared_tmp;
};

TEST_F(SatsweepE2eOneScanPerFrontend, ASecondRunEndsUntouchedWhileTheFirstScans)
{
    SIM_REQUIRE();
    // Written by the second thread and read only after join.
    SimRun second;
    std::thread second_run;
    simtest::SimOptions first_options = sharing();
    // Starts the second run once, after the first run's first status read; joinable() guards
    // against starting it twice.
    first_options.watch = [&](const std::vector<CallEntry> &calls) {
        if (!second_run.joinable() && reads_of(calls, "bscan_status") >= 1)
            second_run = std::thread([&] { second = run_satsweep(scan_scenario(0, 1), sharing()); });
    };
    // Nine polls: still scanning when the second run's 3 s start delay ends.
    const SimRun first = run_satsweep(scan_scenario(8, 2), first_options);
    // Not joinable means the watch never fired.
    ASSERT_TRUE(second_run.joinable());
    second_run.join();

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, transponder_lines(2));
    // Nine polls (eight running, one finished) and both results: the second run did not disturb
    // the first scan.
    EXPECT_EQ(driver_dialogue(first), scan_dialogue(scan_start_text, 9, 2));

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "satsweep: frontend 0 is busy with another blind scan\n");
    EXPECT_EQ(driver_dialogue(second), std::vector<std::string>{});
    const CallEntry *second_exit = second.first("-", "exit");
    const std::vector<CallEntry> first_stops = first.find(driver_dir(0) + "bscan_stop", "write");
    ASSERT_NE(second_exit, nullptr);
    ASSERT_EQ(first_stops.size(), 1u);
    // The second run gave up while the first still held the frontend, before its stop, instead of
    // waiting for it.
    EXPECT_LT(second_exit->time, first_stops[0].time);
}

TEST_F(SatsweepE2eOneScanPerFrontend, ARunStartedAsTheFirstIsCancelledWaitsForItsStop)
{
    SIM_REQUIRE();
    SimRun second;
    std::thread second_run;
    simtest::SimOptions first_options = sharing();
    first_options.watch = [&](const std::vector<CallEntry> &calls) {
        // Acts once, after two status reads of the first run.
        if (second_run.joinable() || reads_of(calls, "bscan_status") < 2)
            return;
        // SIGTERM goes to the first command only; the second run starts at once and must wait
        // until the first has written its stop.
        kill(command_pid(calls), SIGTERM);
        second_run = std::thread([&] { second = run_satsweep(scan_scenario(0, 1), sharing()); });
    };
    // Twenty running polls keep the first scan going well past the kill.
    const SimRun first = run_satsweep(scan_scenario(20, 2), first_options);
    ASSERT_TRUE(second_run.joinable());
    second_run.join();

    expect_killed_by(first, SIGTERM);
    const std::vector<std::string> first_dialogue = driver_dialogue(first);
    ASSERT_FALSE(first_dialogue.empty());
    EXPECT_EQ(first_dialogue.back(), stop_step);

    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, transponder_lines(1));
    // One poll and one fetch: the second run did its whole scan once the first had let go.
    EXPECT_EQ(driver_dialogue(second), scan_dialogue(scan_start_text, 1, 1));
    const std::vector<CallEntry> first_stops = first.find(driver_dir(0) + "bscan_stop", "write");
    const std::vector<CallEntry> second_starts = second.find(driver_dir(0) + "bscan_start", "write");
    ASSERT_EQ(first_stops.size(), 1u);
    ASSERT_EQ(second_starts.size(), 1u);
    // The second run's start came only after the first run's stop.
    EXPECT_GT(second_starts[0].time, first_stops[0].time);
}

// A file planted where the lock lives before the run, and a check of what the run left of it.
struct LockFileCase {
    const char *name;
    std::function<void(const std::string &tmp)> plant; // at /tmp/satsweep-frontend0.lock
    std::function<void(const SimRun &run)> check;
};

void PrintTo(const LockFileCase &c, std::ostream *os) { *os << c.name; }

class SatsweepE2eLockFile : public testing::TestWithParam<LockFileCase> {};

TEST_P(SatsweepE2eLockFile, NeitherHoldsUpNorMisleadsAScan)
{
    SIM_REQUIRE();
    simtest::SimOptions options;
    // prepare gets the run's tmp directory before satsweep starts.
    options.prepare = GetParam().plant;
    const SimRun run = run_satsweep(scan_scenario(0, 1), options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, transponder_lines(1));
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 1, 1));
    // The row's own check of the planted file, after the checks every row shares.
    GetParam().check(run);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, SatsweepE2eLockFile,
    testing::Values(
        // flock: the file a crashed run leaves behind holds no lock.
        LockFileCase{"LeftByACrashedRun",
                     [](const std::string &tmp) { std::ofstream(tmp + "/satsweep-frontend0.lock") << "stale\n"; },
                     [](const SimRun &run) { EXPECT_EQ(run.read_tmp("satsweep-frontend0.lock"), "stale\n"); }},
        // Not followed: the run goes on without the lock, and nothing is created.
        LockFileCase{"SymbolicLink",
                     [](const std::string &tmp) {
                         fs::create_symlink("/tmp/elsewhere", tmp + "/satsweep-frontend0.lock");
                     },
                     [](const SimRun &run) {
                         // symlink_status does not follow the link, so this holds only if the link
                         // itself was left in place.
                         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(run.tmp_dir + "/satsweep-frontend0.lock")));
                         EXPECT_FALSE(fs::exists(run.tmp_dir + "/elsewhere"));
                     }}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- standard streams

struct StreamCase {
    const char *name;
    // Appended after exec "$@", so it applies to satsweep itself.
    const char *redirection; // applied by the shell that starts the program
    std::string scenario;
    int status;
    std::string out;
    std::string err;
    // Results fetched from the driver; each row polls once.
    int fetched;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class SatsweepE2eStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(SatsweepE2eStreams, ScanAsUsualAndFailOnlyWhenTheReportIsLost)
{
    SIM_REQUIRE();
    const StreamCase &c = GetParam();
    // A wrapper (Valgrind) opens its own files on a closed standard input,
    // which the program then finds open.
    if (std::string(c.redirection).find("<&-") != std::string::npos && std::getenv("SIMTEST_WRAPPER") != nullptr)
        GTEST_SKIP() << "the wrapper takes the closed standard input";
    simtest::SimOptions options;
    // sh -c 'exec "$@" …' sh: "sh" becomes $0, the program and its arguments fill "$@", and exec
    // makes the shell's pid the program's.
    options.launcher = {"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirection, "sh"};
    const SimRun run = run_satsweep(c.scenario, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 1, c.fetched));
}

// Nothing found means nothing to write, so a closed stdout fails nothing; with the results file
// missing, each fetched result reads as zeros; when standard error is closed, satsweep's own line
// is lost too, yet the status still shows the failure.
INSTANTIATE_TEST_SUITE_P(
    Redirections, SatsweepE2eStreams,
    testing::Values(
        StreamCase{"StdoutIsAFullDevice", ">/dev/full", scan_scenario(0, 3), 1, "", lost_report, 3},
        StreamCase{"StdoutClosed", ">&-", scan_scenario(0, 3), 1, "", lost_report, 3},
        StreamCase{"StdoutClosedAndNothingFound", ">&-", scan_scenario(0, 0), 0, "", "", 0},
        // The shell's complaints about the missing results file go nowhere.
        StreamCase{"StderrClosed", "2>&-", scan_scenario(0, 2) + "missing bscan_results\n", 0,
                   "OK VERTICAL 9750000 0 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n"
                   "OK VERTICAL 9750000 0 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n",
                   "", 0},
        StreamCase{"AllThreeClosed", "<&- >&- 2>&-", scan_scenario(0, 2), 1, "", "", 2}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- search path

struct PathCase {
    const char *name;
    // Used as given; an empty element names the working directory.
    const char *path;      // the caller's PATH
    const char *directory; // the caller's working directory
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class SatsweepE2eSearchPath : public testing::TestWithParam<PathCase> {};

TEST_P(SatsweepE2eSearchPath, RunsTheSystemsCatWhateverThePath)
{
    SIM_REQUIRE();
    const PathCase &c = GetParam();
    simtest::SimOptions options;
    // A `cat` that would fabricate a finished scan with one transponder.
    options.prepare = [](const std::string &tmp) {
        fs::create_directory(tmp + "/evil");
        // The fake cat appends to /tmp/hijacked, so any run of it is visible afterwards, and
        // prints a status line claiming a finished scan with a result.
        std::ofstream(tmp + "/evil/cat") << "#!/bin/sh\necho ran >> /tmp/hijacked\necho 1 1 1200000 27500000 0\n";
        // Executable by everyone, so the only thing keeping satsweep from running it is how it
        // finds `cat`.
        fs::permissions(tmp + "/evil/cat", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    };
    // The directory is changed first, so an empty PATH element resolves to /tmp/evil.
    options.launcher = {"/bin/sh", "-c",
                        std::string("cd ") + c.directory + " && PATH='" + c.path + "' && export PATH && exec \"$@\"",
                        "sh"};
    // The driver finishes with no results, so any transponder line on stdout could only come from
    // the fake cat.
    const SimRun run = run_satsweep(scan_scenario(0, 0), options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 1, 0));
    EXPECT_FALSE(fs::exists(run.tmp_dir + "/hijacked"));
}

// The hostile directory named outright, or reached through an empty element at the front or in the
// middle of PATH.
INSTANTIATE_TEST_SUITE_P(
    Callers, SatsweepE2eSearchPath,
    testing::Values(PathCase{"HostileCatFirst", "/tmp/evil:/usr/bin:/bin", "/"},
                    PathCase{"EmptyElementIsTheWorkingDirectory", ":/usr/bin:/bin", "/tmp/evil"},
                    PathCase{"EmptyElementInTheMiddle", "/usr/local/bin::/usr/bin:/bin", "/tmp/evil"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
