// SPDX-License-Identifier: MIT
#include "info_flags.h"

#include <cstdio>
#include <cstring>

#include "std_streams.h"

int answer_info_flag(int argc, char *const argv[], const ProgramInfo &info)
{
    // Only the program name plus exactly one argument qualifies; the flag alongside other
    // arguments is left to the program.
    if (argc != 2)
        return -1;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", info.name, STB_VERSION);
    } else if (std::strcmp(argv[1], "--help") == 0) {
        // The texts go through %s, so a '%' in them prints unchanged; the table's final newline
        // lets the two built-in lines follow.
        std::printf("Usage: %s %s\n%s\n\n%s", argv[0], info.arguments, info.summary, info.table);
        std::printf("  --help        this text (alone on the command line)\n"
                    "  --version     the version (alone on the command line)\n");
    } else {
        return -1;
    }
    // A version or help text that never arrived must not look answered.
    if (!stdout_written()) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", info.name);
        return 1;
    }
    return 0;
}
