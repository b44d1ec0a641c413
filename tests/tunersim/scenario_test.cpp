// SPDX-License-Identifier: MIT
// Scenario files: parse errors name the line and stop tunersim with status 2;
// the shipped samples parse, and their NIT sections are well formed.
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One malformed scenario. name labels the test case and its temporary directory. text is written
// verbatim as the scenario file. message must appear in tunersim's stderr right after
// "scenario.scn:", so it begins with the 1-based line number the parser must report.
struct BadScenario {
    const char *name;
    const char *text;
    const char *message; // expected after "scenario.scn:"
};

class TunersimScenarioErrors : public testing::TestWithParam<BadScenario> {};

// Each case gets its own directory under the gtest temp dir, so different cases never share a
// scenario file.
TEST_P(TunersimScenarioErrors, NameTheLineAndExitWithStatus2) {
    const std::string dir = testing::TempDir() + "tunersim-scenario-" + GetParam().name;
    fs::create_directories(dir);
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before tunersim reads it.
    std::ofstream(dir + "/scenario.scn") << GetParam().text;
    const simtest::ProcessResult run = simtest::run_process({simtest::tunersim_path(), "check", dir + "/scenario.scn"});
    // Exit status 2 marks a scenario that was refused. The substring match on stderr lets a case
    // give only a prefix when the rest, such as a section file's path, depends on where the test
    // runs.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(std::string("scenario.scn:") + GetParam().message), std::string::npos) << run.err;
    // EXPECT failures do not return early, so the directory is removed even when a case fails.
    fs::remove_all(dir);
}

// The last argument names each instantiation after BadScenario::name, so names must stay unique
// and made of letters and digits for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(
    Lines, TunersimScenarioErrors,
    testing::Values(
        BadScenario{"OutsideBlock", "# devices\nFE_READ_STATUS 0x1f\n", "2: 'FE_READ_STATUS' outside a block"},
        BadScenario{"FrontendArguments", "frontend 0\n", "1: usage: frontend ADAPTER FRONTEND"},
        BadScenario{"FrontendTwice", "frontend 0 0\nfrontend 0 0\n", "2: frontend 0 0 declared twice"},
        BadScenario{"DemuxTwice", "demux\ndemux\n", "2: demux declared twice"},
        BadScenario{"WrongBlock", "frontend 0 0\nDMX_START ok\n", "2: unknown frontend setting 'DMX_START'"},
        BadScenario{"BadNumber", "frontend 0 0\nFE_READ_STATUS 0x1g\n",
                    "2: bad value '0x1g': expected a whole number (decimal, 0x hex or 0 octal) from 0 to 4294967295 "
                    "or an errno name"},
        BadScenario{"BadAdapter", "frontend x 0\n",
                    "1: bad adapter number 'x': expected a whole number (decimal, 0x hex or 0 octal) from 0 to 255\n"},
        BadScenario{"FrontendType", "frontend 0 0\nFE_GET_INFO DVBT\n",
                    "2: bad frontend type 'DVBT': expected QPSK, QAM, OFDM, ATSC, a type number or an errno name"},
        BadScenario{"MisspeltHeader", "frontent 0 0\n",
                    "1: unknown keyword 'frontent' (expected a block header: world, frontend, demux, bscan or mux)"},
        BadScenario{"MisspeltSetting", "demux\nDMX_STRAT ok\n",
                    "2: unknown demux setting 'DMX_STRAT' (allowed: open, DMX_SET_FILTER, DMX_START, DMX_STOP, poll, "
                    "read; or a block header: world, frontend, demux, bscan or mux)"},
        BadScenario{"MarkNotAtStart", "demux\n\xef\xbb\xbf" "frontend 0 0\n",
                    "2: unknown demux setting '\\xef\\xbb\\xbf" "frontend'"},
        BadScenario{"NoBreakSpace", "\xc2\xa0" "frontend 0 0\n", "1: unknown keyword '\\xc2\\xa0" "frontend'"},
        BadScenario{"StatusWithoutText", "bscan 0\nstatus\n",
                    "2: status needs the driver's text (e.g. 'status 1 2'); an empty line is 'status ' with one "
                    "space, an empty file 'status-raw'"},
        BadScenario{"ResultWithoutText", "bscan 0\nresult\n",
                    "2: result needs the driver's text (e.g. 'result 1200000 27500000 0'); an empty line is 'result ' "
                    "with one space, an empty file 'result-raw'"},
        BadScenario{"SectionFileIsDirectory", "demux\nread file:.\n",
                    "2: cannot read section file '"},
        BadScenario{"PidSectionIsDevice", "mux 474000000\npid 16 40 file:/dev/null\n",
                    "2: cannot read section file '/dev/null': not a regular file"},
        BadScenario{"SnrTooLarge", "frontend 0 0\nFE_READ_SNR 70000\n", "2: value '70000' is above 65535"},
        BadScenario{"NoAnswers", "frontend 0 0\nFE_SET_FRONTEND\n", "2: 'FE_SET_FRONTEND' needs at least one answer"},
        BadScenario{"UnknownErrno", "frontend 0 0\nopen EFOO\n",
                    "2: unknown errno name 'EFOO' (expected a name from errno(3) such as EIO or ETIMEDOUT)"},
        BadScenario{"Enosys", "demux\npoll ENOSYS\n", "2: ENOSYS cannot be answered"},
        BadScenario{"PollWord", "demux\npoll sometimes\n", "2: poll answers are ready, never, error"},
        BadScenario{"OddHex", "demux\nread hex:404\n", "2: hex: needs an even number of hex digits"},
        BadScenario{"FillUsage", "demux\nread fill:10\n", "2: usage: fill:COUNT:BYTE, not 'fill:10'"},
        BadScenario{"FillByte", "demux\nread fill:10:0x100\n", "2: fill byte '0x100' is above 255"},
        BadScenario{"MissingFile", "demux\n\nread file:no-such.bin\n", "3: cannot read section file"},
        BadScenario{"ReadWord", "demux\nread section\n", "2: read answers are file:PATH"},
        BadScenario{"BadEscape", "bscan 0\nstatus 1 \\q\n", "2: unknown escape \\q"},
        BadScenario{"ShortHexEscape", "bscan 0\nstatus-raw \\x4\n", "2: \\x needs two hex digits"},
        BadScenario{"StatusError", "bscan 0\nstatus-error 5\n",
                    "2: '5' is not an errno name (expected one from errno(3) such as EIO)"},
        BadScenario{"MissingName", "bscan 0\nmissing bscan_foo\n", "2: 'bscan_foo' is not a blind-scan file"},
        BadScenario{"UnknownKeyword", "bscan 0\nstatuses 1 3\n",
                    "2: unknown bscan setting 'statuses' (allowed: status, status-raw, status-error, result, "
                    "result-raw, result-error, transponder, scan-time, missing; or a block header: world, frontend, "
                    "demux, bscan or mux)"},
        BadScenario{"MuxTwice", "mux 474000000\nmux 474000000 8\n", "2: mux 474000000 declared twice"},
        BadScenario{"SectionLengthOff", "mux 474000000\npid 16 40 hex:40f00d00\n",
                    "2: 'hex:40f00d00' is not one section"},
        BadScenario{"IntervalZero", "mux 474000000\npid 16 0 hex:400000\n", "2: a PID's interval must be at least 1 ms"},
        BadScenario{"PidTooLarge", "mux 474000000\npid 0x2000 40 hex:400000\n", "2: PID '0x2000' is above 8191"},
        BadScenario{"UnknownMuxSetting", "mux 474000000\nread hex:400000\n",
                    "2: unknown mux setting 'read' (allowed: lock-delay, snr, pid; or a block header"},
        BadScenario{"TransponderSystem", "bscan 0\ntransponder 1200000 27500000 T\n",
                    "2: a transponder's system is S or S2, not 'T'"},
        BadScenario{"FrequencyRange", "frontend 0 0\nfrequency-range 51000000\n",
                    "2: usage: frequency-range MIN MAX"}),
    [](const auto &param) { return std::string(param.param.name); });

// The scenario, and a section file it names, must be regular files: a
// directory once read as an empty scenario (check said ok, run ran the
// command against nothing) and a directory as a section file aborted.
TEST(TunersimScenario, OnlyRegularFilesAreRead) {
    const std::string dir = testing::TempDir() + "tunersim-scenario-kinds";
    fs::create_directories(dir + "/sections");
    // The relative path "sections" is reported as dir + "/sections" below, so section paths
    // resolve against the scenario's own directory.
    std::ofstream(dir + "/section-dir.scn") << "demux\nread file:sections\n";
    // The full argv for tunersim, and the exact stderr it must print.
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    const std::string tunersim = simtest::tunersim_path();
    // The directory inputs are tried with both check and run. With run, /bin/echo would print
    // "ran" if tunersim started the command, which the empty stdout check rules out.
    const std::vector<Case> cases = {
        {{tunersim, "check", dir}, "tunersim: " + dir + ": cannot read scenario: it is a directory, not a file\n"},
        {{tunersim, "run", dir, "--", "/bin/echo", "ran"},
         "tunersim: " + dir + ": cannot read scenario: it is a directory, not a file\n"},
        {{tunersim, "check", "/dev/null"}, "tunersim: /dev/null: cannot read scenario: not a regular file\n"},
        {{tunersim, "check", dir + "/none.scn"},
         "tunersim: " + dir + "/none.scn: cannot read scenario: No such file or directory\n"},
        {{tunersim, "check", dir + "/section-dir.scn"},
         "tunersim: " + dir + "/section-dir.scn:2: cannot read section file '" + dir +
             "/sections': it is a directory, not a file\n"},
        {{tunersim, "run", dir + "/section-dir.scn", "--", "/bin/echo", "ran"},
         "tunersim: " + dir + "/section-dir.scn:2: cannot read section file '" + dir +
             "/sections': it is a directory, not a file\n"},
    };
    for (const Case &c : cases) {
        // Labels failures with the subcommand and path, since several cases share a subcommand.
        SCOPED_TRACE(c.argv[1] + " " + c.argv[2]);
        const simtest::ProcessResult run = simtest::run_process(c.argv);
        // Every unreadable input (missing file, directory or device) exits 2 like a parse error.
        // The whole message, newline included, is compared exactly.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
    fs::remove_all(dir);
}

// A UTF-8 byte-order mark, as editors may write, starts the file unseen.
TEST(TunersimScenario, LeadingByteOrderMarkIsAccepted) {
    const std::string dir = testing::TempDir() + "tunersim-scenario-bom";
    fs::create_directories(dir);
    // The three mark bytes come directly before the first keyword. MarkNotAtStart and NoBreakSpace
    // above show that the same bytes elsewhere, and other non-ASCII whitespace, are still
    // rejected.
    std::ofstream(dir + "/scenario.scn") << "\xef\xbb\xbf" "frontend 0 0\ndemux\n";
    const simtest::ProcessResult run = simtest::run_process({simtest::tunersim_path(), "check", dir + "/scenario.scn"});
    EXPECT_EQ(run.status, 0) << run.err;
    // check's summary counts one frontend and the demux, proving that the header after the mark
    // was parsed as frontend 0 0 rather than skipped.
    EXPECT_EQ(run.out, dir + "/scenario.scn: ok, 1 frontend(s), demux, 0 blind-scan frontend(s)\n");
    fs::remove_all(dir);
}

TEST(TunersimScenario, EverySampleScenarioParses) {
    int checked = 0;
    // Only files ending in .scn directly in the samples directory are checked; subdirectories are
    // not entered.
    for (const auto &entry : fs::directory_iterator(simtest::samples_dir())) {
        if (entry.path().extension() != ".scn")
            continue;
        const simtest::ProcessResult run = simtest::run_process({simtest::tunersim_path(), "check", entry.path()});
        EXPECT_EQ(run.status, 0) << entry.path() << ": " << run.err;
        ++checked;
    }
    // Keeps the test from passing when samples_dir names an empty or wrong directory.
    EXPECT_GT(checked, 0);
}

// CRC-32 as used for MPEG-2 sections: polynomial 0x04C11DB7, initial value all ones, bits taken
// most significant first, with no reflection and no final XOR.
std::uint32_t crc32_mpeg2(const std::vector<std::uint8_t> &bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        // Each byte enters the top 8 bits of the register. Each of the eight shifts XORs in the
        // polynomial when the bit shifted out was 1.
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) != 0 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    // With no final XOR, running this over a section that includes its own stored CRC yields 0
    // exactly when that CRC is right.
    return crc;
}

// Each section's CRC_32 checks (the CRC over the whole section is then 0),
// its section_length matches its size and it is a NIT of the actual network.
TEST(TunersimScenario, SampleSectionsAreWellFormedNits) {
    int checked = 0;
    // Sample .bin files live both next to the scenarios and in the nit subdirectory.
    for (const std::string &dir : {simtest::samples_dir(), simtest::samples_dir() + "/nit"}) {
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".bin")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra parentheses around the first iterator make this a variable definition
            // rather than a function declaration.
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            // ASSERT ends the whole test on a short file, before the indexing below could read
            // past its end.
            ASSERT_GE(bytes.size(), 16u) << entry.path();
            // Byte 0 is table_id; 0x40 is the actual network's NIT.
            EXPECT_EQ(bytes[0], 0x40) << entry.path();
            // section_length is the low 12 bits of bytes 1 and 2 and counts the bytes after
            // itself, so a file holds section_length + 3 bytes. For example, a 40-byte section has
            // section_length 37.
            EXPECT_EQ(((bytes[1] & 0x0F) << 8 | bytes[2]) + 3, static_cast<int>(bytes.size())) << entry.path();
            EXPECT_EQ(crc32_mpeg2(bytes), 0u) << entry.path();
            ++checked;
        }
    }
    // At least 11 section files must be found, so losing a sample file fails the test.
    EXPECT_GE(checked, 11);
}

} // namespace
