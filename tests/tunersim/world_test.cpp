// SPDX-License-Identifier: MIT
// The modelled frontend and demux against samples/vidtv.scn: each case is a
// dvbpoke step sequence and the lines the kernel's DVB core gives for it on
// vidtv. A poll of the frontend, which never reports anything, is the wait.
// The whole-scan case runs chanprobe over a channel plan, then satsweep, in
// one session against samples/world.scn.
#include "sim_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Adapter 0's device paths, as dvbpoke and chanprobe open them under the simulator.
const std::string fe0 = "/dev/dvb/adapter0/frontend0";
const std::string dmx = "/dev/dvb/adapter0/demux0";
// The expected read output for the section filtered on PID 0x10 in vidtv.scn: "data=" followed by
// 80 hex digits, that is, 40 bytes.
const std::string nit =
    "data=40e025ff44ff0000000d400b4c696e757854562e6f726700064081ff4400054103088002a5267b4e";

// A sample scenario's text, its section files found from wherever it is written.
std::string sample(const std::string &name) {
    std::ifstream in(simtest::samples_dir() + "/" + name);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Prefixing every "file:" path with "@SAMPLES@/" keeps section paths from depending on where
    // the scenario text is written. Searching from at + 1 skips the occurrence just handled, so
    // each path is prefixed once.
    for (std::size_t at = text.find("file:"); at != std::string::npos; at = text.find("file:", at + 1))
        text.insert(at + 5, "@SAMPLES@/");
    return text;
}

// Tuned to vidtv's multiplex and locked, the demux opened without blocking.
std::vector<std::string> tuned_demux(std::vector<std::string> steps) {
    // dvbpoke opens the frontend read-write and tunes to 474000000. It waits 300 ms by polling the
    // frontend, then opens the demux non-blocking, so empty reads return EAGAIN instead of
    // waiting.
    std::vector<std::string> all = {DVBPOKE_PATH, "open", fe0, "rdwr", "tune", "474000000", "0",
                                    "poll",       "300",  "open", dmx, "rdwr,nonblock"};
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

// What dvbpoke prints for those steps: descriptors 3 and 4, a successful tune, and the frontend
// poll that reports nothing.
const std::vector<std::string> tuned_lines = {"open 3", "FE_SET_FRONTEND 0", "poll 0 revents=0x0", "open 4"};

// One demux step sequence, paired with the lines the kernel gave for it on vidtv.
struct KernelCase {
    const char *name;
    std::vector<std::string> steps; // after tuned_demux's
    std::vector<std::string> lines; // after tuned_lines
};

class TunersimWorld : public testing::TestWithParam<KernelCase> {};

TEST_P(TunersimWorld, AnswersAsTheKernelDoesOnVidtv) {
    SIM_REQUIRE();
    const KernelCase &c = GetParam();
    // Each case starts a fresh simulator on vidtv.scn, so no filter or section state carries over
    // between cases.
    const simtest::SimRun run = simtest::run_sim(sample("vidtv.scn"), tuned_demux(c.steps));
    ASSERT_EQ(run.status, 0) << run.err;
    // revents 0x3 is POLLIN|POLLPRI for a waiting section. 0xb adds POLLERR once a filter's 300 ms
    // timeout expires; the first read after that fails with ETIMEDOUT and the next with EAGAIN.
    std::vector<std::string> expected = tuned_lines;
    // In ShortReadsReturnTheRestOfTheSection, reads of 3 and 10 bytes take the first 13 of the 40
    // bytes, so the next read returns the other 27. Their hex starts at offset 31 of nit: 5
    // characters for "data=" plus 26 digits.
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    // Whole lines are compared, so any extra or missing output fails.
    EXPECT_EQ(simtest::lines(run.out), expected);
}

// dvbpoke's filter: table_id 0x40 (mask 0xff in byte 0); flags 1 DMX_CHECK_CRC,
// 2 DMX_ONESHOT, 4 DMX_IMMEDIATE_START.
INSTANTIATE_TEST_SUITE_P(
    Vidtv, TunersimWorld,
    testing::Values(
        KernelCase{"NitArrivesOnItsPid",
                   {"filter", "0x10", "0", "1", "start", "poll", "2000", "read", "4096"},
                   {"DMX_SET_FILTER 0", "DMX_START 0", "poll 1 revents=0x3", "read 40 " + nit}},
        KernelCase{"ShortReadsReturnTheRestOfTheSection",
                   {"filter", "0x10", "0", "2", "start", "poll", "2000", "read", "3", "read", "10", "read", "4096",
                    "read", "4096"},
                   {"DMX_SET_FILTER 0", "DMX_START 0", "poll 1 revents=0x3", "read 3 data=40e025",
                    "read 10 data=ff44ff0000000d400b4c", "read 27 data=" + nit.substr(31), "read -1 errno=EAGAIN"}},
        KernelCase{"RepeatsUntilOneShot",
                   {"filter", "0x10", "0", "0", "start", "poll", "2000", "read", "4096", "poll", "2000", "read",
                    "4096", "filter", "0x10", "0", "2", "start", "poll", "2000", "read", "4096", "poll", "200",
                    "read", "4096"},
                   {"DMX_SET_FILTER 0", "DMX_START 0", "poll 1 revents=0x3", "read 40 " + nit, "poll 1 revents=0x3",
                    "read 40 " + nit, "DMX_SET_FILTER 0", "DMX_START 0", "poll 1 revents=0x3", "read 40 " + nit,
                    "poll 0 revents=0x0", "read -1 errno=EAGAIN"}},
        KernelCase{"TimeOutThenETIMEDOUTThenEAGAIN",
                   {"filter", "0x11", "300", "0", "start", "poll", "5000", "read", "4096", "read", "4096", "poll",
                    "100"},
                   {"DMX_SET_FILTER 0", "DMX_START 0", "poll 1 revents=0xb", "read -1 errno=ETIMEDOUT",
                    "read -1 errno=EAGAIN", "poll 0 revents=0x0"}},
        KernelCase{"NothingBeforeStartOrAfterStop",
                   {"read", "4096", "start", "filter", "0x10", "0", "0", "poll", "100", "start", "poll", "2000",
                    "stop", "read", "4096", "poll", "100"},
                   {"read 0", "DMX_START -1 errno=EINVAL", "DMX_SET_FILTER 0", "poll 0 revents=0x0", "DMX_START 0",
                    "poll 1 revents=0x3", "DMX_STOP 0", "read -1 errno=EAGAIN", "poll 0 revents=0x0"}},
        KernelCase{"NewFilterStopsTheOldOne",
                   {"filter", "0x10", "0", "4", "poll", "2000", "filter", "0x10", "0", "0", "read", "4096"},
                   {"DMX_SET_FILTER 0", "poll 1 revents=0x3", "DMX_SET_FILTER 0", "read -1 errno=EAGAIN"}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(TunersimWorldFrontend, AccessRangesAndLock) {
    SIM_REQUIRE();
    // Tunes below fmin (50999999) and above fmax (2150000001) are refused with EINVAL. 482 MHz and
    // 474.2 MHz are accepted but never lock (status 0x0); only exactly 474000000 reports status
    // 0x1f.
    const simtest::SimRun run = simtest::run_sim(
        sample("vidtv.scn"),
        {DVBPOKE_PATH, "open", fe0, "rdonly", "info", "open", fe0, "rdwr", "tune", "50999999",
         "0", "tune", "2150000001", "0", "tune", "482000000", "0", "poll", "200", "status", "tune", "474200000", "0",
         "poll", "200", "status", "tune", "474000000", "0", "poll", "200", "status", "snr", "open", fe0, "rdonly",
         "status", "tune", "474000000", "0", "open", fe0, "rdwr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // While fd 4 is held read-write, a read-only open (fd 5) may read status but gets EPERM on
    // tuning, and a second read-write open fails with EBUSY.
    EXPECT_EQ(simtest::lines(run.out),
              (std::vector<std::string>{"open 3",
                                        "FE_GET_INFO 0 type=2 fmin=51000000 fmax=2150000000 fstep=62500 "
                                        "ftol=29500000 srmin=1000000 srmax=45000000 srtol=0 caps=0x1bffff "
                                        "name=Dummy demod for DVB-T/T2/C/S/S2",
                                        "open 4", "FE_SET_FRONTEND -1 errno=EINVAL",
                                        "FE_SET_FRONTEND -1 errno=EINVAL", "FE_SET_FRONTEND 0", "poll 0 revents=0x0",
                                        "FE_READ_STATUS 0 status=0x0", "FE_SET_FRONTEND 0", "poll 0 revents=0x0",
                                        "FE_READ_STATUS 0 status=0x0", "FE_SET_FRONTEND 0", "poll 0 revents=0x0",
                                        "FE_READ_STATUS 0 status=0x1f", "FE_READ_SNR -1 errno=EOPNOTSUPP snr=48879",
                                        "open 5", "FE_READ_STATUS 0 status=0x1f", "FE_SET_FRONTEND -1 errno=EPERM",
                                        "open -1 errno=EBUSY"}));
}

TEST(TunersimWorldFrontend, UntunedCarriesNothing) {
    SIM_REQUIRE();
    // Without a tune, the frontend reports no status bits. A PID 0x10 filter with
    // DMX_IMMEDIATE_START (flag 4) never becomes readable: poll times out and the non-blocking
    // read gets EAGAIN.
    const simtest::SimRun run = simtest::run_sim(
        sample("vidtv.scn"), {DVBPOKE_PATH, "open", fe0, "rdwr", "status", "open", dmx, "rdwr,nonblock", "filter",
                              "0x10", "0", "4", "poll", "300", "read", "4096"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(simtest::lines(run.out), (std::vector<std::string>{"open 3", "FE_READ_STATUS 0 status=0x0", "open 4",
                                                        "DMX_SET_FILTER 0", "poll 0 revents=0x0",
                                                        "read -1 errno=EAGAIN"}));
}

// args follow chanprobe's path. chanprobe reports only on stderr, so stdout must stay empty.
struct ChanprobeCase {
    const char *name;
    std::vector<std::string> args;
    std::string err; // chanprobe's console, as on vidtv
};

class TunersimWorldChanprobe : public testing::TestWithParam<ChanprobeCase> {};

TEST_P(TunersimWorldChanprobe, ReportsAsOnVidtv) {
    SIM_REQUIRE();
    std::vector<std::string> argv = {simtest::chanprobe_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const simtest::SimRun run = simtest::run_sim(sample("vidtv.scn"), argv);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // Exit status 0 is expected in every case, errors included. errno=22 is EINVAL from the
    // out-of-range tune, and errno=2 is ENOENT for frontend1, which vidtv.scn does not give.
    EXPECT_EQ(run.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Vidtv, TunersimWorldChanprobe,
    testing::Values(
        ChanprobeCase{"LocksAndNamesTheNetwork", {"474000000", "8", "0", "0"},
                      "Freq: 474000000, Band: 8, Prov: 'LinuxTV.org', Lcn: 0\n"},
        ChanprobeCase{"NothingAt482MHz", {"482000000", "8", "0", "0"},
                      "Freq: 482000000, Band: 8\n**ERROR**, sintonize, size=10, stat=0\n"},
        ChanprobeCase{"BelowTheRange", {"40000000", "8", "0", "0"},
                      "Freq: 40000000, Band: 8\n**ERROR**, sintonize, FE_SET_FRONTEND, errno=22\n"},
        ChanprobeCase{"NoSuchFrontend", {"474000000", "8", "0", "1"},
                      "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter0/frontend1, errno=2\n"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(TunersimWorldScan, ChannelPlanThenBlindScanInOneSession) {
    SIM_REQUIRE();
    // Five chanprobe runs, each keeping only its first report line (stderr merged into stdout,
    // then head -n 1), followed by one satsweep blind scan in the same simulator session.
    const std::string script = "for f in 474000000 482000000 490000000 514000000 538000000; do " +
                               simtest::chanprobe_path() + " $f 8 0 0 2>&1 | head -n 1; done; " +
                               simtest::satsweep_path() + " 950 2150 2 45 1 0 0";
    const simtest::SimRun run = simtest::run_sim(sample("world.scn"), {"/bin/sh", "-c", script});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = simtest::lines(run.out);
    // Nine lines: five from chanprobe and four from satsweep, of which only the first and last are
    // checked.
    ASSERT_EQ(out.size(), 9u) << run.out;
    EXPECT_EQ(out[0], "Freq: 474000000, Band: 8, Prov: 'r\xe9seau num\xe9rique terrestre fran\xe7" "ais', Lcn: 89");
    EXPECT_EQ(out[1], "Freq: 482000000, Band: 8, Prov: 'F', Lcn: 59");
    EXPECT_EQ(out[2], "Freq: 490000000, Band: 8"); // nothing on the air: no lock
    EXPECT_EQ(out[3], "Freq: 514000000, Band: 8, Prov: 'Rai', Lcn: 8");
    EXPECT_EQ(out[4], "Freq: 538000000, Band: 8, Prov: '\x04LNET', Lcn: 34"); // the name's character-table byte
    // rfind at position 0 tests for a prefix and leaves the rest of the line unchecked.
    EXPECT_EQ(out[5].rfind("OK VERTICAL 10950000 27500000 DVB-S ", 0), 0u) << out[5];
    EXPECT_EQ(out[8].rfind("OK VERTICAL 11704000 30000000 DVB-S ", 0), 0u) << out[8];
    // Every chanprobe run tuned once, each from its own process.
    const auto tunes = run.ioctls(fe0, "FE_SET_FRONTEND");
    // 490000000 is tuned too although it never locks, so all five runs appear. Distinct caller
    // values for the first and last runs show they came from separate processes.
    ASSERT_EQ(tunes.size(), 5u);
    EXPECT_NE(tunes[0].number("caller"), tunes[4].number("caller"));
    EXPECT_EQ(tunes[2].number("frequency"), 490000000);
    // The blind scan is started by exactly one write to bscan_start.
    EXPECT_EQ(run.find("/proc/stb/frontend/0/bscan_start", "write").size(), 1u);
}

} // namespace
