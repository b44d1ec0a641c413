// SPDX-License-Identifier: MIT
#include "streams.h"

#include <cstdio>

#include <fcntl.h>

#include "log.h"

// Fills each closed descriptor among 0 to 2 with /dev/null; checking them in ascending order makes
// open take the one just found closed.
void open_std_fds()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
}

// Returns 0 only when the flush worked and no earlier write failed.
int flush_stdout()
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    dbgLog(0, "**ERROR**, %s, Unable to write standard output\n", "flush_stdout");
    return -1;
}
