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

// Runs one complete scan of the range on frontend fe and fills results and
// nResults (at most max_results; a negative driver count is kept as is).
int run_bscan(int fe, unsigned startFreq, unsigned endFreq, unsigned startSr, unsigned endSr);

// Reads the scan state once: bscan_running, bscan_finished with *count set,
// or bscan_unreadable when the status file gives no line.
int get_bscan_status(int fe, int *count);

// Fetches result number index into *result (zeros where nothing is read).
int get_bscan_result(int fe, int index, scan_result *result);

// Ends the scan on the driver side.
int stop_bscan(int fe);
