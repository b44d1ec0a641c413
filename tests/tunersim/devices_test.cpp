// SPDX-License-Identifier: MIT
// The emulated frontend and demux, driven through real system calls by
// dvbpoke under `tunersim run`, checked on both sides: what the program got
// back and what the call log recorded.
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Paths of the frontend and demux nodes on adapter 0, used by most tests below.
const std::string fe0 = "/dev/dvb/adapter0/frontend0";
const std::string dmx = "/dev/dvb/adapter0/demux0";

// dvbpoke runs the remaining words as steps, in order; the binary path is put in front as argv[0].
std::vector<std::string> poke(std::vector<std::string> steps) {
    steps.insert(steps.begin(), DVBPOKE_PATH);
    return steps;
}

// Lowercase hex with two digits per byte, the form dvbpoke prints after data=, so a file can be
// compared with a read's output.
std::string file_hex(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string hex;
    for (const unsigned char c : bytes) {
        char pair[4];
        // Four bytes hold the two digits and the terminator.
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

TEST(TunersimFrontend, IoctlsRoundTripAndAreLoggedWithEveryField) {
    SIM_REQUIRE();
    // The FE_READ_STATUS answers are served in order and the last one repeats: 0x0 for the first
    // read, 0x1f for the second and third.
    const simtest::SimRun run = simtest::run_sim("frontend 0 0\n"
                                                 "FE_GET_INFO OFDM\n"
                                                 "FE_READ_STATUS 0x00 0x1f   # locks on the second read\n"
                                                 "FE_READ_SNR 200\n",
                                                 poke({"open", fe0, "rdwr", "info", "tune", "474000000", "1",
                                                       "status", "status", "status", "snr", "close"}));
    ASSERT_EQ(run.status, 0) << run.err;
    // dvbpoke prints each call's name and return value, followed by the fields the call filled.
    // The open returns descriptor 3, the first after the standard three.
    EXPECT_EQ(simtest::lines(run.out), (std::vector<std::string>{
                                  "open 3",
                                  "FE_GET_INFO 0 type=2 fmin=0 fmax=0 fstep=0 ftol=0 srmin=0 srmax=0 srtol=0 "
                                  "caps=0x1b0201 name=tunersim frontend 0.0",
                                  "FE_SET_FRONTEND 0",
                                  "FE_READ_STATUS 0 status=0x0", "FE_READ_STATUS 0 status=0x1f",
                                  "FE_READ_STATUS 0 status=0x1f", "FE_READ_SNR 0 snr=200", "close 0"}));

    const simtest::CallEntry *open = run.first(fe0, "open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->field("flags"), "O_RDWR");
    const auto tunes = run.ioctls(fe0, "FE_SET_FRONTEND");
    ASSERT_EQ(tunes.size(), 1u);
    // Enumerated fields read NAME(RAW); number() gives the raw value.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"frequency", "474000000"},         {"inversion", "AUTO(2)"},      {"bandwidth", "7MHz(1)"},
        {"code_rate_HP", "AUTO(9)"},        {"code_rate_LP", "AUTO(9)"},   {"constellation", "QPSK(0)"},
        {"transmission_mode", "AUTO(2)"},   {"guard_interval", "AUTO(4)"}, {"hierarchy_information", "AUTO(4)"}};
    // Every argument field of FE_SET_FRONTEND is logged, enumerations as NAME(RAW).
    for (const auto &[key, value] : expected)
        EXPECT_EQ(tunes[0].field(key), value) << key;
    EXPECT_EQ(tunes[0].number("bandwidth"), 1);
    EXPECT_EQ(tunes[0].number("code_rate_HP"), 9);
    const auto statuses = run.ioctls(fe0, "FE_READ_STATUS");
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].field("status"), "0x0");
    EXPECT_EQ(statuses[2].field("status"), "0x1f");
    EXPECT_EQ(run.ioctls(fe0, "FE_READ_SNR").at(0).number("snr"), 200);
    EXPECT_EQ(run.ioctls(fe0, "FE_GET_INFO").at(0).number("type"), 2);
    // Closing the descriptor is logged as one flush and one release.
    EXPECT_EQ(run.find(fe0, "flush").size(), 1u);
    EXPECT_EQ(run.find(fe0, "release").size(), 1u);
    // Each ioctl is tagged with the pid that the log's start entry records for the program under
    // run.
    for (const simtest::CallEntry &call : run.find(fe0, "ioctl"))
        EXPECT_EQ(call.number("caller"), run.first("-", "start")->number("pid"));
}

TEST(TunersimDemux, FilterAndStartStopAreLoggedAndReadsFollowTheSequence) {
    SIM_REQUIRE();
    const std::string section = simtest::samples_dir() + "/nit-single.bin";
    // The read answers come in this order: the whole sample file, then 40 f0 and three 0x47 bytes,
    // then 4096 bytes of 0x41, then EOVERFLOW, ETIMEDOUT and empty reads. The steps filter pid 16
    // with timeout 10000 and flags 1, start, make seven reads, stop and close.
    const simtest::SimRun run = simtest::run_sim(
        "demux\n"
        "read file:@SAMPLES@/nit-single.bin hex:40f0+fill:3:0x47\n"
        "read fill:4096:0x41 EOVERFLOW ETIMEDOUT empty\n",
        poke({"open", dmx, "rdwr,nonblock", "filter", "16", "10000", "1", "start", "read", "4096", "read", "4096",
              "read", "10", "read", "4096", "read", "4096", "read", "4096", "read", "4096", "stop", "close"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = simtest::lines(run.out);
    // Twelve lines: open, filter, start, seven reads, stop and close.
    ASSERT_EQ(out.size(), 12u) << run.out;
    EXPECT_EQ(out[0], "open 3");
    EXPECT_EQ(out[1], "DMX_SET_FILTER 0");
    EXPECT_EQ(out[2], "DMX_START 0");
    // The whole 65-byte file comes back in one read of 4096.
    EXPECT_EQ(out[3], "read 65 data=" + file_hex(section));
    EXPECT_EQ(out[4], "read 5 data=40f0474747");
    EXPECT_EQ(out[5], "read 10 data=41414141414141414141"); // cut to the size asked
    // A failed read returns -1 with errno set, and the next answer is served on the next read.
    EXPECT_EQ(out[6], "read -1 errno=EOVERFLOW");
    EXPECT_EQ(out[7], "read -1 errno=ETIMEDOUT");
    EXPECT_EQ(out[8], "read 0");
    EXPECT_EQ(out[9], "read 0"); // the last answer repeats
    EXPECT_EQ(out[10], "DMX_STOP 0");

    EXPECT_EQ(run.first(dmx, "open")->field("flags"), "O_RDWR|O_NONBLOCK");
    const auto filters = run.ioctls(dmx, "DMX_SET_FILTER");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].number("pid"), 16);
    // The 16-byte filter has only byte 0 set to 0x40, under a full mask in byte 0.
    EXPECT_EQ(filters[0].field("filter"), "40000000000000000000000000000000");
    EXPECT_EQ(filters[0].field("mask"), "ff000000000000000000000000000000");
    EXPECT_EQ(filters[0].field("mode"), "00000000000000000000000000000000");
    EXPECT_EQ(filters[0].number("timeout"), 10000);
    EXPECT_EQ(filters[0].number("flags"), 1);
    EXPECT_EQ(run.ioctls(dmx, "DMX_START").size(), 1u);
    EXPECT_EQ(run.ioctls(dmx, "DMX_STOP").size(), 1u);
    const auto reads = run.find(dmx, "read");
    // Seven reads are logged, matching the seven read steps; failures are logged as a negative
    // errno name.
    ASSERT_EQ(reads.size(), 7u);
    EXPECT_EQ(reads[0].number("size"), 4096);
    EXPECT_EQ(reads[0].result, "65");
    EXPECT_EQ(reads[2].number("size"), 10);
    EXPECT_EQ(reads[3].result, "-EOVERFLOW");
    // result_value turns the logged text back into the negative errno number.
    EXPECT_EQ(reads[4].result_value(), -ETIMEDOUT);
}

TEST(TunersimDemux, PollAnswersNeverThenReadyThenError) {
    SIM_REQUIRE();
    // The poll answers are served in order, never, ready and error, and the last one repeats.
    const simtest::SimRun run = simtest::run_sim("demux\npoll never ready error\n",
                                                 poke({"open", dmx, "rdwr,nonblock", "poll", "150", "poll", "150",
                                                       "poll", "150", "poll", "150"}));
    ASSERT_EQ(run.status, 0) << run.err;
    // The time-out of the first poll must not use up the "ready" answer.
    EXPECT_EQ(simtest::lines(run.out), (std::vector<std::string>{"open 3", "poll 0 revents=0x0", "poll 1 revents=0x3",
                                                        "poll 1 revents=0x8", "poll 1 revents=0x8"}));
    const auto polls = run.find(dmx, "poll");
    // Two entries for the first poll and one each for the other three.
    ASSERT_EQ(polls.size(), 5u); // the time-out asks twice
    EXPECT_EQ(polls[0].field("events"), "POLLIN|POLLPRI");
    EXPECT_EQ(polls[0].field("answer"), "never");
    EXPECT_EQ(polls[1].field("answer"), "never");
    // The recheck made when the time-out ran out still sees "never".
    EXPECT_EQ(polls[1].field("recheck"), "1");
    EXPECT_EQ(polls[2].field("answer"), "ready");
    // The log lists POLLRDNORM as well, while dvbpoke reported 0x3.
    EXPECT_EQ(polls[2].field("revents"), "POLLIN|POLLPRI|POLLRDNORM");
    EXPECT_EQ(polls[3].field("answer"), "error");
    // The error answer is logged as -EIO, while the program sees a return of 1 with POLLERR.
    EXPECT_EQ(polls[3].result, "-EIO");
    // The second request came when the caller's 150 ms ran out (the first
    // one is stamped a little after the call began, hence the margin).
    EXPECT_GE(polls[1].time - polls[0].time, 0.1);
}

// One injected failure: its scenario, the dvbpoke steps, the last line expected on stdout, and the
// log entry that must record the error.
struct InjectedError {
    const char *name;
    const char *scenario;
    std::vector<std::string> steps;
    const char *expected_line; // the last line dvbpoke prints
    const char *log_path;
    const char *log_op;        // an op, or an ioctl request name
    const char *log_result;
};

class TunersimErrors : public testing::TestWithParam<InjectedError> {};

TEST_P(TunersimErrors, FailWithTheChosenErrno) {
    SIM_REQUIRE();
    const InjectedError &c = GetParam();
    const simtest::SimRun run = simtest::run_sim(c.scenario, poke(c.steps));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(simtest::lines(run.out).empty());
    EXPECT_EQ(simtest::lines(run.out).back(), c.expected_line);
    const std::string op = c.log_op;
    // Ops that start with FE_ or DMX_ are ioctl request names and are looked up as ioctls;
    // anything else is matched as a plain op.
    const auto calls = op.rfind("FE_", 0) == 0 || op.rfind("DMX_", 0) == 0 ? run.ioctls(c.log_path, op)
                                                                          : run.find(c.log_path, op);
    // Each case must produce exactly one matching call in the log.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, c.log_result);
}

// A failed read leaves the caller's word alone: dvbpoke starts them at
// 0xdeadbeef and 0xbeef (48879).
INSTANTIATE_TEST_SUITE_P(
    Requests, TunersimErrors,
    testing::Values(
        InjectedError{"FrontendOpen", "frontend 0 0\nopen EBUSY\n", {"open", fe0, "rdwr"}, "open -1 errno=EBUSY",
                      "/dev/dvb/adapter0/frontend0", "open", "-EBUSY"},
        InjectedError{"GetInfo", "frontend 0 0\nFE_GET_INFO EIO\n", {"open", fe0, "rdwr", "info"},
                      "FE_GET_INFO -1 errno=EIO", "/dev/dvb/adapter0/frontend0", "FE_GET_INFO", "-EIO"},
        InjectedError{"SetFrontend", "frontend 0 0\nFE_SET_FRONTEND EINVAL\n",
                      {"open", fe0, "rdwr", "tune", "474000000", "0"}, "FE_SET_FRONTEND -1 errno=EINVAL",
                      "/dev/dvb/adapter0/frontend0", "FE_SET_FRONTEND", "-EINVAL"},
        InjectedError{"ReadStatus", "frontend 0 0\nFE_READ_STATUS ETIMEDOUT\n", {"open", fe0, "rdwr", "status"},
                      "FE_READ_STATUS -1 errno=ETIMEDOUT status=0xdeadbeef", "/dev/dvb/adapter0/frontend0",
                      "FE_READ_STATUS", "-ETIMEDOUT"},
        InjectedError{"ReadSnr", "frontend 0 0\nFE_READ_SNR EAGAIN\n", {"open", fe0, "rdwr", "snr"},
                      "FE_READ_SNR -1 errno=EAGAIN snr=48879", "/dev/dvb/adapter0/frontend0", "FE_READ_SNR",
                      "-EAGAIN"},
        InjectedError{"DemuxOpen", "demux\nopen ENODEV\n", {"open", dmx, "rdwr,nonblock"}, "open -1 errno=ENODEV",
                      "/dev/dvb/adapter0/demux0", "open", "-ENODEV"},
        InjectedError{"SetFilter", "demux\nDMX_SET_FILTER EINVAL\n",
                      {"open", dmx, "rdwr", "filter", "16", "10000", "1"}, "DMX_SET_FILTER -1 errno=EINVAL",
                      "/dev/dvb/adapter0/demux0", "DMX_SET_FILTER", "-EINVAL"},
        InjectedError{"Start", "demux\nDMX_START EBUSY\n", {"open", dmx, "rdwr", "start"},
                      "DMX_START -1 errno=EBUSY", "/dev/dvb/adapter0/demux0", "DMX_START", "-EBUSY"},
        InjectedError{"Stop", "demux\nDMX_STOP EIO\n", {"open", dmx, "rdwr", "stop"}, "DMX_STOP -1 errno=EIO",
                      "/dev/dvb/adapter0/demux0", "DMX_STOP", "-EIO"},
        InjectedError{"UnknownRequest", "demux\n", {"open", dmx, "rdwr", "info"},
                      "FE_GET_INFO -1 errno=ENOTTY", "/dev/dvb/adapter0/demux0", "ioctl", "-ENOTTY"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(TunersimDevices, OnlyDeclaredDevicesExist) {
    SIM_REQUIRE();
    // Adapter 1 frontend 0 and adapter 2 frontend 3 are declared. Adapter 0's frontend and its
    // demux are not, so those two opens fail with ENOENT, while the two that succeed get
    // descriptors 3 and 4.
    const simtest::SimRun run = simtest::run_sim(
        "frontend 1 0\nfrontend 2 3\n",
        poke({"open", "/dev/dvb/adapter1/frontend0", "rdwr", "open", "/dev/dvb/adapter2/frontend3", "rdwr", "open",
              fe0, "rdwr", "open", dmx, "rdwr"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(simtest::lines(run.out), (std::vector<std::string>{"open 3", "open 4", "open -1 errno=ENOENT",
                                                        "open -1 errno=ENOENT"}));

    const simtest::SimRun listing = simtest::run_sim(
        "frontend 0 0\nfrontend 0 1\ndemux\n", {"/bin/sh", "-c", "ls /dev/dvb /dev/dvb/adapter0"});
    // ls lists the declared adapter and its nodes sorted by name; demux0 exists only because the
    // scenario has a demux line.
    EXPECT_EQ(listing.out, "/dev/dvb:\nadapter0\n\n/dev/dvb/adapter0:\ndemux0\nfrontend0\nfrontend1\n");

    const simtest::SimRun nothing =
        simtest::run_sim("# no devices\n", {"/bin/sh", "-c", "test -e /dev/dvb || echo no-dvb"});
    EXPECT_EQ(nothing.out, "no-dvb\n");
}

} // namespace
