// SPDX-License-Identifier: MIT
#include "frontend_lock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cancel.h"

namespace {

// How often a busy lock is tried again during the start delay.
constexpr long retry_ms = 100;

// Opens the lock file without following a symbolic link, creating it when
// missing; -1 when that fails or it is not a regular file. An existing file
// is opened without O_CREAT, which fs.protected_regular would refuse for a
// file another user created in /tmp. The descriptor stays open until the
// process ends and is not inherited by the driver commands.
int open_lock_file(int fe)
{
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/tmp/satsweep-frontend%d.lock", fe);
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(path.data(), flags);
    if (fd < 0 && errno == ENOENT)
        fd = open(path.data(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) // created by another run meanwhile
        fd = open(path.data(), flags);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int claim_frontend(int fe, long delay_ms)
{
    const int fd = open_lock_file(fe);
    bool locked = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
    long left = delay_ms;
    while (!locked && left > 0) {
        const long step = std::min(retry_ms, left);
        if (!wait_unless_cancelled(step))
            return frontend_claim_cancelled;
        left -= step;
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (left > 0 && !wait_unless_cancelled(left))
        return frontend_claim_cancelled;
    if (!locked) {
        std::fprintf(stderr, "satsweep: frontend %d is busy with another blind scan\n", fe);
        return frontend_busy;
    }
    return frontend_claimed;
}
