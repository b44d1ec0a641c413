// SPDX-License-Identifier: MIT
// satsweep against a faulty blind-scan driver, end to end through tunersim:
// driver files that are missing, status and result lines that are empty,
// longer than the 255 characters read, hold NUL bytes or numbers beyond 32
// bits, and a driver that finishes only after many polls. Every row: no hang,
// on standard output exactly the lines the driver's answers justify, and on
// standard error nothing but the shell's complaints about missing files and,
// for a scan that could not run to the driver's end, satsweep's one line
// saying why, with exit status 1 (else 0). The asan preset and Valgrind (SIMTEST_WRAPPER) run the same
// rows to show that nothing is read or written past a buffer.
#include "driver_dialogue.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using simtest::CallEntry;
using simtest::SimRun;

using satsweep_test::scan_args;
const std::string driver_dir = "/proc/stb/frontend/0/";
const std::vector<std::string> driver_files = {"bscan_start", "bscan_status", "bscan_results", "bscan_stop"};
constexpr int max_results = 257;

// satsweep saturates a number beyond the int range at INT_MAX or INT_MIN,
// the same with every C library and on every CPU.
constexpr int int_max = INT_MAX;
constexpr int int_min = INT_MIN;

// The report line of one result, band 0 and vertical.
std::string line(int frequency, int symbol_rate, int s2_flag)
{
    const bool s2 = s2_flag != 0;
    return "OK VERTICAL " + std::to_string(static_cast<std::uint32_t>(frequency) + 9750000u) + " "
           + std::to_string(static_cast<std::uint32_t>(symbol_rate)) + (s2 ? " DVB-S2" : " DVB-S")
           + " INVERSION_AUTO PILOT_OFF FEC_3_4" + (s2 ? " 8PSK" : " QPSK") + " ROLLOFF_35\n";
}

// A result that was fetched but read nothing.
const std::string zero_line = line(0, 0, 0);

const std::string result_a = "result 1200000 27500000 0\n";
const std::string result_b = "result 1362000 22000000 1\n";
const std::string line_a = line(1200000, 27500000, 0);
const std::string line_b = line(1362000, 22000000, 1);

std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct FaultCase {
    std::string name;
    std::string answers;               // bscan settings for frontend 0
    std::vector<std::string> missing;  // driver files left out
    int polls;                         // status reads the program makes
    int fetched;                       // results it selects and reads
    std::string out;
    std::string failure = {};          // satsweep's own line when the scan did not run to its end
};

void PrintTo(const FaultCase &row, std::ostream *os)
{
    *os << row.name;
}

bool is_missing(const FaultCase &c, const std::string &file)
{
    return std::find(c.missing.begin(), c.missing.end(), file) != c.missing.end();
}


std::vector<std::string> expected_dialogue(const FaultCase &c)
{
    std::vector<std::string> steps;
    if (!is_missing(c, "bscan_start"))
        steps.push_back("bscan_start <- " + satsweep_test::scan_start_text);
    if (!is_missing(c, "bscan_status"))
        steps.insert(steps.end(), static_cast<std::size_t>(c.polls), "bscan_status read");
    if (!is_missing(c, "bscan_results"))
        for (int index = 0; index < c.fetched; ++index) {
            steps.push_back("bscan_results <- " + std::to_string(index) + "\n");
            steps.push_back("bscan_results read #" + std::to_string(index));
        }
    if (!is_missing(c, "bscan_stop"))
        steps.push_back("bscan_stop <- 1\n");
    return steps;
}

// Lines on standard error per missing driver file they name; satsweep's own
// lines are left out, any other line is kept whole under "unexpected".
std::map<std::string, int> complaints(const std::string &err, const FaultCase &c)
{
    std::map<std::string, int> count;
    std::istringstream lines(err);
    for (std::string text; std::getline(lines, text);) {
        if (text.starts_with("satsweep: "))
            continue;
        const auto file = std::find_if(c.missing.begin(), c.missing.end(), [&](const std::string &name) {
            return text.find(driver_dir + name + ":") != std::string::npos;
        });
        ++count[file != c.missing.end() ? *file : "unexpected: " + text];
    }
    return count;
}

// One complaint per shell command on a missing file: the start and the stop
// once, the status per poll, the results twice (select, read) per fetch.
std::map<std::string, int> expected_complaints(const FaultCase &c)
{
    const std::map<std::string, int> per_file = {
        {"bscan_start", 1}, {"bscan_status", c.polls}, {"bscan_results", 2 * c.fetched}, {"bscan_stop", 1}};
    std::map<std::string, int> count;
    for (const std::string &file : c.missing)
        if (per_file.at(file) > 0)
            count[file] = per_file.at(file);
    return count;
}

class SatsweepE2eFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SatsweepE2eFaults, EndsWithOnlyTheLinesTheDriverJustifies)
{
    SIM_REQUIRE();
    const FaultCase &c = GetParam();
    std::string scenario = "bscan 0\n" + c.answers;
    for (const std::string &file : c.missing)
        scenario += "missing " + file + "\n";
    simtest::SimOptions options;
    options.timeout_seconds = 90; // the longest row polls 20 times, about 25 s
    std::vector<std::string> argv = {simtest::satsweep_path()};
    argv.insert(argv.end(), scan_args.begin(), scan_args.end());
    const SimRun run = simtest::run_sim(scenario, argv, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.failure.empty() ? 0 : 1);
    EXPECT_EQ(run.out, c.out);
    std::string own_lines;
    std::istringstream lines(run.err);
    for (std::string text; std::getline(lines, text);)
        if (text.starts_with("satsweep: "))
            own_lines += text + "\n";
    EXPECT_EQ(own_lines, c.failure);
    EXPECT_EQ(satsweep_test::driver_dialogue(run), expected_dialogue(c));
    EXPECT_EQ(complaints(run.err, c), expected_complaints(c)) << run.err;
}

// A count beyond 32 bits is INT_MAX, capped at the table's 257 results;
// only the first two lines exist.
FaultCase count_beyond_32_bits()
{
    std::string out = line_a + line_b;
    for (int index = 2; index < max_results; ++index)
        out += zero_line;
    return {"StatusCountBeyond32Bits", "status 1 4294967298\n" + result_a + result_b, {}, 1, max_results, out};
}

const std::string nines(300, '9');
const std::string not_started = "satsweep: the blind scan could not be started on frontend 0\n";

const std::vector<FaultCase> fault_matrix = {
    // Missing driver files: the shell complains; without a start file no scan
    // ran (it is stopped at once), else the scan goes on with what can be
    // read. The status file alone is a row of SatsweepE2eUnreadableStatus.
    {"StartMissing", "status 1 1\n" + result_a, {"bscan_start"}, 0, 0, "", not_started},
    {"ResultsMissing", "status 1 2\n" + result_a, {"bscan_results"}, 1, 2, zero_line + zero_line},
    {"StopMissing", "status 1 1\n" + result_b, {"bscan_stop"}, 1, 1, line_b},
    {"AllMissing", "", driver_files, 0, 0, "", not_started},

    // Status lines.
    {"EmptyStatusLineIsStillRunning", "status \nstatus 1 1\n" + result_a, {}, 2, 1, line_a},
    {"StatusLineOf300Characters", "status 1 2 " + std::string(296, 'x') + "\n" + result_a + result_b, {}, 1, 2,
     line_a + line_b},
    // The count stands at character 256, past what is read: no results.
    {"StatusCountPastCharacter255", "status " + std::string(253, ' ') + "1 2" + std::string(44, ' ') + "\n" + result_a
                                        + result_b,
     {}, 1, 0, ""},
    // 255 nines: INT_MAX, finished, and no count.
    {"StatusOf300Digits", "status " + nines + "\n" + result_a, {}, 1, 0, ""},
    {"StatusNulAfterTheState", "status 1\\0 2\n" + result_a + result_b, {}, 1, 0, ""},
    {"StatusNulFirstIsStillRunning", "status \\0 1 1\nstatus 1 1\n" + result_a, {}, 2, 1, line_a},
    // 2^32 as the state is INT_MAX, finished, and never a wrapped 0, "running".
    {"StatusStateOf2Pow32", "status 4294967296 1\nstatus 1 1\n" + result_a, {}, 1, 1, line_a},
    {"StatusStateBeyond32BitsPositive", "status 99999999999 1\n" + result_a, {}, 1, 1, line_a},
    {"StatusStateBeyond32BitsNegative", "status -99999999999 2\n" + result_a + result_b, {}, 1, 0, ""},
    count_beyond_32_bits(),
    {"StatusCountBeyond32BitsNegative", "status 1 -99999999999\n" + result_a, {}, 1, 0, ""},

    // Result lines.
    {"EmptyResultLine", "status 1 2\nresult \n" + result_b, {}, 1, 2, zero_line + line_b},
    {"ResultLineOf300Characters", "status 1 1\nresult 1362000 22000000 1" + std::string(282, ' ') + "\n", {}, 1, 1,
     line_b},
    // The symbol rate runs from character 251 to 258: its first five digits are read.
    {"ResultLineCutAtCharacter255",
     "status 1 1\nresult 1362000" + std::string(243, ' ') + "22000000 1" + std::string(40, ' ') + "\n", {}, 1, 1,
     line(1362000, 22000, 0)},
    {"ResultNulBytes", "status 1 2\nresult 1362000 22000000\\0 1\nresult \\0 1200000 27500000 0\n", {}, 1, 2,
     line(1362000, 22000000, 0) + zero_line},
    {"ResultNumbersBeyond32Bits",
     "status 1 2\nresult 99999999999 4294967296 -99999999999\nresult -99999999999 99999999999 4294967296\n", {}, 1, 2,
     line(int_max, int_max, int_min) + line(int_min, int_max, int_max)},
    {"ResultOf300Digits", "status 1 1\nresult " + nines + "\n", {}, 1, 1, line(int_max, 0, 0)},

    // Slow drivers: twelve polls saying "running", and unreadable polls that
    // give up only after ten in a row.
    {"TwelveRunningPolls", repeated("status 0 0\n", 12) + "status 1 1\n" + result_a, {}, 13, 1, line_a},
    {"NineUnreadablePollsTwice", repeated("status-raw\n", 9) + "status 0 0\n" + repeated("status-raw\n", 9)
                                     + "status 1 1\n" + result_a,
     {}, 20, 1, line_a},
};

INSTANTIATE_TEST_SUITE_P(Matrix, SatsweepE2eFaults, testing::ValuesIn(fault_matrix),
                         [](const auto &row) { return row.param.name; });

} // namespace
