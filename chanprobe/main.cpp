// SPDX-License-Identifier: MIT
// chanprobe: tunes a DVB-T frontend, captures one NIT section and prints its
// logical channel numbers.
#include <cstdlib>
#include <cstring>

#include "help.h"
#include "log.h"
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
    if (frontend_fd == -1)
        return 0;

    sintonize(frontend_fd, to_int(argv[1]), to_int(argv[2]));
    close_fe(frontend_fd);

    if (fDbg != nullptr)
        return std::fclose(fDbg);
    return 0;
}
