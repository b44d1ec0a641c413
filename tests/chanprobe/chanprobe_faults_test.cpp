// SPDX-License-Identifier: MIT
// chanprobe under injected faults, end to end through tunersim: each device
// request failing with the errors a Linux DVB driver gives for it, a demux
// wait that reports POLLERR, short captures and captures that fill the whole
// 4096-byte buffer without a zero byte. Every row: no hang, exit status 0,
// the program's own message, and on standard output exactly the LCN lines
// the captured bytes justify. The asan preset and Valgrind (SIMTEST_WRAPPER)
// run the same rows to show that nothing is read or written past a buffer.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nit_fixture.h"
#include "sim_run.h"

namespace {

using simtest::CallEntry;
using simtest::SimRun;

const std::string progress_start = "Freq: 474000000, Band: 8";
constexpr int locked_snr = 300;
const std::string locked_tuner = "frontend 0 0\nFE_READ_STATUS 0x1f\nFE_READ_SNR 300\n";

// ---------------------------------------------------------------- expected LCN report

struct Lcn {
    std::uint16_t onid;
    std::uint16_t tsid;
    std::uint16_t sid;
    std::uint16_t lcn;
};

// What a run leaves on standard output, standard error and in the debug log.
struct Expected {
    std::string out;
    std::string err;
    std::string log;
};

// A run that ends with a console message and prints nothing.
Expected message_only(const std::string &err)
{
    return {"", err, err};
}

std::string hex4(unsigned value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string padded(int value, int width)
{
    const std::string digits = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0') + digits;
}

// The report of a captured NIT: `provider` is what follows the frequency on
// the console (", Prov: '...'" or ", Prov: UNKNOWN"), `warning` the debug-log
// text that follows it, `after` console text after the progress line.
Expected lcn_report(const std::string &provider, const std::vector<Lcn> &entries, int snr = locked_snr,
                    const std::string &warning = "", const std::string &after = "")
{
    Expected e;
    std::string detail;
    for (const Lcn &entry : entries) {
        e.out += "eeee0000:" + hex4(entry.onid) + ":" + hex4(entry.tsid) + ":" + hex4(entry.sid) + ":"
                 + padded(entry.lcn, 5) + ":" + padded(snr, 8) + "\n";
        detail += "parse_lcn, namespace=eeee0000, NID=" + hex4(entry.onid) + ", TSID=" + hex4(entry.tsid)
                  + ", SID=" + hex4(entry.sid) + ", LCN=" + std::to_string(entry.lcn) + ", SNR=" + std::to_string(snr)
                  + "\n";
    }
    const std::string count = ", Lcn: " + std::to_string(entries.size()) + "\n";
    e.err = progress_start + provider + count + after;
    e.log = progress_start + provider + warning + detail + count + after;
    return e;
}

std::string named(const std::string &name)
{
    return ", Prov: '" + name + "'";
}

// The debug-log warning of a section without a network name: the section as
// text up to its first zero byte, the whole message cut to the 1023
// characters that dbgLog's buffer holds.
std::string unnamed_warning(const bytes &section)
{
    const std::string text(section.begin(), std::find(section.begin(), section.end(), 0));
    return ("**WARNING**, get_netname, provider name not available (buffer mismatch): " + text + "\n").substr(0, 1023);
}

Expected unnamed_report(const bytes &section)
{
    return lcn_report(", Prov: UNKNOWN", {}, locked_snr, unnamed_warning(section));
}

std::string hex_answer(const bytes &section)
{
    std::string text = "hex:";
    for (const std::uint8_t byte : section)
        text += hex4(byte).substr(2);
    return text;
}

// ---------------------------------------------------------------- sections

// Two multiplexes, three services; 58 bytes with the CRC.
const bytes ordinary_section = assemble(
    {.network_descriptors = network_name("Fault Matrix"),
     .entries = {{0x0c01, 0x3a0c, lcn_descriptor({{0x0c01, 1}, {0x0c02, 700}})},
                 {0x0c02, 0x3a0c, lcn_descriptor({{0x0c11, 1023}})}}});
const std::vector<Lcn> first_multiplex = {{0x3a0c, 0x0c01, 0x0c01, 1}, {0x3a0c, 0x0c01, 0x0c02, 700}};
const std::vector<Lcn> ordinary_entries = {first_multiplex[0], first_multiplex[1], {0x3a0c, 0x0c02, 0x0c11, 1023}};

bytes first_bytes(const bytes &section, std::size_t count)
{
    return bytes(section.begin(), section.begin() + static_cast<std::ptrdiff_t>(count));
}

// Captures that fill the whole buffer with no zero byte: a NIT header, a
// network name, LCN descriptors whose entries the walk must report and bytes
// around them that it must not. The last four bytes received are the CRC's.
constexpr std::size_t buffer_size = 4096;
constexpr std::size_t body_end = buffer_size - 4;
constexpr std::uint16_t full_onid = 0x3a11;

class FullCapture {
  public:
    bytes data;
    std::vector<Lcn> expected; // entries the bytes justify, in order

    // Table id 0x40, a header without zero bytes and the network loop's length.
    explicit FullCapture(std::size_t network_length)
    {
        data = {0x40, 0xFF, 0xFD, 0x3A, 0x11, 0xC1, 0x01, 0x01};
        length12(network_length);
    }

    void put(const bytes &more) { data.insert(data.end(), more.begin(), more.end()); }

    void length12(std::size_t length)
    {
        put({static_cast<std::uint8_t>(0xF0 | length >> 8), static_cast<std::uint8_t>(length)});
    }

    // A transport stream entry header whose descriptors claim `length` bytes.
    void multiplex(std::uint16_t tsid, std::size_t length)
    {
        tsid_ = tsid;
        put({static_cast<std::uint8_t>(tsid >> 8), static_cast<std::uint8_t>(tsid), full_onid >> 8, full_onid & 0xFF});
        length12(length);
    }

    // An LCN descriptor with `services` entries and `pad` bytes after them,
    // claiming `claimed` payload bytes (default: what it holds). Its entries
    // are expected in the report when `counted`.
    void lcn_descriptor(std::size_t services, std::size_t pad, bool counted,
                        std::optional<std::size_t> claimed = std::nullopt)
    {
        put({0x83, static_cast<std::uint8_t>(claimed.value_or(4 * services + pad))});
        for (std::size_t i = 0; i < services; ++i, ++service_) {
            // Service ids and LCN low bytes 1 to 255: never a zero byte.
            const auto sid = static_cast<std::uint16_t>(0x2000 + (service_ / 255) * 0x100 + service_ % 255 + 1);
            const auto lcn = static_cast<std::uint16_t>((service_ % 4) << 8 | (service_ % 255 + 1));
            put({static_cast<std::uint8_t>(sid >> 8), static_cast<std::uint8_t>(sid),
                 static_cast<std::uint8_t>(0xFC | lcn >> 8), static_cast<std::uint8_t>(lcn)});
            if (counted)
                expected.push_back({full_onid, tsid_, sid, lcn});
        }
        put(bytes(pad, 0x41));
    }

    // LCN descriptors of at most `payload` bytes each up to `end`.
    void lcn_descriptors_to(std::size_t end, std::size_t payload, bool counted)
    {
        while (data.size() < end) {
            const std::size_t size = std::min(payload, end - data.size() - 2);
            lcn_descriptor(size / 4, size % 4, counted);
        }
    }

    void crc() { put({0xC3, 0x5A, 0x0F, 0x7E}); }

    // The finished capture. The rows are built before any test runs, so a
    // capture that misses the buffer's size or holds a zero byte stops the
    // test program there.
    const bytes &done() const
    {
        if (data.size() != buffer_size || std::count(data.begin(), data.end(), 0) != 0)
            throw std::logic_error("a full capture must be 4096 bytes without a zero byte");
        return data;
    }

  private:
    std::uint16_t tsid_ = 0;
    int service_ = 0;
};

const bytes full_name = network_name("Full Buffer");

// One multiplex whose LCN descriptors end exactly where the CRC starts; the
// last one's payload ends in three bytes that are no whole entry.
FullCapture lcn_descriptors_up_to_the_crc()
{
    FullCapture c(full_name.size());
    c.put(full_name);
    c.length12(body_end - c.data.size() - 2);
    c.multiplex(0x1101, body_end - c.data.size() - 6);
    c.lcn_descriptors_to(body_end, 250, true);
    c.crc();
    return c;
}

// A complete first multiplex, then one that the loop and its own length
// claim to run up to `claimed_end` (at most 4095 bytes each), holding LCN
// descriptors up to `filled`.
FullCapture second_multiplex_overruns(std::size_t claimed_end, std::size_t filled)
{
    FullCapture c(full_name.size());
    c.put(full_name);
    c.length12(std::min<std::size_t>(claimed_end - c.data.size() - 2, 0xFFF));
    c.multiplex(0x1201, 3 * 2 + 4 * (10 + 7 + 1) + 2);
    c.lcn_descriptor(10, 0, true);
    c.lcn_descriptor(7, 2, true);
    c.lcn_descriptor(1, 0, true);
    c.multiplex(0x1202, std::min<std::size_t>(claimed_end - c.data.size() - 6, 0xFFF));
    c.lcn_descriptors_to(filled, 248, false);
    if (filled == body_end)
        c.crc();
    return c;
}

// One multiplex up to the CRC whose last LCN descriptor claims 255 bytes,
// running past the multiplex and the buffer.
FullCapture last_descriptor_past_the_buffer()
{
    FullCapture c(full_name.size());
    c.put(full_name);
    c.length12(body_end - c.data.size() - 2);
    c.multiplex(0x1301, body_end - c.data.size() - 6);
    c.lcn_descriptors_to(body_end - 61, 248, true);
    c.lcn_descriptor(14, 3, false, 255);
    c.crc();
    return c;
}

// hex:40+fill:4095:BYTE, as the scenario writes it, and its bytes.
std::string filled_answer(std::uint8_t byte)
{
    return "hex:40+fill:4095:0x" + hex4(byte).substr(2);
}

bytes filled(std::uint8_t byte)
{
    bytes section(buffer_size, byte);
    section[0] = 0x40;
    return section;
}

// ---------------------------------------------------------------- expected device calls

// The device calls of a run in order, "DEVICE OP RESULT" with the request
// name as OP of an ioctl; releases are left out, they may come late.
std::vector<std::string> device_calls(const SimRun &run)
{
    const std::string adapter0 = "/dev/dvb/adapter0/";
    std::vector<std::string> calls;
    for (const CallEntry &entry : run.calls)
        if (entry.path.starts_with(adapter0) && entry.op != "release")
            calls.push_back(entry.path.substr(adapter0.size()) + " "
                            + (entry.op == "ioctl" ? entry.field("req") : entry.op) + " " + entry.result);
    return calls;
}

// A run locked on the first status read, with these demux calls.
std::vector<std::string> locked_calls(const std::vector<std::string> &demux, const std::string &snr = "0")
{
    std::vector<std::string> calls = {"frontend0 open 0", "frontend0 FE_SET_FRONTEND 0", "frontend0 FE_READ_STATUS 0",
                                      "frontend0 FE_READ_SNR " + snr};
    for (const std::string &call : demux)
        calls.push_back("demux0 " + call);
    calls.push_back("frontend0 flush 0");
    return calls;
}

// One capture, from the demux's open to its close.
std::vector<std::string> capture(const std::string &poll, const std::string &read,
                                 const std::string &stop = "DMX_STOP 0")
{
    return {"open 0", "DMX_SET_FILTER 0", "DMX_START 0", poll, read, stop, "flush 0"};
}

std::vector<std::string> read_of(const bytes &section)
{
    return locked_calls(capture("poll 0", "read " + std::to_string(section.size())));
}

// ---------------------------------------------------------------- the matrix

struct FaultCase {
    std::string name;
    std::string scenario;
    Expected expected;
    std::vector<std::string> calls;
};

void PrintTo(const FaultCase &row, std::ostream *os)
{
    *os << row.name;
}

// An errno by name and number, e.g. ERRNO(EIO).
struct Errno {
    std::string name;
    int number;
};
#define ERRNO(e) Errno{#e, e}

std::string error_line(const std::string &text)
{
    return progress_start + "\n**ERROR**, " + text + "\n";
}

const std::string frontend_open_error = "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter0/frontend0, errno=";

FaultCase frontend_open(const Errno &e)
{
    return {"FrontendOpen" + e.name, "frontend 0 0\nopen " + e.name + "\ndemux\n",
            message_only(frontend_open_error + std::to_string(e.number) + "\n"), {"frontend0 open -" + e.name}};
}

FaultCase tuning(const Errno &e)
{
    return {"SetFrontend" + e.name, locked_tuner + "FE_SET_FRONTEND " + e.name + "\ndemux\n",
            message_only(error_line("sintonize, FE_SET_FRONTEND, errno=" + std::to_string(e.number))),
            {"frontend0 open 0", "frontend0 FE_SET_FRONTEND -" + e.name, "frontend0 flush 0"}};
}

// Every status read fails: the status stays 0, so the cycle never sees lock.
FaultCase status_read(const Errno &e)
{
    const std::string end = "\n**ERROR**, sintonize, size=10, stat=0\n";
    std::string log = progress_start;
    std::vector<std::string> calls = {"frontend0 open 0", "frontend0 FE_SET_FRONTEND 0"};
    for (int attempt = 0; attempt < 10; ++attempt) {
        log += "**WARNING**, no FE_HAS_LOCK_SET, stat=0\n";
        calls.push_back("frontend0 FE_READ_STATUS -" + e.name);
    }
    calls.push_back("frontend0 flush 0");
    return {"ReadStatus" + e.name, "frontend 0 0\nFE_READ_STATUS " + e.name + "\ndemux\n",
            {"", progress_start + end, log + end}, calls};
}

// The SNR read fails: the report carries the SNR 0 it started with.
FaultCase snr_read(const Errno &e)
{
    return {"ReadSnr" + e.name,
            "frontend 0 0\nFE_READ_STATUS 0x1f\nFE_READ_SNR " + e.name + "\ndemux\nread " + hex_answer(ordinary_section)
                + "\n",
            lcn_report(named("Fault Matrix"), ordinary_entries, 0), locked_calls(capture("poll 0", "read 58"), "-" + e.name)};
}

// A failed open leaves descriptor -1, on which the filter request fails with EBADF.
FaultCase demux_open(const Errno &e)
{
    return {"DemuxOpen" + e.name, locked_tuner + "demux\nopen " + e.name + "\n",
            message_only(error_line("open_dmx, DMX_SET_FILTER, errno=" + std::to_string(EBADF))),
            locked_calls({"open -" + e.name})};
}

FaultCase filter(const Errno &e)
{
    return {"SetFilter" + e.name, locked_tuner + "demux\nDMX_SET_FILTER " + e.name + "\n",
            message_only(error_line("open_dmx, DMX_SET_FILTER, errno=" + std::to_string(e.number))),
            locked_calls({"open 0", "DMX_SET_FILTER -" + e.name, "flush 0"})};
}

FaultCase filter_start(const Errno &e)
{
    return {"Start" + e.name, locked_tuner + "demux\nDMX_START " + e.name + "\n",
            message_only(error_line("open_dmx, DMX_START, errno=" + std::to_string(e.number))),
            locked_calls({"open 0", "DMX_SET_FILTER 0", "DMX_START -" + e.name, "flush 0"})};
}

// The report stands; the failed stop is reported and the demux closed all
// the same. Debug log on 3, frontend on 4, demux on 5.
FaultCase filter_stop(const Errno &e)
{
    return {"Stop" + e.name, locked_tuner + "demux\nDMX_STOP " + e.name + "\nread " + hex_answer(ordinary_section) + "\n",
            lcn_report(named("Fault Matrix"), ordinary_entries, locked_snr, "",
                       "\n**ERROR**, close_dmx, demux_dmx=5, errno=" + std::to_string(e.number) + "\n"),
            locked_calls(capture("poll 0", "read 58", "DMX_STOP -" + e.name))};
}

// The wait reports the demux ready (with POLLERR for a poll answer other than
// "ready") and the read fails: the cycle ends at once without a provider.
FaultCase failed_read(const std::string &poll, const Errno &e)
{
    const std::string poll_call = poll == "ready" ? "poll 0" : poll == "error" ? "poll -EIO" : "poll -" + poll;
    const std::string name = poll == "ready" ? "Read" + e.name : "PollErr" + (poll == "error" ? "" : poll) + "ThenRead" + e.name;
    return {name, locked_tuner + "demux\npoll " + poll + "\nread " + e.name + "\n",
            message_only(progress_start + ", No provider, size=-1\n"), locked_calls(capture(poll_call, "read -" + e.name))};
}

FaultCase captured(const char *name, const bytes &section, const Expected &expected)
{
    return {name, locked_tuner + "demux\nread " + hex_answer(section) + "\n", expected, read_of(section)};
}

FaultCase captured_full(const char *name, const FullCapture &c)
{
    return captured(name, c.done(), lcn_report(named("Full Buffer"), c.expected));
}

// The walk must find nothing in these; only the name descriptor decides the console text.
FaultCase full_fill(const char *name, std::uint8_t byte, const Expected &expected)
{
    return {name, locked_tuner + "demux\nread " + filled_answer(byte) + "\n", expected, read_of(filled(byte))};
}

class ChanprobeE2eFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ChanprobeE2eFaults, EndsWithItsOwnMessageAndOnlyJustifiedLines)
{
    SIM_REQUIRE();
    const FaultCase &c = GetParam();
    simtest::SimOptions options;
    options.timeout_seconds = 45; // the longest row takes about 2 s
    const SimRun run = simtest::run_sim(
        c.scenario, {simtest::chanprobe_path(), "474000000", "8", "0", "0", "--debug"}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected.out);
    EXPECT_EQ(run.err, c.expected.err);
    EXPECT_EQ(run.read_tmp("chanprobe.log"), c.expected.log);
    EXPECT_EQ(device_calls(run), c.calls);
}

// Combinations the ChanprobeE2eFailure and ChanprobeE2eCapture rows already
// hold are left out: frontend missing or EBUSY, FE_SET_FRONTEND EINVAL,
// demux open EACCES, DMX_SET_FILTER EINVAL, DMX_START EBUSY, DMX_STOP EIO,
// a read failing with ETIMEDOUT or giving 0 after a ready wait, POLLERR
// followed by a good read.
const std::vector<FaultCase> fault_matrix = {
    // Frontend open: a removed adapter, a failing device.
    frontend_open(ERRNO(ENODEV)),
    frontend_open(ERRNO(EIO)),
    // Tuning: removed adapter, I2C failure, a tuner that does not answer.
    tuning(ERRNO(ENODEV)),
    tuning(ERRNO(EIO)),
    tuning(ERRNO(ETIMEDOUT)),
    status_read(ERRNO(EIO)),
    status_read(ERRNO(ENODEV)),
    status_read(ERRNO(ETIMEDOUT)),
    // EAGAIN: the frontend thread is not running; EOPNOTSUPP: a driver without SNR.
    snr_read(ERRNO(EAGAIN)),
    snr_read(ERRNO(EOPNOTSUPP)),
    snr_read(ERRNO(ENODEV)),
    // Demux open: removed adapter, no free filter, failing device.
    demux_open(ERRNO(ENODEV)),
    demux_open(ERRNO(EMFILE)),
    demux_open(ERRNO(EIO)),
    filter(ERRNO(ENODEV)),
    filter(ERRNO(EIO)),
    // DMX_START: filter not set, removed adapter, failing device.
    filter_start(ERRNO(EINVAL)),
    filter_start(ERRNO(ENODEV)),
    filter_start(ERRNO(EIO)),
    filter_stop(ERRNO(EINVAL)),
    filter_stop(ERRNO(ENODEV)),
    // Reads after a ready wait: buffer overflow, nothing yet on a
    // non-blocking demux, failing device, removed adapter.
    failed_read("ready", ERRNO(EOVERFLOW)),
    failed_read("ready", ERRNO(EAGAIN)),
    failed_read("ready", ERRNO(EIO)),
    failed_read("ready", ERRNO(ENODEV)),
    // POLLERR: the section time-out ran out, the buffer overflowed, the adapter went away.
    failed_read("error", ERRNO(ETIMEDOUT)),
    failed_read("error", ERRNO(EOVERFLOW)),
    failed_read("ENODEV", ERRNO(ENODEV)),
    // Short captures: the bytes past them read as the zero fill.
    captured("OneByteSection", {0x40}, unnamed_report({0x40})),
    captured("ThreeByteSection", {0x40, 0xF0, 0x0D}, unnamed_report({0x40, 0xF0, 0x0D})),
    captured("EightByteHeader", first_bytes(ordinary_section, 8), unnamed_report(first_bytes(ordinary_section, 8))),
    captured("NameCutShort", first_bytes(ordinary_section, 15), lcn_report(named("Fau"), {})),
    captured("FirstMultiplexCutShort", first_bytes(ordinary_section, 36), lcn_report(named("Fault Matrix"), {})),
    // The last four bytes received are taken as the CRC, so the second
    // multiplex now ends past them.
    captured("LastByteMissing", first_bytes(ordinary_section, ordinary_section.size() - 1),
             lcn_report(named("Fault Matrix"), first_multiplex)),
    // Full buffers without a zero byte.
    full_fill("FullOf0x41", 0x41, unnamed_report(filled(0x41))),
    full_fill("FullOf0x83", 0x83, unnamed_report(filled(0x83))),
    full_fill("FullOf0xFF", 0xFF, unnamed_report(filled(0xFF))),
    full_fill("FullOf0x40NameOf64", 0x40, lcn_report(named(std::string(64, '@')), {})),
    captured("FullNameOf255AndNetworkLoopPastTheBuffer",
             [] {
                 FullCapture c(0xFFF);
                 c.put({0x40, 0xFF});
                 c.put(bytes(buffer_size - c.data.size(), 'N'));
                 return c.done();
             }(),
             lcn_report(named(std::string(255, 'N')), {})),
    captured_full("FullLcnDescriptorsUpToTheCrc", lcn_descriptors_up_to_the_crc()),
    captured_full("FullSecondMultiplexClaimsTheCrc", second_multiplex_overruns(buffer_size, buffer_size)),
    captured_full("FullSecondMultiplexClaimsPastTheBuffer",
                  second_multiplex_overruns(2 * buffer_size, body_end)),
    captured_full("FullLastDescriptorClaimsPastTheBuffer", last_descriptor_past_the_buffer()),
};

INSTANTIATE_TEST_SUITE_P(Matrix, ChanprobeE2eFaults, testing::ValuesIn(fault_matrix),
                         [](const auto &row) { return row.param.name; });

} // namespace
