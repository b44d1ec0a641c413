// SPDX-License-Identifier: MIT
// satsweep run end to end under tunersim: its command line, its dialogue
// with the driver's blind-scan files (texts, order and the waits it must
// keep) and the transponder lines it prints.
#include "driver_dialogue.h"
#include "sim_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using simtest::CallEntry;
using simtest::SimRun;
using satsweep_test::driver_dialogue;
using satsweep_test::driver_dir;
using satsweep_test::scan_dialogue;
using satsweep_test::opened_for_reading;

using satsweep_test::scan_args;
using satsweep_test::scan_start_text;

// scan_args with the argument at `position` (1 to 7) replaced or, given
// nothing, the arguments from there on left out.
std::vector<std::string> args_with(std::size_t position, const char *value = nullptr) {
    // position counts from 1 like the program's arguments. So args_with(7) resizes to six,
    // dropping only the frontend, and args_with(1, "0") replaces the start frequency.
    std::vector<std::string> args = scan_args;
    if (value == nullptr)
        args.resize(position - 1);
    else
        args[position - 1] = value;
    return args;
}

// Runs the satsweep binary under tunersim with the scenario text as the driver's behaviour and
// returns exit status, both output streams and the call log.
SimRun run_satsweep(const std::string &scenario, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {simtest::satsweep_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    simtest::SimOptions options;
    options.timeout_seconds = 90; // the longest scan here takes about 15 s
    return simtest::run_sim(scenario, argv, options);
}



// Times of the calls `op` on `path`; for "open" only the opens for reading.
std::vector<double> call_times(const SimRun &run, const std::string &path, const std::string &op) {
    // Filtering opens through opened_for_reading matches driver_dialogue, so the times for "open"
    // line up one to one with the dialogue's "read" steps.
    std::vector<double> times;
    for (const CallEntry &entry : run.find(path, op))
        if (op != "open" || opened_for_reading(entry))
            times.push_back(entry.time);
    return times;
}

// One output line; the tuning parameters the driver does not report are fixed.
std::string transponder_line(const std::string &polarisation, const std::string &frequency,
                             const std::string &symbol_rate, bool s2) {
    // Only polarisation, frequency, symbol rate and the S2 flag vary. The flag picks both the
    // system (DVB-S2 or DVB-S) and the modulation (8PSK or QPSK).
    return "OK " + polarisation + " " + frequency + " " + symbol_rate + (s2 ? " DVB-S2" : " DVB-S") +
           " INVERSION_AUTO PILOT_OFF FEC_3_4" + (s2 ? " 8PSK" : " QPSK") + " ROLLOFF_35\n";
}

// A driver that has finished with these result lines.
std::string finished_scan(const std::vector<std::string> &results) {
    // The status is state 1 with a count equal to the number of results, so the first poll finds
    // the scan finished and each result line is selected and read.
    std::string scenario = "bscan 0\nstatus 1 " + std::to_string(results.size()) + "\n";
    for (const std::string &result : results)
        scenario += "result " + result + "\n";
    return scenario;
}

// Every table row starts with its name, which also names the test and is
// what a failure prints of the row.
struct NamedCase {
    const char *name;
};

// Prints a row as its name, so a failing parameter shows as that name; case_name gives the same
// text as the test's name.
std::ostream &operator<<(std::ostream &os, const NamedCase &row) { return os << row.name; }

const auto case_name = [](const auto &info) { return std::string(info.param.name); };

TEST(SatsweepE2e, WaitsThenStartsPollsFetchesEachResultStopsAndPrints) {
    SIM_REQUIRE();
    // Frontend 0 is there too: calls that ignored the frontend argument would show on it.
    const SimRun run = run_satsweep("bscan 0\n"
                                    "bscan 2\n"
                                    "status 0 0\n"
                                    "status 1 3\n"
                                    "result 1200000 27500000 0\n"
                                    "result 1362000 22000000 1\n"
                                    "result 1954000 30000000 0\n",
                                    {"950", "2150", "2", "45", "1", "0", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "OK VERTICAL 10950000 27500000 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n"
                       "OK VERTICAL 11112000 22000000 DVB-S2 INVERSION_AUTO PILOT_OFF FEC_3_4 8PSK ROLLOFF_35\n"
                       "OK VERTICAL 11704000 30000000 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n");
    EXPECT_EQ(driver_dialogue(run, 2), scan_dialogue(scan_start_text, 2, 3));

    // The waits the program must keep: at least 3 s from its start before the scan starts, then at
    // least 1 s before the first poll and between polls.
    const std::vector<double> starts = call_times(run, driver_dir(2) + "bscan_start", "write");
    const std::vector<double> polls = call_times(run, driver_dir(2) + "bscan_status", "open");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_GE(starts[0] - run.start_time(), 3.0);
    EXPECT_GE(polls[0] - starts[0], 1.0);
    EXPECT_GE(polls[1] - polls[0], 1.0);
}

struct RejectedCase : NamedCase {
    std::vector<std::string> args;
};

class SatsweepE2eRejects : public testing::TestWithParam<RejectedCase> {};

TEST_P(SatsweepE2eRejects, ExitsSilentlyWithoutTouchingTheDriver) {
    SIM_REQUIRE();
    // Frontends 0 to 4 all have blind-scan files, so rejecting Frontend4 is the program's own
    // check and not a missing file.
    const SimRun run = run_satsweep("bscan 0\nbscan 1\nbscan 2\nbscan 3\nbscan 4\n", GetParam().args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    for (const CallEntry &entry : run.calls)
        EXPECT_FALSE(entry.path.starts_with("/proc/stb/")) << entry.line;
}

// Each case is the valid scan_args with one argument changed or the tail cut, so that argument
// alone is why it is rejected; every case still exits 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SatsweepE2eRejects,
    testing::Values(RejectedCase{{"None"}, {}},
                    RejectedCase{{"SixOfSeven"}, args_with(7)},
                    RejectedCase{{"Frontend4"}, args_with(7, "4")},
                    RejectedCase{{"FrontendMinus1"}, args_with(7, "-1")},
                    RejectedCase{{"FrontendNotANumber"}, args_with(7, "first")},
                    RejectedCase{{"StartFreqZero"}, args_with(1, "0")},
                    RejectedCase{{"StartFreqNotANumber"}, args_with(1, "low")},
                    RejectedCase{{"EndFreqZero"}, args_with(2, "0")},
                    RejectedCase{{"StartSrZero"}, args_with(3, "0")},
                    RejectedCase{{"EndSrZero"}, args_with(4, "0")},
                    // Only a lone --version or --help is answered.
                    RejectedCase{{"ShortVersionFlag"}, {"-v"}},
                    RejectedCase{{"VersionMisspelt"}, {"--Version"}},
                    RejectedCase{{"VersionWithAnotherArgument"}, {"--version", "x"}},
                    RejectedCase{{"HelpAsStartFreq"}, args_with(1, "--help")}),
    case_name);

TEST(SatsweepE2eInfoFlags, VersionAloneAnswersOnStandardOutputWithoutTouchingTheDriver) {
    SIM_REQUIRE();
    const SimRun run = run_satsweep("bscan 0\n", {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "satsweep " STB_VERSION "\n");
    EXPECT_EQ(run.err, "");
    for (const CallEntry &entry : run.calls)
        EXPECT_FALSE(entry.path.starts_with("/proc/stb/")) << entry.line;
}

TEST(SatsweepE2eInfoFlags, HelpAloneGivesTheUsageAndEveryArgumentWithoutTouchingTheDriver) {
    SIM_REQUIRE();
    const SimRun run = run_satsweep("bscan 0\n", {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The usage line names the program by the path it was started with. Each argument then needs
    // its own line that starts with two spaces and has a space after the name.
    EXPECT_TRUE(run.out.starts_with("Usage: " + simtest::satsweep_path()
                                    + " <startFreq> <endFreq> <startSr> <endSr> <polarisation> <band> <frontend>\n"))
        << run.out;
    for (const char *argument :
         {"startFreq", "endFreq", "startSr", "endSr", "polarisation", "band", "frontend", "--help", "--version"})
        EXPECT_NE(run.out.find(std::string("\n  ") + argument + " "), std::string::npos) << argument;
    for (const CallEntry &entry : run.calls)
        EXPECT_FALSE(entry.path.starts_with("/proc/stb/")) << entry.line;
}

TEST(SatsweepE2e, SendsTheRangeAs32BitProductsOfLeadingNumbers) {
    SIM_REQUIRE();
    // -950 MHz wraps to 2^32 - 950000 kHz; 5000 Msymbol/s to 5e9 - 2^32.
    // Text after a number is ignored, and so is an eighth argument.
    const SimRun run =
        run_satsweep("bscan 0\nstatus 1 0\n", {"-950", "2150MHz", "+2", "5000", "1", "0", "0", "extra"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(driver_dialogue(run), scan_dialogue("4294017296 2150000 2000000 705032704\n", 1, 0));
}

// One run per row. Polarisation and band are passed as command-line texts, and out is every line
// expected from the results, in their order.
struct ReportCase : NamedCase {
    const char *polarisation;
    const char *band;
    std::vector<std::string> results; // the driver's result lines
    std::string out;
};

class SatsweepE2eReport : public testing::TestWithParam<ReportCase> {};

TEST_P(SatsweepE2eReport, PrintsOneConvertedLinePerResult) {
    SIM_REQUIRE();
    const ReportCase &c = GetParam();
    // Only polarisation and band differ from scan_args, so the start line stays scan_start_text
    // and each row checks only how the printed lines are converted.
    const SimRun run = run_satsweep(finished_scan(c.results), {"950", "2150", "2", "45", c.polarisation, c.band, "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 1, static_cast<int>(c.results.size())));
}

// From the rows: band 0 adds 9750000 kHz and band 1 adds 10600000, so 1200000 gives 11800000; band
// 2 adds 10750000. Band 3 subtracts the frequency from 5150000, so 5200000 gives -50000, printed
// as 4294917296. Band 7 keeps the value, and -1 -2 print unsigned. Polarisation 1 prints VERTICAL,
// 0 and 2 HORIZONTAL.
INSTANTIATE_TEST_SUITE_P(
    Lines, SatsweepE2eReport,
    testing::Values(
        ReportCase{{"VerticalBand0AnyNonZeroFlagIsS2"},
                   "1",
                   "0",
                   {"1200000 27500000 0", "1362000 22000000 1", "1596000 27500000 7"},
                   transponder_line("VERTICAL", "10950000", "27500000", false) +
                       transponder_line("VERTICAL", "11112000", "22000000", true) +
                       transponder_line("VERTICAL", "11346000", "27500000", true)},
        ReportCase{{"Polarisation2Band1"},
                   "2",
                   "1",
                   {"1200000 27500000 0"},
                   transponder_line("HORIZONTAL", "11800000", "27500000", false)},
        ReportCase{{"Polarisation0Band2"},
                   "0",
                   "2",
                   {"1200000 27500000 1"},
                   transponder_line("HORIZONTAL", "11950000", "27500000", true)},
        ReportCase{{"Band3SubtractsFromTheOscillatorAndWraps"},
                   "1",
                   "3",
                   {"1200000 27500000 0", "5200000 27500000 0"},
                   transponder_line("VERTICAL", "3950000", "27500000", false) +
                       transponder_line("VERTICAL", "4294917296", "27500000", false)},
        ReportCase{{"Band7KeepsTheFrequencyAndPrintsUnsigned"},
                   "1",
                   "7",
                   {"1200000 27500000 0", "-1 -2 0"},
                   transponder_line("VERTICAL", "1200000", "27500000", false) +
                       transponder_line("VERTICAL", "4294967295", "4294967294", false)},
        ReportCase{{"NonNumericPolarisationAndBandCountAs0"},
                   "V",
                   "high",
                   {"1200000 27500000 0"},
                   transponder_line("HORIZONTAL", "10950000", "27500000", false)}),
    case_name);

struct DriverCase : NamedCase {
    std::string answers; // bscan settings for frontend 0
    int fetched;         // results selected and read
    std::string out;
};

class SatsweepE2eDriverAnswers : public testing::TestWithParam<DriverCase> {};

// The rows cover status outcomes: a negative state or count fetches nothing, and any positive
// state finishes. They also cover results as printed: "5 x 7" gives 9750005 with rate 0. A count
// of 3 with one result line still fetches three, the missing two printing 9750000 and 0.
TEST_P(SatsweepE2eDriverAnswers, AreFetchedAndPrintedAsTheyParse) {
    SIM_REQUIRE();
    const DriverCase &c = GetParam();
    const SimRun run = run_satsweep("bscan 0\n" + c.answers, scan_args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 1, c.fetched));
}

// Every driver below also holds a result, which must not be printed unless fetched.
INSTANTIATE_TEST_SUITE_P(
    Lines, SatsweepE2eDriverAnswers,
    testing::Values(
        DriverCase{{"FailedScanIgnoresItsCount"}, "status -1 5\nresult 1200000 27500000 0\n", 0, ""},
        DriverCase{{"NegativeCountFetchesNothing"}, "status 1 -3\nresult 1200000 27500000 0\n", 0, ""},
        DriverCase{{"StateAloneIsAnEmptyScan"}, "status 1\nresult 1200000 27500000 0\n", 0, ""},
        DriverCase{{"CountZero"}, "status 1 0\nresult 1200000 27500000 0\n", 0, ""},
        DriverCase{{"AnyPositiveStateHasFinished"}, "status 2 1\nresult 1200000 27500000 0\n", 1,
                   transponder_line("VERTICAL", "10950000", "27500000", false)},
        DriverCase{{"NonNumericFieldAndAllAfterItAre0"}, "status 1 1\nresult 5 x 7\n", 1,
                   transponder_line("VERTICAL", "9750005", "0", false)},
        DriverCase{{"TwoNumbersWithoutNewlineIsDvbS"}, "status 1 1\nresult-raw 1200000 27500000\n", 1,
                   transponder_line("VERTICAL", "10950000", "27500000", false)},
        DriverCase{{"MissingResultLinesPrintZeros"}, "status 1 3\nresult 1362000 22000000 1\n", 3,
                   transponder_line("VERTICAL", "11112000", "22000000", true) +
                       transponder_line("VERTICAL", "9750000", "0", false) +
                       transponder_line("VERTICAL", "9750000", "0", false)}),
    case_name);

TEST(SatsweepE2e, FetchesNoMoreResultsThanTheTableHolds) {
    SIM_REQUIRE();
    std::vector<std::string> results;
    std::string out;
    // 300 results exceed the table, so only indices 0 to 256 are selected and printed. Index 1,
    // for example, has frequency 1001000, printed as 10751000 and DVB-S2 since 1 is odd.
    for (int index = 0; index < 300; ++index) {
        const int frequency = 1000000 + index * 1000;
        results.push_back(std::to_string(frequency) + " 27500000 " + std::to_string(index % 2));
        if (index < 257)
            out += transponder_line("VERTICAL", std::to_string(9750000 + frequency), "27500000", index % 2 != 0);
    }
    const SimRun run = run_satsweep(finished_scan(results), scan_args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 1, 257));
}

TEST(SatsweepE2e, PollsOnceASecondWhileTheScanRunsOrTheStatusIsUnreadable) {
    SIM_REQUIRE();
    // A bare "status-raw" gives an empty status read, which the parser treats as running. Two
    // running and two empty answers before the finishing one make five polls, each at least 1 s
    // after the previous.
    const SimRun run = run_satsweep("bscan 0\n"
                                    "status 0 0\n"
                                    "status-raw\n"
                                    "status 0 0\n"
                                    "status-raw\n"
                                    "status 1 1\n"
                                    "result 1200000 27500000 0\n",
                                    scan_args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, transponder_line("VERTICAL", "10950000", "27500000", false));
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, 5, 1));

    const std::vector<double> starts = call_times(run, driver_dir(0) + "bscan_start", "write");
    const std::vector<double> polls = call_times(run, driver_dir(0) + "bscan_status", "open");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(polls.size(), 5u);
    EXPECT_GE(polls[0] - starts[0], 1.0);
    for (std::size_t poll = 1; poll < polls.size(); ++poll)
        EXPECT_GE(polls[poll] - polls[poll - 1], 1.0) << "poll " << poll;
}

// The two ways the status stays unreadable: the file missing, seen only as failed lookups, and one
// read failing with EIO followed by empty reads.
struct UnreadableCase : NamedCase {
    std::string answers; // bscan settings for frontend 0
    int logged_reads;    // status reads that reach the driver
    int complaints;      // lines of the shell on standard error about the status file
    int failed_lookups;  // status polls that found no file, as the log keeps them
};

class SatsweepE2eUnreadableStatus : public testing::TestWithParam<UnreadableCase> {};

TEST_P(SatsweepE2eUnreadableStatus, EndsTheScanAfterTenPollsWithoutResultsAndFails) {
    SIM_REQUIRE();
    const UnreadableCase &c = GetParam();
    // A result is there, yet after ten unreadable polls the program writes the stop without
    // selecting any result, prints nothing on standard output and exits with status 1.
    const SimRun run = run_satsweep("bscan 0\n" + c.answers + "result 1200000 27500000 0\n", scan_args);
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // Only the end of standard error is checked exactly; the lines before it are the shell's
    // complaints counted below.
    const std::string failure = "satsweep: the blind-scan status of frontend 0 could not be read 10 times in a row\n";
    EXPECT_TRUE(run.err.ends_with(failure)) << run.err;
    EXPECT_EQ(driver_dialogue(run), scan_dialogue(scan_start_text, c.logged_reads, 0));

    std::istringstream err(run.err);
    int complaints = 0;
    for (std::string line; std::getline(err, line);)
        complaints += line.find("bscan_status") != std::string::npos ? 1 : 0;
    EXPECT_EQ(complaints, c.complaints) << run.err;
    // Polls that found no file reach the log only as lookups, which is why MissingFile has no
    // status reads in its dialogue but 10 lookups.
    EXPECT_EQ(std::ssize(run.find(driver_dir(0) + "bscan_status", "lookup")), c.failed_lookups);

    const std::vector<double> starts = call_times(run, driver_dir(0) + "bscan_start", "write");
    const std::vector<double> stops = call_times(run, driver_dir(0) + "bscan_stop", "write");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_GE(stops[0] - starts[0], 10.0); // ten polls, each after a 1 s sleep
}

INSTANTIATE_TEST_SUITE_P(
    Status, SatsweepE2eUnreadableStatus,
    testing::Values(UnreadableCase{{"MissingFile"}, "missing bscan_status\n", 0, 10, 10},
                    UnreadableCase{{"FailingThenEmpty"}, "status-error EIO\nstatus-raw\n", 10, 1, 0}),
    case_name);

} // namespace
