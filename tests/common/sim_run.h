// SPDX-License-Identifier: MIT
// End-to-end test support: runs a command under `tunersim run` with a
// scenario given as text, and hands back its exit status, output, the call
// log parsed into entries and the directory that was bound on /tmp.
//
//   #include "sim_run.h"
//
//   TEST(Probe, PrintsLcns) {
//       SIM_REQUIRE();  // skips unless root, /dev/fuse and namespaces work
//       simtest::SimOptions options;
//       options.prepare = [](const std::string &tmp) { /* pre-create files in /tmp */ };
//       const simtest::SimRun run = simtest::run_sim(
//           "frontend 0 0\n"
//           "FE_READ_STATUS 0x1f\n"
//           "demux\n"
//           "read file:@SAMPLES@/nit-single.bin\n",  // @SAMPLES@: tunersim/samples
//           {simtest::chanprobe_path(), "474000000", "8", "0", "0", "--debug"}, options);
//       EXPECT_EQ(run.status, 0);
//       EXPECT_NE(run.out.find("eeee0000:"), std::string::npos);
//       const auto tunes = run.ioctls("/dev/dvb/adapter0/frontend0", "FE_SET_FRONTEND");
//       ASSERT_EQ(tunes.size(), 1u);
//       EXPECT_EQ(tunes[0].number("frequency"), 474000000);
//       EXPECT_GE(run.since_start(*run.first("/dev/dvb/adapter0/demux0", "open")), 0.2);
//       const std::string log = run.read_tmp("chanprobe.log");  // /tmp/chanprobe.log
//   }
//
// Call-log lines read "<seconds.microseconds> <path> <op> key=value ... -> <result>"
// (tunersim/README.md); the runner's own lines use the path "-" and the ops
// "start" and "exit". Each run works in a fresh directory under $TMPDIR (or
// /tmp), removed when the SimRun is destroyed unless SIMTEST_KEEP is set.
//
// Environment, so the same suites can check other builds of the programs:
//   SIMTEST_WRAPPER   words (split on white space) put before the command of
//                     every run_sim, e.g.
//                     SIMTEST_WRAPPER="valgrind --error-exitcode=99 -q --leak-check=no"
//                     or "qemu-arm". The runner's start line then names the
//                     wrapper; it is still taken before the fork, so a wrapper
//                     only delays the program and lower bounds measured from
//                     start_time() still hold.
//                     Set it only for suites that run the programs: it wraps
//                     every command, shells and test helpers included. The
//                     programs must then lie outside /tmp, which the wrapper
//                     finds covered by the run's own /tmp.
//   SIMTEST_TIMEOUT_SCALE
//                     a factor for the time limit of every run_sim (default
//                     1), for wrappers that slow the programs down.
//   SIMTEST_CHANPROBE, SIMTEST_SATSWEEP
//                     paths that chanprobe_path() and satsweep_path() return
//                     instead of the built programs, e.g. cross-built ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

// Built programs (or SIMTEST_CHANPROBE, SIMTEST_SATSWEEP) and the samples
// directory; empty when not part of the build and not named.
std::string tunersim_path();
std::string chanprobe_path();
std::string satsweep_path();
std::string samples_dir();

// One call-log line.
struct CallEntry {
    double time = 0;      // CLOCK_MONOTONIC seconds
    std::string path;     // as the program sees it; "-" for the runner's lines
    std::string op;       // open, ioctl, poll, read, write, truncate, create, flush, release, lookup, start, exit
    std::vector<std::pair<std::string, std::string>> fields; // in order, values unquoted
    std::string result;   // "0", "65", "-EIO"
    std::string line;     // the line as written

    bool has(const std::string &key) const;
    std::string field(const std::string &key) const; // "" when absent
    // The field as an integer (decimal or 0x hex; the raw number of a decoded
    // NAME(RAW) value); fails the test when absent.
    long long number(const std::string &key) const;
    bool failed() const { return !result.empty() && result[0] == '-'; }
    // The result as a number: bytes or 0, or minus the errno value.
    long long result_value() const;
};

// nullopt for a line that does not follow the grammar.
// The lines of a program's output, without their line feeds.
std::vector<std::string> lines(const std::string &text);

std::optional<CallEntry> parse_call_line(const std::string &line);
std::vector<CallEntry> parse_call_log(const std::string &text);

struct SimOptions {
    double timeout_seconds = 150; // tunersim is killed after this; SimRun::timed_out tells
    // Called with the host directory that appears as /tmp, before the run.
    std::function<void(const std::string &tmp_dir)> prepare;
    // Words run inside the namespace before the wrapper and the command, and
    // never wrapped themselves: `setsid`, `env NAME=VALUE`, or a shell that
    // changes a standard stream or mounts something and ends in `exec "$@"`
    // ({"/bin/sh", "-c", "exec \"$@\" >&-", "sh"}).
    std::vector<std::string> launcher;
    // A host directory to bind on /tmp instead of a fresh one, for runs that
    // share their /tmp; SimRun::tmp_dir names it.
    std::string tmp_dir;
    // Called about every 20 ms while the run goes on, with the call-log
    // entries written so far: a test acts at a phase of the run with it,
    // e.g. signals the command (the pid of the runner's start entry).
    std::function<void(const std::vector<CallEntry> &calls_so_far)> watch;
};

class SimRun {
  public:
    int status = -1;        // tunersim's exit status: the command's, 128 + signal, or its own
    bool timed_out = false;
    std::string out;        // command's standard output
    std::string err;        // command's standard error (and tunersim's complaints)
    std::vector<CallEntry> calls;
    std::string dir;        // work directory: scenario.scn, calls.log, tmp/
    std::string tmp_dir;    // dir + "/tmp", bound on /tmp during the run

    SimRun() = default;
    SimRun(SimRun &&other) noexcept;
    SimRun &operator=(SimRun &&other) noexcept;
    SimRun(const SimRun &) = delete;
    SimRun &operator=(const SimRun &) = delete;
    ~SimRun();

    // Entries on `path` (any path when empty) with operation `op` (any when empty).
    std::vector<CallEntry> find(const std::string &path, const std::string &op = {}) const;
    // ioctl entries on `path` with req=`request` (e.g. "FE_READ_STATUS").
    std::vector<CallEntry> ioctls(const std::string &path, const std::string &request) const;
    // First matching entry, or nullptr.
    const CallEntry *first(const std::string &path, const std::string &op) const;
    // Time of the runner's start line (taken just before the command was forked).
    double start_time() const;
    double since_start(const CallEntry &entry) const { return entry.time - start_time(); }
    // Content of /tmp/NAME as the command left it; "" when missing.
    std::string read_tmp(const std::string &name) const;
};

// Writes `scenario_text` (with "@SAMPLES@" replaced by samples_dir()) to a
// file, runs `tunersim run --calls ... --tmp ... SCENARIO -- [launcher...] [wrapper...] argv...`
// with standard input from /dev/null, and collects the results.
SimRun run_sim(const std::string &scenario_text, const std::vector<std::string> &argv,
               const SimOptions &options = {});

struct ProcessResult {
    int status = -1; // exit status, 128 + signal when killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

// CLOCK_MONOTONIC now, in seconds: the clock of the call log.
double monotonic_now();

// Runs a program directly (no tunersim), standard input from /dev/null.
ProcessResult run_process(const std::vector<std::string> &argv, double timeout_seconds = 60);

// Whether tunersim can run here: root, /dev/fuse and a trial run that works.
// Checked once per process; `why` receives the reason when not.
bool sim_available(std::string *why = nullptr);

// Whether this process's mount namespace holds a tunersim file system
// (type fuse.tunersim in /proc/self/mountinfo).
bool host_has_tunersim_mount();

} // namespace simtest

// Skips the current GoogleTest test when tunersim cannot run here.
#define SIM_REQUIRE()                                                                                              \
    do {                                                                                                           \
        std::string sim_unavailable_reason;                                                                        \
        if (!simtest::sim_available(&sim_unavailable_reason))                                                      \
            GTEST_SKIP() << sim_unavailable_reason;                                                                \
    } while (0)
