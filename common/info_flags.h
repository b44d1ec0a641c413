// SPDX-License-Identifier: MIT
// A lone --version or --help on the command line, answered on standard
// output. Any other command line is left to the program.
#pragma once

struct ProgramInfo {
    const char *name;      // printed by --version before the version
    const char *arguments; // the usage line after the invocation name
    const char *summary;   // one sentence saying what the program does
    const char *table;     // one line per argument, each ending in a newline
};

// -1 when the command line is anything but the program name and exactly one
// of --version or --help; otherwise the exit status after answering it: 0,
// or 1 when standard output could not be written.
int answer_info_flag(int argc, char *const argv[], const ProgramInfo &info);
