// SPDX-License-Identifier: MIT
#include "std_streams.h"

#include <cstdio>

#include <fcntl.h>

void open_std_fds()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
}

bool stdout_written()
{
    // ferror also catches a write that failed during an earlier automatic flush, which a
    // successful fflush now would not show.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}
