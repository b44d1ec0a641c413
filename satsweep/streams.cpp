// SPDX-License-Identifier: MIT
#include "streams.h"

#include <cstdio>

#include <fcntl.h>

void open_std_fds()
{
    // Ascending order matters: open takes the lowest free descriptor, which is then the closed one
    // being checked.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
}

int flush_stdout()
{
    // ferror also catches a write that failed before this flush.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    std::fputs("satsweep: the transponder lines could not be written to standard output\n", stderr);
    return -1;
}
