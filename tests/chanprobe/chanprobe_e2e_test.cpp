// SPDX-License-Identifier: MIT
// chanprobe run end to end under tunersim: command line, debug log, the
// requests it sends to the frontend and demux, its answers to every device
// failure, and the LCN report of captured sections.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nit_fixture.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;
using simtest::CallEntry;
using simtest::SimRun;

// Full device paths as the call log records them. The run.ioctls, run.find and run.first lookups
// match against these, while device_steps strips the "/dev/dvb/" prefix.
const std::string frontend0 = "/dev/dvb/adapter0/frontend0";
const std::string demux0 = "/dev/dvb/adapter0/demux0";

// A tuner locked on the first status read and a demux carrying the
// single-multiplex sample: three services, LCNs 1 to 3, SNR 200.
const std::string locked_tuner = "frontend 0 0\n"
                                 "FE_READ_STATUS 0x1f\n"
                                 "FE_READ_SNR 200\n";
// Appended after a frontend block, this gives the scenario a demux block whose read answer is the
// single-multiplex sample file.
const std::string single_sample_demux = "demux\n"
                                        "read file:@SAMPLES@/nit-single.bin\n";
// Report columns, matched against single_sample_detail: namespace, NID, TSID, SID, LCN in five
// decimal digits, and SNR in eight. For example, SID 0102 with LCN 2 and SNR 200 gives
// "eeee0000:3a01:0101:0102:00002:00000200".
const std::string single_sample_out = "eeee0000:3a01:0101:0101:00001:00000200\n"
                                      "eeee0000:3a01:0101:0102:00002:00000200\n"
                                      "eeee0000:3a01:0101:0103:00003:00000200\n";
// The last field counts the report lines, 3 here. It goes to standard error, while the report goes
// to standard output.
const std::string single_sample_progress = "Freq: 474000000, Band: 8, Prov: 'Tunersim Network', Lcn: 3\n";

// The debug log's detail lines for the single-multiplex sample.
std::string single_sample_detail(int snr = 200)
{
    // Built for services 1 to 3 only. The SID is "010" plus the service number, so service 2 gives
    // "SID=0102, LCN=2", and a two-digit service would give a five-digit SID.
    std::string detail;
    for (int service = 1; service <= 3; ++service)
        detail += "parse_lcn, namespace=eeee0000, NID=3a01, TSID=0101, SID=010" + std::to_string(service)
                  + ", LCN=" + std::to_string(service) + ", SNR=" + std::to_string(snr) + "\n";
    return detail;
}

std::string lock_warning(const char *status)
{
    // Callers pass the status answer in hex without its 0x prefix, so a scenario answer of 0x0f
    // appears here as "stat=f".
    return std::string("**WARNING**, no FE_HAS_LOCK_SET, stat=") + status + "\n";
}

// Every run here but the slow one ends within a few seconds.
simtest::SimOptions quick()
{
    simtest::SimOptions options;
    // The limit applies to the whole simulated run; a run that exceeds it sets run.timed_out,
    // which some tests assert on.
    options.timeout_seconds = 45;
    return options;
}

SimRun run_chanprobe(const std::string &scenario, const std::vector<std::string> &args,
                     const simtest::SimOptions &options = quick())
{
    // argv[0] is the program's own path, which the usage line echoes back, so the expected usage
    // text is built from chanprobe_path() too.
    std::vector<std::string> argv = {simtest::chanprobe_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return simtest::run_sim(scenario, argv, options);
}

// The device calls in order, as "adapterA/DEVICE OP RESULT" with the request
// name for OP of an ioctl. Releases are left out: they may come late.
std::vector<std::string> device_steps(const SimRun &run)
{
    const std::string prefix = "/dev/dvb/";
    std::vector<std::string> steps;
    for (const CallEntry &entry : run.calls) {
        // Entries whose path is outside /dev/dvb/ are skipped, such as the "-" path of the exit
        // event. Releases are also dropped, so step lists never depend on when the kernel releases
        // a descriptor.
        if (!entry.path.starts_with(prefix) || entry.op == "release")
            continue;
        // For example, an ioctl FE_SET_FRONTEND on /dev/dvb/adapter0/frontend0 that succeeds
        // becomes "adapter0/frontend0 FE_SET_FRONTEND 0". A failing call shows its result as a
        // negated errno name, such as "-EINVAL".
        steps.push_back(entry.path.substr(prefix.size()) + " "
                        + (entry.op == "ioctl" ? entry.field("req") : entry.op) + " " + entry.result);
    }
    return steps;
}

// The steps of a run that locks at the first status read, with the demux
// steps given ("OP RESULT" on adapter0/demux0) between the SNR read and the
// frontend's close.
std::vector<std::string> locked_run_steps(const std::vector<std::string> &demux_steps,
                                          const std::string &frontend = "adapter0/frontend0")
{
    // The frontend close ("flush") comes only after every demux step, so these lists require the
    // demux to be opened and closed while the frontend is still open.
    std::vector<std::string> steps = {frontend + " open 0", frontend + " FE_SET_FRONTEND 0",
                                      frontend + " FE_READ_STATUS 0", frontend + " FE_READ_SNR 0"};
    for (const std::string &step : demux_steps)
        steps.push_back("adapter0/demux0 " + step);
    steps.push_back(frontend + " flush 0");
    return steps;
}

// One capture attempt on the demux, from its open to its close.
std::vector<std::string> capture_attempt(const std::string &poll, const std::string &read,
                                         const std::string &stop = "DMX_STOP 0")
{
    // open, filter setup, start, one poll, one read, stop, close. The poll and read results are
    // the parts that vary between cases; the stop may vary too.
    return {"open 0", "DMX_SET_FILTER 0", "DMX_START 0", poll, read, stop, "flush 0"};
}

std::string hex_answer(const bytes &section)
{
    // A "hex:" prefix, then two lowercase hex digits per byte. For example, the bytes 0x41 0x0a
    // give "hex:410a".
    std::string text = "hex:";
    for (const std::uint8_t byte : section) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Cases of the tables below are named by their `name`.
template <typename Case>
    requires requires(const Case &c) { c.name; }
// GoogleTest calls PrintTo to show a parameter in failure messages. The requires clause limits
// this template to the case structs below that have a name member.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

bool exists(const SimRun &run, const std::string &name)
{
    std::error_code ignored;
    // symlink_status counts a dangling symlink as existing. The error_code overload turns a
    // missing directory into false instead of an exception.
    return fs::exists(fs::symlink_status(run.tmp_dir + "/" + name, ignored));
}

// ---------------------------------------------------------------- command line

class ChanprobeE2eUsage : public testing::TestWithParam<std::vector<std::string>> {};

// Run against working devices, so any open the program made would show up in device_steps.
TEST_P(ChanprobeE2eUsage, PrintsTheUsageWithTheInvocationNameAndOpensNothing)
{
    SIM_REQUIRE();
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, GetParam());
    // Too few arguments still exit with 0, with the usage text on standard error only.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Usage: " + simtest::chanprobe_path()
                           + " <freq> <bandwidth> <adapter> <frontend> [--debug]\n");
    EXPECT_EQ(device_steps(run), std::vector<std::string>{});
    // run.tmp_dir stands for the run's /tmp, where the debug log would be created.
    EXPECT_FALSE(exists(run, "chanprobe.log"));
}

// Zero and three arguments: one short of the four positional ones. The test names become "Args0"
// and "Args3".
INSTANTIATE_TEST_SUITE_P(TooFewArguments, ChanprobeE2eUsage,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"474000000", "8", "0"}),
                         [](const auto &param) { return "Args" + std::to_string(param.param.size()); });

// A single argument that is not exactly --version or --help, or either of them
// with other arguments, is a command line like any other.
INSTANTIATE_TEST_SUITE_P(NotALoneInfoFlag, ChanprobeE2eUsage,
                         testing::Values(std::vector<std::string>{"-v"},
                                         std::vector<std::string>{"--Version"},
                                         std::vector<std::string>{"--version", "8"},
                                         std::vector<std::string>{"--help", "8", "0"}),
                         [](const auto &param) {
                             // Test names may hold only letters, digits and '_'. For example,
                             // {"--version", "8"} gives "__version8".
                             std::string name;
                             for (const std::string &arg : param.param)
                                 for (const char c : arg)
                                     name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(ChanprobeE2eInfoFlags, VersionAloneAnswersOnStandardOutputAndOpensNothing)
{
    SIM_REQUIRE();
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, {"--version"});
    EXPECT_EQ(run.status, 0);
    // STB_VERSION is a string literal macro, joined here at compile time.
    EXPECT_EQ(run.out, "chanprobe " STB_VERSION "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(device_steps(run), std::vector<std::string>{});
    EXPECT_FALSE(exists(run, "chanprobe.log"));
}

TEST(ChanprobeE2eInfoFlags, HelpAloneGivesTheUsageAndEveryArgumentOnStandardOutput)
{
    SIM_REQUIRE();
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The very usage line that too few arguments print on standard error.
    EXPECT_TRUE(run.out.starts_with("Usage: " + simtest::chanprobe_path()
                                    + " <freq> <bandwidth> <adapter> <frontend> [--debug]\n"))
        << run.out;
    // Each argument must appear at the start of an indented line, after a newline and two spaces,
    // and be followed by a space.
    for (const char *argument : {"freq", "bandwidth", "adapter", "frontend", "--debug", "--help", "--version"})
        EXPECT_NE(run.out.find(std::string("\n  ") + argument + " "), std::string::npos) << argument;
    EXPECT_EQ(device_steps(run), std::vector<std::string>{});
}

// With four arguments, "--version" is taken as the frequency text, which reads as 0, so the
// program tunes as usual.
TEST(ChanprobeE2eInfoFlags, AFlagAmongFourArgumentsIsReadAsAFrequencyOf0)
{
    SIM_REQUIRE();
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, {"--version", "8", "0", "0"});
    EXPECT_EQ(run.status, 0);
    // No version text appears anywhere on standard output.
    EXPECT_EQ(run.out.find(STB_VERSION), std::string::npos);
    const auto tunes = run.ioctls("/dev/dvb/adapter0/frontend0", "FE_SET_FRONTEND");
    ASSERT_EQ(tunes.size(), 1u);
    EXPECT_EQ(tunes[0].number("frequency"), 0);
    // The progress line on standard error confirms frequency 0 and band 8.
    EXPECT_TRUE(run.err.starts_with("Freq: 0, Band: 8")) << run.err;
}

struct DebugSwitchCase {
    const char *name;
    // Anything appended after "474000000 8 0 0".
    std::vector<std::string> extra; // arguments after the four positional ones
    // Whether /tmp/chanprobe.log must exist after the run.
    bool logs;
};

class ChanprobeE2eDebugSwitch : public testing::TestWithParam<DebugSwitchCase> {};

// Only an exact "--debug" as the fifth and last argument turns the log on. Case variants, prefixes
// and a sixth argument all leave it off.
TEST_P(ChanprobeE2eDebugSwitch, OpensTheLogOnlyForAFinalFifthDebugArgument)
{
    SIM_REQUIRE();
    std::vector<std::string> args = {"474000000", "8", "0", "0"};
    args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, single_sample_out);
    EXPECT_EQ(run.err, single_sample_progress);
    // In the log, the detail lines sit between the provider part and the ", Lcn: 3" part of the
    // progress line, because they are written while that line is still open.
    if (GetParam().logs)
        EXPECT_EQ(run.read_tmp("chanprobe.log"),
                  "Freq: 474000000, Band: 8, Prov: 'Tunersim Network'" + single_sample_detail() + ", Lcn: 3\n");
    else
        EXPECT_FALSE(exists(run, "chanprobe.log"));
}

// "DebugFollowedByMore" and "DebugSixth" show that the position of --debug decides, not its mere
// presence.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ChanprobeE2eDebugSwitch,
    testing::Values(DebugSwitchCase{"FifthIsDebug", {"--debug"}, true},
                    DebugSwitchCase{"FourOnly", {}, false},
                    DebugSwitchCase{"FifthIsOtherText", {"--verbose"}, false},
                    DebugSwitchCase{"FifthDiffersInCase", {"--Debug"}, false},
                    DebugSwitchCase{"FifthHasDebugAsPrefix", {"--debugx"}, false},
                    DebugSwitchCase{"DebugFollowedByMore", {"--debug", "more"}, false},
                    DebugSwitchCase{"DebugSixth", {"more", "--debug"}, false}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- tuning

struct TuningCase {
    const char *name;
    std::vector<std::string> args;
    // For example, "frontend 0 1" gives the simulator a frontend1 on adapter 0.
    const char *scenario_frontend; // the frontend block's header
    const char *frontend;          // path below /dev/dvb/ the program must open
    // Expected in the FE_SET_FRONTEND frequency field and in the progress line.
    long long frequency;
    // The value the bandwidth field must carry. The table maps 8 to 0, 7 to 1 and 6 to 2; any
    // other band goes out as 8's code.
    long long bandwidth_code;
    // The band number the progress line prints, which differs from the argument for band 5.
    int band_shown;
};

class ChanprobeE2eTuning : public testing::TestWithParam<TuningCase> {};

TEST_P(ChanprobeE2eTuning, SetsEveryFrontendFieldAndCapturesOnAdapter0)
{
    SIM_REQUIRE();
    const TuningCase &c = GetParam();
    // The frontend header comes from the case; the status answer, SNR and sample demux are the
    // same for every case.
    const SimRun run = run_chanprobe(std::string(c.scenario_frontend) + "\nFE_READ_STATUS 0x1f\nFE_READ_SNR 200\n"
                                         + single_sample_demux,
                                     c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, single_sample_out);
    EXPECT_EQ(run.err, "Freq: " + std::to_string(c.frequency) + ", Band: " + std::to_string(c.band_shown)
                           + ", Prov: 'Tunersim Network', Lcn: 3\n");

    const std::string frontend = "/dev/dvb/" + std::string(c.frontend);
    const auto opens = run.find(frontend, "open");
    ASSERT_EQ(opens.size(), 1u);
    // The frontend is opened for reading and writing.
    EXPECT_EQ(opens[0].field("flags"), "O_RDWR");
    const auto tunes = run.ioctls(frontend, "FE_SET_FRONTEND");
    ASSERT_EQ(tunes.size(), 1u);
    // Only frequency and bandwidth vary between cases. The other seven fields must hold the same
    // values on every run.
    const std::vector<std::pair<std::string, long long>> fields = {
        {"frequency", c.frequency},  {"inversion", 2},         {"bandwidth", c.bandwidth_code},
        {"code_rate_HP", 9},         {"code_rate_LP", 9},      {"constellation", 0},
        {"transmission_mode", 2},    {"guard_interval", 4},    {"hierarchy_information", 4}};
    for (const auto &[field, value] : fields)
        EXPECT_EQ(tunes[0].number(field), value) << field;

    // Whichever adapter the frontend is on, the capture uses adapter 0's demux.
    const auto demux_opens = run.find(demux0, "open");
    ASSERT_EQ(demux_opens.size(), 1u);
    // The demux is opened non-blocking, so data arrival is detected through poll before the read.
    EXPECT_EQ(demux_opens[0].field("flags"), "O_RDWR|O_NONBLOCK");
    // Exactly one capture attempt, reading the sample's 65 bytes.
    EXPECT_EQ(device_steps(run), locked_run_steps(capture_attempt("poll 0", "read 65"), c.frontend));
}

// "LeadingNumbersOfText" shows that only leading digits count: " +666000000Hz" reads as 666000000
// and "7MHz" as 7. "AdapterXIsAdapter0" shows that non-numeric text reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ChanprobeE2eTuning,
    testing::Values(
        TuningCase{"Band8", {"474000000", "8", "0", "0"}, "frontend 0 0", "adapter0/frontend0", 474000000, 0, 8},
        TuningCase{"Band7", {"177500000", "7", "0", "0"}, "frontend 0 0", "adapter0/frontend0", 177500000, 1, 7},
        TuningCase{"Band6", {"557000000", "6", "0", "0"}, "frontend 0 0", "adapter0/frontend0", 557000000, 2, 6},
        TuningCase{"Band5TunesAs8", {"474000000", "5", "0", "0"}, "frontend 0 0", "adapter0/frontend0", 474000000, 0,
                   8},
        TuningCase{"LeadingNumbersOfText", {" +666000000Hz", "7MHz", "0", "0"}, "frontend 0 0",
                   "adapter0/frontend0", 666000000, 1, 7},
        TuningCase{"AdapterXIsAdapter0", {"474000000", "8", "x", "1"}, "frontend 0 1", "adapter0/frontend1", 474000000,
                   0, 8},
        TuningCase{"FrontendOnAdapter1", {"474000000", "8", "1", "0"}, "frontend 1 0", "adapter1/frontend0", 474000000,
                   0, 8}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ChanprobeE2e, LocksOnTheFirstReadAndCapturesWithAFilterOnPid16)
{
    SIM_REQUIRE();
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, {"474000000", "8", "0", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, single_sample_out);
    EXPECT_EQ(run.err, single_sample_progress);
    EXPECT_EQ(device_steps(run), locked_run_steps(capture_attempt("poll 0", "read 65")));

    const auto filters = run.ioctls(demux0, "DMX_SET_FILTER");
    ASSERT_EQ(filters.size(), 1u);
    // Thirty-two hex digits are 16 zero bytes, so the filter matches every section on the PID.
    const std::string no_bytes(32, '0');
    EXPECT_EQ(filters[0].number("pid"), 16);
    EXPECT_EQ(filters[0].field("filter"), no_bytes);
    EXPECT_EQ(filters[0].field("mask"), no_bytes);
    EXPECT_EQ(filters[0].field("mode"), no_bytes);
    EXPECT_EQ(filters[0].number("timeout"), 10000);
    // A flags value of 1, taken as-is from the filter request.
    EXPECT_EQ(filters[0].number("flags"), 1);
    const CallEntry *read = run.first(demux0, "read");
    ASSERT_NE(read, nullptr);
    // The read asks for up to 4096 bytes even though the sample holds 65.
    EXPECT_EQ(read->number("size"), 4096);

    // The status read is followed by its 0.2 s sleep before the capture starts.
    const CallEntry *demux_open = run.first(demux0, "open");
    ASSERT_NE(demux_open, nullptr);
    // At least 0.2 s must pass between the status read and the demux open.
    EXPECT_GE(demux_open->time - run.ioctls(frontend0, "FE_READ_STATUS")[0].time, 0.2);
}

TEST(ChanprobeE2e, GivesUpAfterTenStatusReadsWithoutLock)
{
    SIM_REQUIRE();
    // The status answers are 0x00, then 0x0f. The log shows the first read as "0" and the other
    // nine as "f", so the list's last answer serves every later read.
    const SimRun run = run_chanprobe("frontend 0 0\nFE_READ_STATUS 0x00 0x0f\n" + single_sample_demux,
                                     {"474000000", "8", "0", "0", "--debug"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The progress line, left open without a newline, is closed by the newline that begins the
    // error.
    EXPECT_EQ(run.err, "Freq: 474000000, Band: 8\n**ERROR**, sintonize, size=10, stat=f\n");
    std::string log = "Freq: 474000000, Band: 8" + lock_warning("0");
    for (int attempt = 2; attempt <= 10; ++attempt)
        log += lock_warning("f");
    EXPECT_EQ(run.read_tmp("chanprobe.log"), log + "\n**ERROR**, sintonize, size=10, stat=f\n");

    std::vector<std::string> expected = {"adapter0/frontend0 open 0", "adapter0/frontend0 FE_SET_FRONTEND 0"};
    // Ten status reads follow the tune, with no SNR read and no demux access at all.
    expected.insert(expected.end(), 10, "adapter0/frontend0 FE_READ_STATUS 0");
    expected.push_back("adapter0/frontend0 flush 0");
    EXPECT_EQ(device_steps(run), expected);

    // Ten reads, each followed by a 0.2 s sleep.
    const auto reads = run.ioctls(frontend0, "FE_READ_STATUS");
    const CallEntry *exit = run.first("-", "exit");
    ASSERT_FALSE(reads.empty());
    ASSERT_NE(exit, nullptr);
    // Ten 0.2 s sleeps put at least 2.0 s between the first status read and exit.
    EXPECT_GE(exit->time - reads.front().time, 2.0);
}

TEST(ChanprobeE2e, LogsEveryMessageInOrderAndAppendsRunAfterRun)
{
    SIM_REQUIRE();
    // One unlocked read (0x03, giving one warning) and then a locked one.
    const std::string scenario = "frontend 0 0\nFE_READ_STATUS 0x03 0x1f\nFE_READ_SNR 200\n" + single_sample_demux;
    const std::string first_log = "Freq: 474000000, Band: 8" + lock_warning("3") + ", Prov: 'Tunersim Network'"
                                  + single_sample_detail() + ", Lcn: 3\n";
    const SimRun first = run_chanprobe(scenario, {"474000000", "8", "0", "0", "--debug"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, single_sample_out);
    EXPECT_EQ(first.err, single_sample_progress);
    EXPECT_EQ(first.read_tmp("chanprobe.log"), first_log);

    // The second run finds the first run's log in /tmp and appends to it; a
    // new frequency leaves the namespace column as it was.
    simtest::SimOptions options = quick();
    // Before launch, prepare writes the first run's log into the second run's /tmp, as if the
    // first run had just happened there.
    options.prepare = [&](const std::string &tmp) {
        std::ofstream(tmp + "/chanprobe.log", std::ios::binary) << first.read_tmp("chanprobe.log");
    };
    // A different frequency and band, so the appended part can be told apart from the first run's.
    const SimRun second = run_chanprobe(scenario, {"530000000", "7", "0", "0", "--debug"}, options);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, single_sample_out);
    EXPECT_EQ(second.err, "Freq: 530000000, Band: 7, Prov: 'Tunersim Network', Lcn: 3\n");
    // The first run's text stays unchanged at the front, and the second run's output follows it
    // directly.
    EXPECT_EQ(second.read_tmp("chanprobe.log"), first_log + "Freq: 530000000, Band: 7" + lock_warning("3")
                                                     + ", Prov: 'Tunersim Network'" + single_sample_detail()
                                                     + ", Lcn: 3\n");
}

TEST(ChanprobeE2e, FailedStatusAndSnrReadsKeepTheirPreviousValues)
{
    SIM_REQUIRE();
    // Three status reads: 0x07, a failing one, then 0x1f. The failed read keeps status 7, giving
    // two "stat=7" warnings. The failing SNR read leaves SNR at 0, so the report shows 00000000
    // and the log shows SNR=0.
    const SimRun run = run_chanprobe("frontend 0 0\nFE_READ_STATUS 0x07 EIO 0x1f\nFE_READ_SNR EIO\n"
                                         + single_sample_demux,
                                     {"474000000", "8", "0", "0", "--debug"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "eeee0000:3a01:0101:0101:00001:00000000\n"
                       "eeee0000:3a01:0101:0102:00002:00000000\n"
                       "eeee0000:3a01:0101:0103:00003:00000000\n");
    EXPECT_EQ(run.err, single_sample_progress);
    EXPECT_EQ(run.read_tmp("chanprobe.log"), "Freq: 474000000, Band: 8" + lock_warning("7") + lock_warning("7")
                                                 + ", Prov: 'Tunersim Network'" + single_sample_detail(0)
                                                 + ", Lcn: 3\n");
    const auto reads = run.ioctls(frontend0, "FE_READ_STATUS");
    ASSERT_EQ(reads.size(), 3u);
    // The middle status read is the one that failed.
    EXPECT_EQ(reads[1].result, "-EIO");
}

// ---------------------------------------------------------------- capture outcomes

struct CaptureCase {
    const char *name;
    // Text placed after the "demux" header line.
    std::string demux;       // demux block settings
    std::string out;
    std::string err;
    // The steps on adapter0/demux0 between the SNR read and the frontend close.
    std::vector<std::string> demux_steps;
};

class ChanprobeE2eCapture : public testing::TestWithParam<CaptureCase> {};

// The tuner reports the lock bit without full lock, so only a completed read
// may end the cycle after one attempt.
TEST_P(ChanprobeE2eCapture, EndsTheCycleAfterOneCompletedRead)
{
    SIM_REQUIRE();
    const CaptureCase &c = GetParam();
    // Status 0x1e for every case, with SNR 200.
    const SimRun run = run_chanprobe("frontend 0 0\nFE_READ_STATUS 0x1e\nFE_READ_SNR 200\ndemux\n" + c.demux,
                                     {"474000000", "8", "0", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // Every case ends after a single attempt, whatever the poll or read returned.
    EXPECT_EQ(device_steps(run), locked_run_steps(c.demux_steps));
}

bytes other_network_nit()
{
    // A valid network with one LCN entry, so only the table_id change below can make the program
    // reject the section.
    bytes section = assemble({.network_descriptors = network_name("Elsewhere"),
                              .entries = {{0x0401, 0x3a04, lcn_descriptor({{0x0401, 9}})}}});
    // Byte 0 is the table_id. A section carrying 0x41 is reported as "No provider", with its full
    // size.
    section[0] = 0x41;
    return section;
}

// When the poll fails, the read still takes place. A failed read prints size=-1, an empty read
// prints size=0, and a rejected table prints its byte count. None of these print report lines.
INSTANTIATE_TEST_SUITE_P(
    Demux, ChanprobeE2eCapture,
    testing::Values(
        CaptureCase{"PollErrorCountsAsReady",
                    "poll error\nread file:@SAMPLES@/nit-single.bin\n",
                    single_sample_out,
                    single_sample_progress,
                    capture_attempt("poll -EIO", "read 65")},
        CaptureCase{"ReadFailsAfterReadyPoll",
                    "read ETIMEDOUT file:@SAMPLES@/nit-single.bin\n",
                    "",
                    "Freq: 474000000, Band: 8, No provider, size=-1\n",
                    capture_attempt("poll 0", "read -ETIMEDOUT")},
        CaptureCase{"ReadGivesNothing",
                    "read empty file:@SAMPLES@/nit-single.bin\n",
                    "",
                    "Freq: 474000000, Band: 8, No provider, size=0\n",
                    capture_attempt("poll 0", "read 0")},
        CaptureCase{"OtherNetworksTable",
                    "read " + hex_answer(other_network_nit()) + "\n",
                    "",
                    "Freq: 474000000, Band: 8, No provider, size=" + std::to_string(other_network_nit().size()) + "\n",
                    capture_attempt("poll 0", "read " + std::to_string(other_network_nit().size()))}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- device failures

struct FailureCase {
    const char *name;
    // The whole scenario, since some cases lack a demux block or a working frontend.
    std::string scenario;
    std::string out;
    std::string err;
    // The complete device step list, from the first open on.
    std::vector<std::string> steps;
};

class ChanprobeE2eFailure : public testing::TestWithParam<FailureCase> {};

// Every device failure still exits with status 0; the error text and the steps taken tell the
// cases apart.
TEST_P(ChanprobeE2eFailure, IsReportedByTheFailingCallAndExitsWith0)
{
    SIM_REQUIRE();
    const FailureCase &c = GetParam();
    const SimRun run = run_chanprobe(c.scenario, {"474000000", "8", "0", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(device_steps(run), c.steps);
}

// The progress line's opening, shared by all cases tuned to 474000000 on band 8.
const std::string progress_start = "Freq: 474000000, Band: 8";

// Each error names its function and the failing call or path, with errno in decimal: 2, 16, 22, 9
// and 5. In "NoFrontend", the scenario offers only frontend1, so the lookup of frontend0 fails
// before any open. After a tuning failure, the frontend is still closed.
INSTANTIATE_TEST_SUITE_P(
    Devices, ChanprobeE2eFailure,
    testing::Values(
        FailureCase{"NoFrontend",
                    "frontend 0 1\n" + single_sample_demux,
                    "",
                    "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter0/frontend0, errno=2\n",
                    {"adapter0/frontend0 lookup -ENOENT"}},
        FailureCase{"FrontendBusy",
                    "frontend 0 0\nopen EBUSY\n" + single_sample_demux,
                    "",
                    "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter0/frontend0, errno=16\n",
                    {"adapter0/frontend0 open -EBUSY"}},
        FailureCase{"TuningRefused",
                    locked_tuner + "FE_SET_FRONTEND EINVAL\n" + single_sample_demux,
                    "",
                    progress_start + "\n**ERROR**, sintonize, FE_SET_FRONTEND, errno=22\n",
                    {"adapter0/frontend0 open 0", "adapter0/frontend0 FE_SET_FRONTEND -EINVAL",
                     "adapter0/frontend0 flush 0"}},
        // Without a demux the filter request goes to an invalid descriptor.
        FailureCase{"NoDemux",
                    locked_tuner,
                    "",
                    progress_start + "\n**ERROR**, open_dmx, DMX_SET_FILTER, errno=9\n",
                    locked_run_steps({"lookup -ENOENT"})},
        FailureCase{"DemuxOpenRefused",
                    locked_tuner + "demux\nopen EACCES\n",
                    "",
                    progress_start + "\n**ERROR**, open_dmx, DMX_SET_FILTER, errno=9\n",
                    locked_run_steps({"open -EACCES"})},
        FailureCase{"FilterRefused",
                    locked_tuner + single_sample_demux + "DMX_SET_FILTER EINVAL\n",
                    "",
                    progress_start + "\n**ERROR**, open_dmx, DMX_SET_FILTER, errno=22\n",
                    locked_run_steps({"open 0", "DMX_SET_FILTER -EINVAL", "flush 0"})},
        FailureCase{"StartRefused",
                    locked_tuner + single_sample_demux + "DMX_START EBUSY\n",
                    "",
                    progress_start + "\n**ERROR**, open_dmx, DMX_START, errno=16\n",
                    locked_run_steps({"open 0", "DMX_SET_FILTER 0", "DMX_START -EBUSY", "flush 0"})},
        // The frontend holds descriptor 3, the demux 4.
        FailureCase{"StopRefused",
                    locked_tuner + single_sample_demux + "DMX_STOP EIO\n",
                    single_sample_out,
                    single_sample_progress + "\n**ERROR**, close_dmx, demux_dmx=4, errno=5\n",
                    locked_run_steps(capture_attempt("poll 0", "read 65", "DMX_STOP -EIO"))}),
    [](const auto &param) { return std::string(param.param.name); });

// The open fails before any progress text is written, so the log holds exactly the error line.
TEST(ChanprobeE2e, MissingFrontendErrorReachesTheDebugLogAtExit)
{
    SIM_REQUIRE();
    const SimRun run = run_chanprobe("frontend 0 1\n" + single_sample_demux, {"474000000", "8", "0", "0", "--debug"});
    const std::string error = "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter0/frontend0, errno=2\n";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, error);
    EXPECT_EQ(run.read_tmp("chanprobe.log"), error);
}

// ---------------------------------------------------------------- refused debug log

struct RefusedLogCase {
    const char *name;
    // Runs in options.prepare, before the program starts.
    std::function<void(const std::string &tmp)> plant; // puts something at /tmp/chanprobe.log
    // Confirms the planted entry was neither replaced nor written through.
    std::function<void(const SimRun &run)> check;      // that it is still as planted
};

class ChanprobeE2eRefusedLog : public testing::TestWithParam<RefusedLogCase> {};

TEST_P(ChanprobeE2eRefusedLog, ReportsItAndRunsWithoutLog)
{
    SIM_REQUIRE();
    simtest::SimOptions options = quick();
    options.prepare = GetParam().plant;
    // The limit is lowered to 30 s so that a run blocked on the FIFO shows up as timed_out instead
    // of hanging the suite.
    options.timeout_seconds = 30; // a log opened for blocking on a FIFO would hang
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, {"474000000", "8", "0", "0", "--debug"},
                                     options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, single_sample_out);
    // The refusal is printed first. After it, the run goes on without a log and prints the full
    // report and progress line.
    EXPECT_EQ(run.err,
              "**ERROR**, main, Unable to create/open debug file /tmp/chanprobe.log\n" + single_sample_progress);
    GetParam().check(run);
}

// symlink_status describes the planted link itself, not its target.
fs::file_status planted(const SimRun &run)
{
    return fs::symlink_status(run.tmp_dir + "/chanprobe.log");
}

INSTANTIATE_TEST_SUITE_P(
    Planted, ChanprobeE2eRefusedLog,
    testing::Values(
        RefusedLogCase{"SymlinkToMissingFile",
                       [](const std::string &tmp) { fs::create_symlink("/tmp/elsewhere.log", tmp + "/chanprobe.log"); },
                       [](const SimRun &run) {
                           // The dangling link still points nowhere, and its target was not
                           // created through it.
                           EXPECT_TRUE(fs::is_symlink(planted(run)));
                           EXPECT_FALSE(exists(run, "elsewhere.log"));
                       }},
        RefusedLogCase{"SymlinkToFile",
                       [](const std::string &tmp) {
                           std::ofstream(tmp + "/elsewhere.log") << "kept\n";
                           // The link's target already has content that must survive.
                           fs::create_symlink("/tmp/elsewhere.log", tmp + "/chanprobe.log");
                       },
                       [](const SimRun &run) {
                           EXPECT_TRUE(fs::is_symlink(planted(run)));
                           EXPECT_EQ(run.read_tmp("elsewhere.log"), "kept\n");
                       }},
        RefusedLogCase{"Directory",
                       [](const std::string &tmp) { fs::create_directory(tmp + "/chanprobe.log"); },
                       [](const SimRun &run) {
                           EXPECT_TRUE(fs::is_directory(planted(run)));
                           // The planted directory stays, and nothing was created inside it.
                           EXPECT_TRUE(fs::is_empty(run.tmp_dir + "/chanprobe.log"));
                       }},
        RefusedLogCase{"Fifo",
                       [](const std::string &tmp) { ASSERT_EQ(mkfifo((tmp + "/chanprobe.log").c_str(), 0644), 0); },
                       [](const SimRun &run) { EXPECT_TRUE(fs::is_fifo(planted(run))); }},
        // Where fs.protected_hardlinks is off anyone may link a file of root's here.
        RefusedLogCase{"HardLinkToAnotherFile",
                       [](const std::string &tmp) {
                           // A file unrelated to the program, linked as the log name.
                           std::ofstream(tmp + "/shadow") << "root:*:19000:0:99999:7:::\n";
                           fs::create_hard_link(tmp + "/shadow", tmp + "/chanprobe.log");
                       },
                       [](const SimRun &run) {
                           EXPECT_EQ(run.read_tmp("shadow"), "root:*:19000:0:99999:7:::\n");
                           // The contents are unchanged and the link count is still 2, so the log
                           // name was neither written nor removed.
                           EXPECT_EQ(fs::hard_link_count(run.tmp_dir + "/shadow"), 2u);
                       }},
        RefusedLogCase{"OwnedByAnotherUser",
                       [](const std::string &tmp) {
                           const std::string log = tmp + "/chanprobe.log";
                           std::ofstream(log) << "planted\n";
                           // Changing the owner to uid 1 needs privilege. A failing ASSERT in this
                           // lambda marks the test failed and returns only from the lambda.
                           ASSERT_EQ(chown(log.c_str(), 1, 1), 0);
                       },
                       [](const SimRun &run) { EXPECT_EQ(run.read_tmp("chanprobe.log"), "planted\n"); }}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- LCN report

struct ReportCase {
    const char *name;
    // Placed after "read " in the demux block, either as file: or as hex: text.
    std::string read; // the demux's read answer
    std::string out;
    // For example, ", Prov: 'Partial', Lcn: 2\n".
    std::string console; // progress line after "Freq: 474000000, Band: 8"
};

class ChanprobeE2eReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ChanprobeE2eReport, PrintsEachEntryWithItsOwnMultiplex)
{
    SIM_REQUIRE();
    const ReportCase &c = GetParam();
    // Only the demux read answer varies; the tuner locks at once with SNR 200.
    const SimRun run = run_chanprobe(locked_tuner + "demux\nread " + c.read + "\n", {"474000000", "8", "0", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, progress_start + c.console);
}

// A network loop of 304 bytes: a length read as 8 bits would land inside it.
bytes long_network_loop_nit()
{
    // The report must still list both LCN entries, including 1023 as "01023", which shows that the
    // entries loop was found after the long network loop.
    return assemble({.network_descriptors = concat({network_name("Long Loop"), descriptor(0x4A, bytes(250, 0x83)),
                                                    descriptor(0x4A, bytes(40, 0x83))}),
                     .entries = {{0x0301, 0x3a03, lcn_descriptor({{0x0301, 1023}, {0x0302, 7}})}}});
}

// The last entry of an LCN payload of 6 bytes lacks two bytes; the walk goes
// on with the next descriptor.
bytes partial_entry_nit()
{
    // The raw 0x83 payload holds one four-byte entry (service 0x0501 with 0xFC 0x05, reported as
    // LCN 5), followed by two bytes of an unfinished entry. The following LCN descriptor still
    // yields service 0x0503 with LCN 6.
    return assemble({.network_descriptors = network_name("Partial"),
                     .entries = {{0x0501, 0x3a05,
                                  concat({descriptor(0x83, {0x05, 0x01, 0xFC, 0x05, 0x05, 0x02}),
                                          lcn_descriptor({{0x0503, 6}})})}}});
}

// A section whose CRC reads as an LCN descriptor header with room for an entry.
bytes crc_like_lcn_nit()
{
    // The search starts at the salt that gives 83 04 with today's assembler.
    for (unsigned salt = 157485;; ++salt) {
        // The 0x5F descriptor carries the salt's three low bytes. Each salt value changes the CRC
        // until the section's last four bytes begin with 83 04.
        const bytes section = assemble(
            {.network_descriptors = network_name("Checked"),
             .entries = {{0x0601, 0x3a06,
                          concat({lcn_descriptor({{0x0601, 11}}),
                                  descriptor(0x5F, {static_cast<std::uint8_t>(salt >> 16),
                                                    static_cast<std::uint8_t>(salt >> 8),
                                                    static_cast<std::uint8_t>(salt)})})}}});
        // The first two CRC bytes read as descriptor tag 0x83 with length 4. The report must still
        // show only service 0x0601.
        if (section[section.size() - 4] == 0x83 && section[section.size() - 3] == 0x04)
            return section;
    }
}

// The second LCN descriptor claims more than its entry holds.
bytes descriptor_past_entry_nit()
{
    // The raw descriptor claims 8 bytes but only 4 follow it inside the entry. The walk stops
    // there, so the next entry's service 0x0711 is left out as well.
    return assemble({.network_descriptors = network_name("Overrun"),
                     .entries = {{0x0701, 0x3a07,
                                  concat({lcn_descriptor({{0x0701, 21}}), bytes{0x83, 0x08, 0x07, 0x02, 0xFC, 22}})},
                                 {0x0702, 0x3a07, lcn_descriptor({{0x0711, 23}})}}});
}

// The second transport stream entry claims more than the loop holds.
bytes entry_past_loop_nit()
{
    // The report lists only service 0x0801, as the expected output of this case shows.
    return assemble({.network_descriptors = network_name("Overrun"),
                     .entries = {{0x0801, 0x3a08, lcn_descriptor({{0x0801, 31}})},
                                 {0x0802, 0x3a08, lcn_descriptor({{0x0811, 32}}), 12}}});
}

// The loop and its second entry both claim the CRC's 4 bytes as theirs.
bytes entry_into_crc_nit()
{
    // With one LCN entry, each entry takes 12 bytes: 2 TSID, 2 network id, 2 length and a 6-byte
    // descriptor. The loop claims 2 * 12 + 4 = 28 bytes, and the second entry claims its 6
    // descriptor bytes plus 4, both reaching into the CRC.
    return assemble({.network_descriptors = network_name("Overrun"),
                     .entries = {{0x0b01, 0x3a0b, lcn_descriptor({{0x0b01, 61}})},
                                 {0x0b02, 0x3a0b, lcn_descriptor({{0x0b11, 62}}), 6 + 4}},
                     .claimed_loop_length = 2 * 12 + 4});
}

// Report lines keep the order of the section's entries, grouped under each multiplex's TSID. LCN
// 801 prints as "00801". Percent signs in a name print literally. A capture without LCN
// descriptors prints no report lines and "Lcn: 0".
INSTANTIATE_TEST_SUITE_P(
    Sections, ChanprobeE2eReport,
    testing::Values(
        ReportCase{"MultiMultiplexSample",
                   "file:@SAMPLES@/nit-multi.bin",
                   "eeee0000:3a02:0201:0201:00001:00000200\n"
                   "eeee0000:3a02:0201:0202:00002:00000200\n"
                   "eeee0000:3a02:0201:0203:00003:00000200\n"
                   "eeee0000:3a02:0202:0211:00004:00000200\n"
                   "eeee0000:3a02:0202:0212:00005:00000200\n"
                   "eeee0000:3a02:0203:0221:00020:00000200\n"
                   "eeee0000:3a02:0203:0222:00021:00000200\n"
                   "eeee0000:3a02:0203:0223:00801:00000200\n",
                   ", Prov: 'Tunersim Regional', Lcn: 8\n"},
        ReportCase{"NetworkLoopLongerThan255Bytes",
                   hex_answer(long_network_loop_nit()),
                   "eeee0000:3a03:0301:0301:01023:00000200\n"
                   "eeee0000:3a03:0301:0302:00007:00000200\n",
                   ", Prov: 'Long Loop', Lcn: 2\n"},
        ReportCase{"TrailingPartialEntryLeftOut",
                   hex_answer(partial_entry_nit()),
                   "eeee0000:3a05:0501:0501:00005:00000200\n"
                   "eeee0000:3a05:0501:0503:00006:00000200\n",
                   ", Prov: 'Partial', Lcn: 2\n"},
        ReportCase{"CrcThatLooksLikeAnLcnDescriptor",
                   hex_answer(crc_like_lcn_nit()),
                   "eeee0000:3a06:0601:0601:00011:00000200\n",
                   ", Prov: 'Checked', Lcn: 1\n"},
        ReportCase{"DescriptorPastItsEntryEndsTheWalk",
                   hex_answer(descriptor_past_entry_nit()),
                   "eeee0000:3a07:0701:0701:00021:00000200\n",
                   ", Prov: 'Overrun', Lcn: 1\n"},
        ReportCase{"EntryPastTheLoopEndsTheWalk",
                   hex_answer(entry_past_loop_nit()),
                   "eeee0000:3a08:0801:0801:00031:00000200\n",
                   ", Prov: 'Overrun', Lcn: 1\n"},
        ReportCase{"EntryIntoTheCrcEndsTheWalk",
                   hex_answer(entry_into_crc_nit()),
                   "eeee0000:3a0b:0b01:0b01:00061:00000200\n",
                   ", Prov: 'Overrun', Lcn: 1\n"},
        ReportCase{"PercentSignsInTheName",
                   hex_answer(assemble({.network_descriptors = network_name("100% %s%n%d TV"),
                                        .entries = {{0x0901, 0x3a09, lcn_descriptor({{0x0901, 41}})}}})),
                   "eeee0000:3a09:0901:0901:00041:00000200\n",
                   ", Prov: '100% %s%n%d TV', Lcn: 1\n"},
        ReportCase{"CaptureWithoutLcns",
                   "file:@SAMPLES@/nit/it_mediaset_sat_v1_nolcn.bin",
                   "",
                   ", Prov: 'Mediaset', Lcn: 0\n"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ChanprobeE2e, UnnamedNetworkIsUnknownWithTheSectionInTheDebugLog)
{
    SIM_REQUIRE();
    // The name descriptor comes after a one-byte 0x4A descriptor instead of first, and the program
    // reports the provider as UNKNOWN.
    const bytes section = assemble({.network_descriptors = concat({descriptor(0x4A, {0x01}), network_name("Late")}),
                                    .entries = {{0x0a01, 0x3a0a, lcn_descriptor({{0x0a01, 51}})}}});
    const SimRun run = run_chanprobe(locked_tuner + "demux\nread " + hex_answer(section) + "\n",
                                     {"474000000", "8", "0", "0", "--debug"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "eeee0000:3a0a:0a01:0a01:00051:00000200\n");
    EXPECT_EQ(run.err, progress_start + ", Prov: UNKNOWN, Lcn: 1\n");
    // The section as text: its bytes up to the first zero byte.
    const std::string section_text(section.begin(), std::find(section.begin(), section.end(), 0));
    EXPECT_EQ(run.read_tmp("chanprobe.log"),
              progress_start + ", Prov: UNKNOWN"
                  + "**WARNING**, get_netname, provider name not available (buffer mismatch): " + section_text
                  + "\nparse_lcn, namespace=eeee0000, NID=3a0a, TSID=0a01, SID=0a01, LCN=51, SNR=200\n, Lcn: 1\n");
}

TEST(ChanprobeE2e, RealCaptureListsAll59EntriesUnderTheirMultiplexes)
{
    SIM_REQUIRE();
    // SNR answer 0xffff, which the report prints as 00065535.
    const SimRun run = run_chanprobe("frontend 0 0\nFE_READ_STATUS 0x1f\nFE_READ_SNR 0xffff\n"
                                     "demux\nread file:@SAMPLES@/nit/fr_tnt_v30.bin\n",
                                     {"474000000", "8", "0", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, progress_start + ", Prov: 'F', Lcn: 59\n");

    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // All 59 entries of the capture must be listed, one per line.
    ASSERT_EQ(lines.size(), 59u) << run.out;
    EXPECT_EQ(lines.front(), "eeee0000:20fa:0001:0101:00002:00065535");
    EXPECT_EQ(lines.back(), "eeee0000:20fa:000a:0a05:00023:00065535");
    const std::regex line_format("eeee0000:20fa:[0-9a-f]{4}:[0-9a-f]{4}:[0-9]{5}:00065535");
    std::vector<std::pair<std::string, int>> per_multiplex;
    for (const std::string &line : lines) {
        EXPECT_TRUE(std::regex_match(line, line_format)) << line;
        // The TSID starts at offset 14: "eeee0000:" takes 9 characters and "20fa:" takes 5.
        const std::string tsid = line.substr(14, 4);
        // Only consecutive lines are grouped, so a TSID that came back later would form a new
        // group and fail the comparison.
        if (per_multiplex.empty() || per_multiplex.back().first != tsid)
            per_multiplex.emplace_back(tsid, 0);
        ++per_multiplex.back().second;
    }
    const std::vector<std::pair<std::string, int>> expected = {{"0001", 26}, {"0002", 5}, {"0003", 6}, {"0004", 5},
                                                               {"0006", 5},  {"0008", 7}, {"000a", 5}};
    EXPECT_EQ(per_multiplex, expected);
}

// ---------------------------------------------------------------- network name with line breaks

TEST(ChanprobeE2e, NetworkNameCannotAddLinesToTheConsoleOrTheLog)
{
    SIM_REQUIRE();
    // The name carries a line feed, text shaped like a password-file line, and a CR LF.
    const bytes section = assemble({.network_descriptors = network_name("Evil\nroot2::0:0:root:/root:/bin/sh\r\n"),
                                    .entries = {{0x0c01, 0x3a0c, lcn_descriptor({{0x0c01, 71}})}}});
    const SimRun run = run_chanprobe(locked_tuner + "demux\nread " + hex_answer(section) + "\n",
                                     {"474000000", "8", "0", "0", "--debug"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "eeee0000:3a0c:0c01:0c01:00071:00000200\n");
    // Control characters come out as the two characters backslash-n or backslash-r, inside the
    // quotes.
    const std::string name = ", Prov: 'Evil\\nroot2::0:0:root:/root:/bin/sh\\r\\n'";
    EXPECT_EQ(run.err, progress_start + name + ", Lcn: 1\n");
    // The log escapes the name in the same way, so the name adds no lines there either.
    EXPECT_EQ(run.read_tmp("chanprobe.log"),
              progress_start + name
                  + "parse_lcn, namespace=eeee0000, NID=3a0c, TSID=0c01, SID=0c01, LCN=71, SNR=200\n, Lcn: 1\n");
}

// ---------------------------------------------------------------- debug log: written through, failures

TEST(ChanprobeE2e, KilledWhileWaitingLeavesEveryMessageSoFarInTheLog)
{
    SIM_REQUIRE();
    bool killed = false;
    simtest::SimOptions options = quick();
    // The watch callback sees the calls logged so far. The killed flag makes sure it sends SIGTERM
    // only once, at the first demux poll. The pid comes from the first logged call.
    options.watch = [&](const std::vector<CallEntry> &calls) {
        if (killed)
            return;
        for (const CallEntry &entry : calls)
            if (entry.path == demux0 && entry.op == "poll") {
                killed = true;
                kill(static_cast<pid_t>(calls.front().number("pid")), SIGTERM);
                return;
            }
    };
    // One status read without lock, then the 60 s wait for a section that never comes.
    const SimRun run = run_chanprobe("frontend 0 0\nFE_READ_STATUS 0x03 0x1f\nFE_READ_SNR 200\n" + single_sample_demux
                                         + "poll never\n",
                                     {"474000000", "8", "0", "0", "--debug"}, options);
    ASSERT_TRUE(killed);
    // The expected status is 128 plus the signal number.
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, progress_start);
    // The log already holds the open progress line and the lock warning, so each message is
    // written to the file as it is produced.
    EXPECT_EQ(run.read_tmp("chanprobe.log"), progress_start + lock_warning("3"));
}

TEST(ChanprobeE2e, FullTmpFailsTheDebugLogButNotTheRun)
{
    SIM_REQUIRE();
    simtest::SimOptions options = quick();
    // A /tmp of one page, filled up before the program starts.
    options.launcher = {"/bin/sh", "-c",
                        "mount -t tmpfs -o size=4k tmpfs /tmp && { cat /dev/zero >/tmp/fill; } 2>/dev/null; exec \"$@\"",
                        "sh"};
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux, {"474000000", "8", "0", "0", "--debug"},
                                     options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, single_sample_out);
    // errno 28 is reported after the progress line, and the run still prints its report and exits
    // with 0.
    EXPECT_EQ(run.err, single_sample_progress
                           + "**ERROR**, main, Unable to write debug file /tmp/chanprobe.log, errno=28\n");
}

// ---------------------------------------------------------------- standard streams and exit status

struct StreamCase {
    const char *name;
    // For example, ">&-" or "2>&-", appended after exec "$@".
    const char *redirection; // applied by the shell that starts the program
    std::string demux;       // demux block settings
    // The read size expected in the device steps: 65 for the single sample, 45 for the capture
    // without LCNs.
    int section_size;        // bytes of the section read
    // 1 only when report lines could not be written; otherwise 0.
    int status;
    std::string out;
    std::string err;
    std::string log;         // the debug log (--debug on every row)
};

class ChanprobeE2eStreams : public testing::TestWithParam<StreamCase> {};

// The demux stop fails: its error names the demux descriptor, which shows
// that neither device took the place of a closed stream.
TEST_P(ChanprobeE2eStreams, KeepDevicesAndLogOffTheStreamsAndFailOnlyWhenTheReportIsLost)
{
    SIM_REQUIRE();
    const StreamCase &c = GetParam();
    // A wrapper (Valgrind) opens its own files on a closed standard input,
    // which the program then finds open.
    if (std::string(c.redirection).find("<&-") != std::string::npos && std::getenv("SIMTEST_WRAPPER") != nullptr)
        GTEST_SKIP() << "the wrapper takes the closed standard input";
    simtest::SimOptions options = quick();
    // The redirection follows exec, so it applies to the program itself and not to the shell.
    options.launcher = {"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirection, "sh"};
    // The failing DMX_STOP comes before the case's read answer in the demux block.
    const SimRun run = run_chanprobe(locked_tuner + "demux\nDMX_STOP EIO\n" + c.demux,
                                     {"474000000", "8", "0", "0", "--debug"}, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.read_tmp("chanprobe.log"), c.log);
    // Device steps match a normal locked run even with a closed standard stream, so no device
    // descriptor landed on 0, 1 or 2.
    EXPECT_EQ(device_steps(run), locked_run_steps(capture_attempt("poll 0", "read " + std::to_string(c.section_size),
                                                                  "DMX_STOP -EIO")));
}

// Descriptor 5 here, against 4 in "StopRefused": with --debug, the log takes a descriptor first,
// as the slow test's comment gives it (log 3, frontend 4, demux 5).
const std::string stop_error = "\n**ERROR**, close_dmx, demux_dmx=5, errno=5\n";
// Written to standard error and to the log when the report cannot reach standard output.
const std::string lost_report = "**ERROR**, main, Unable to write standard output\n";
const std::string single_sample_log =
    progress_start + ", Prov: 'Tunersim Network'" + single_sample_detail() + ", Lcn: 3\n" + stop_error;

// ">/dev/full" and a closed stdout both lose the report and exit with 1. With no LCNs there is
// nothing to write, so the status is 0. A closed stderr leaves the log complete and the status 0.
INSTANTIATE_TEST_SUITE_P(
    Redirections, ChanprobeE2eStreams,
    testing::Values(
        StreamCase{"StdoutIsAFullDevice", ">/dev/full", "read file:@SAMPLES@/nit-single.bin\n", 65, 1, "",
                   single_sample_progress + stop_error + lost_report, single_sample_log + lost_report},
        StreamCase{"StdoutClosed", ">&-", "read file:@SAMPLES@/nit-single.bin\n", 65, 1, "",
                   single_sample_progress + stop_error + lost_report, single_sample_log + lost_report},
        StreamCase{"StdoutClosedAndNoLcns", ">&-", "read file:@SAMPLES@/nit/it_mediaset_sat_v1_nolcn.bin\n", 45, 0, "",
                   progress_start + ", Prov: 'Mediaset', Lcn: 0\n" + stop_error,
                   progress_start + ", Prov: 'Mediaset', Lcn: 0\n" + stop_error},
        StreamCase{"StderrClosed", "2>&-", "read file:@SAMPLES@/nit-single.bin\n", 65, 0, single_sample_out, "",
                   single_sample_log},
        StreamCase{"AllThreeClosed", "<&- >&- 2>&-", "read file:@SAMPLES@/nit-single.bin\n", 65, 1, "", "",
                   single_sample_log + lost_report}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- slow

// Full lock and a demux that never reports data: the 60 s wait runs out once,
// and full lock ends the cycle after that single attempt.
TEST(ChanprobeE2eSlow, FullLockAndAWaitThatTimesOutEndAfterOneAttempt)
{
    SIM_REQUIRE();
    simtest::SimOptions options;
    // The 110 s limit leaves room for the program's 60 s wait.
    options.timeout_seconds = 110;
    const SimRun run = run_chanprobe(locked_tuner + single_sample_demux + "poll never\n",
                                     {"474000000", "8", "0", "0", "--debug"}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The poll error continues the progress line; debug log at 3, frontend 4, demux 5.
    const std::regex err(progress_start + "\\*\\*ERROR\\*\\*, poll_dmx, demux_dmx=5, errno=-?[0-9]+\n");
    EXPECT_TRUE(std::regex_match(run.err, err)) << run.err;
    // The log matches standard error byte for byte.
    EXPECT_EQ(run.read_tmp("chanprobe.log"), run.err);

    const auto polls = run.find(demux0, "poll");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.front().field("answer"), "never");
    EXPECT_EQ(run.ioctls(frontend0, "FE_READ_STATUS").size(), 1u);
    EXPECT_EQ(run.find(demux0, "open").size(), 1u);
    // After the timed-out poll, no read is attempted.
    EXPECT_TRUE(run.find(demux0, "read").empty());
    const auto stops = run.ioctls(demux0, "DMX_STOP");
    ASSERT_EQ(stops.size(), 1u);
    // The stop comes at least 60 s after the first poll.
    EXPECT_GE(stops[0].time - polls.front().time, 60.0);
    const std::vector<std::string> steps = device_steps(run);
    ASSERT_GE(steps.size(), 2u);
    // The demux close is second to last; the frontend close ends the step list.
    EXPECT_EQ(steps[steps.size() - 2], "adapter0/demux0 flush 0");
}

} // namespace
