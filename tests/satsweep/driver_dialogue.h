// SPDX-License-Identifier: MIT
// The exchange between satsweep and the emulated blind-scan driver, read back
// from tunersim's call log, shared by the end-to-end and fault suites.
#pragma once

#include "sim_run.h"
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace satsweep_test {

// 950 to 2150 MHz, 2 to 45 Msymbol/s, vertical, band 0, frontend 0, and the
// start line the driver receives for it.
inline const std::vector<std::string> scan_args = {"950", "2150", "2", "45", "1", "0", "0"};
inline const std::string scan_start_text = "950000 2150000 2000000 45000000\n";

inline std::string driver_dir(int fe) { return "/proc/stb/frontend/" + std::to_string(fe) + "/"; }

inline bool opened_for_reading(const simtest::CallEntry &entry) {
    return entry.op == "open" && entry.field("flags").starts_with("O_RDONLY");
}

// What the program did with the blind-scan files of frontend fe, in order:
// "FILE <- TEXT" per write and "FILE read" per open for reading, the latter
// with " #N" for the result selected; only the calls before `until`, a
// call-log time, when given. Calls on another frontend's files fail the test.
inline std::vector<std::string> driver_dialogue(const simtest::SimRun &run, int fe = 0,
                                                double until = std::numeric_limits<double>::infinity()) {
    const std::string dir = driver_dir(fe);
    std::vector<std::string> steps;
    for (const simtest::CallEntry &entry : run.calls) {
        if (!entry.path.starts_with("/proc/stb/") || entry.time >= until)
            continue;
        if (!entry.path.starts_with(dir)) {
            ADD_FAILURE() << "call on another frontend: " << entry.line;
            continue;
        }
        const std::string file = entry.path.substr(dir.size());
        if (entry.op == "write")
            steps.push_back(file + " <- " + entry.field("text"));
        else if (opened_for_reading(entry))
            steps.push_back(file + " read" + (entry.has("index") ? " #" + entry.field("index") : ""));
    }
    return steps;
}

// The dialogue of one scan: the start line, `polls` status reads, the
// selection and read of results 0 to fetched - 1, the stop.
inline std::vector<std::string> scan_dialogue(const std::string &start_text, int polls, int fetched) {
    std::vector<std::string> steps = {"bscan_start <- " + start_text};
    steps.insert(steps.end(), static_cast<std::size_t>(polls), "bscan_status read");
    for (int index = 0; index < fetched; ++index) {
        steps.push_back("bscan_results <- " + std::to_string(index) + "\n");
        steps.push_back("bscan_results read #" + std::to_string(index));
    }
    steps.push_back("bscan_stop <- 1\n");
    return steps;
}

} // namespace satsweep_test
