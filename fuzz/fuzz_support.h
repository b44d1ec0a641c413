// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

// The console as libFuzzer and the sanitizers use it, kept for failure reports.
inline FILE *fuzz_console = stderr;

// Sends what the code under test prints to standard output and standard error
// to /dev/null, so that millions of runs do not flood the console. glibc's
// stderr is a plain variable: swapping it leaves descriptor 2 alone, and
// libFuzzer took its own copy of the stream at start-up, so its status lines
// and the sanitizer reports still reach the console.
inline void silence_program_output()
{
    FILE *null_stream = std::fopen("/dev/null", "w");
    if (null_stream == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("/dev/null");
        std::abort();
    }
    fuzz_console = stderr;
    stderr = null_stream;
}

// Ends the run as a finding when an invariant does not hold.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(fuzz_console, "%s:%d: check failed: %s\n", __FILE__, __LINE__,    \
                         #condition);                                                      \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)
