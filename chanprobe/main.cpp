// SPDX-License-Identifier: MIT
// chanprobe: tunes a DVB-T frontend, captures one NIT section and prints its
// logical channel numbers.
#include <cstdlib>
#include <cstring>

#include "help.h"
#include "log.h"
#include "std_streams.h"
#include "tuner.h"

namespace {

// atoi's rules: leading blanks, a sign, decimal digits; 0 when there is no
// number, and no error. Through strtol, so a number out of range is cut to
// int as the C library's atoi does instead of being undefined.
int to_int(const char *text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

} // namespace

int main(int argc, char *argv[])
{
    open_std_fds();
    if (const int status = answer_info_flag(argc, argv, chanprobe_info); status >= 0)
        return status;
    if (argc < 5) {
        dbgLog(0, "Usage: %s <freq> <bandwidth> <adapter> <frontend> [--debug]\n", argv[0]);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[5], "--debug") == 0) {
        fDbg = open_debug_log(debug_log_path);
        if (fDbg == nullptr)
            dbgLog(0, "**ERROR**, %s, Unable to create/open debug file %s\n", "main",
                   debug_log_path);
    }

    const int frontend_fd = open_fe(to_int(argv[3]), to_int(argv[4]));
    if (frontend_fd != -1) {
        sintonize(frontend_fd, to_int(argv[1]), to_int(argv[2]));
        close_fe(frontend_fd);
    }

    // Only a lost LCN report fails the run; a debug log that could not be
    // written is reported but leaves a complete scan a success.
    const int out_status = stdout_written() ? 0 : 1;
    if (out_status != 0)
        dbgLog(0, "**ERROR**, %s, Unable to write standard output\n", "main");
    const int log_error = close_debug_log();
    if (log_error != 0)
        dbgLog(0, "**ERROR**, %s, Unable to write debug file %s, errno=%d\n", "main", debug_log_path, log_error);
    return out_status;
}
