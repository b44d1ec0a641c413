// SPDX-License-Identifier: MIT
// Driver blind scan through the text files under /proc/stb/frontend/N/.
#pragma once

#include <array>
#include <string_view>

// One transponder as the driver reports it (frequency in kHz, before any
// local-oscillator conversion; s2_flag 0 means DVB-S, anything else DVB-S2).
struct scan_result {
    int frequency;
    int symbol_rate;
    int s2_flag;
};

inline constexpr int max_results = 257;

// Filled once by run_bscan, read afterwards by main.
extern std::array<scan_result, max_results> results;
extern int nResults;

// Outcomes of one status read.
inline constexpr int bscan_running = 0;
inline constexpr int bscan_finished = 1;
inline constexpr int bscan_unreadable = -1;

// Polls in a row whose status cannot be read before the scan is given up.
inline constexpr int max_unreadable_polls = 10;

// Longest line read back from a driver file, terminator included.
inline constexpr int line_size = 256;

// Interprets one status line ("state number"): returns bscan_running while
// the state is 0, else bscan_finished with *count set to the number when
// the state is positive and to 0 when it is negative. Fields that do not
// parse as decimal integers count as 0. Only the first line_size - 1
// bytes of the line are looked at.
int parse_status_line(std::string_view line, int *count);

// Reads one result line ("frequency symbol_rate s2_flag"); fields that are
// missing or do not parse count as 0. Only the first line_size - 1 bytes of
// the line are looked at.
scan_result parse_result_line(std::string_view line);

// Outcomes of run_bscan.
inline constexpr int scan_finished = 0;    // the driver reported the scan finished
inline constexpr int scan_not_started = 1; // the start command failed or could not run
inline constexpr int scan_unreadable = 2;  // max_unreadable_polls status reads in a row gave no line
inline constexpr int scan_timed_out = 3;   // still not finished when the polling bound ran out
inline constexpr int scan_cancelled = 4;   // a cancel signal arrived (see cancel.h)

// Bound of the whole polling phase, in seconds: a generous multiple of a
// real full-band blind scan, which takes a few minutes.
inline constexpr long max_polling_s = 30L * 60L;

// The polling bound in seconds: max_polling_s, or a shorter one from the
// environment variable SATSWEEP_TEST_POLL_LIMIT (1 to max_polling_s
// seconds; anything else is ignored), which only the test suite sets.
long polling_bound_s(const char *test_limit);

// Runs one complete scan of the range on frontend fe and fills results and
// nResults (at most max_results; a negative driver count is kept as is).
// The driver commands run with an environment of a fixed PATH only, and
// bscan_stop is written once before it returns, whatever the outcome. Reports
// on standard error why a scan did not finish; returns its outcome.
int run_bscan(int fe, unsigned startFreq, unsigned endFreq, unsigned startSr, unsigned endSr);

// Reads the scan state once: bscan_running, bscan_finished with *count set,
// or bscan_unreadable when the status file gives no line.
int get_bscan_status(int fe, int *count);

// Fetches result number index into *result (zeros where nothing is read).
int get_bscan_result(int fe, int index, scan_result *result);

// Ends the scan on the driver side.
int stop_bscan(int fe);
