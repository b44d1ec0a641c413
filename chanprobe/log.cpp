// SPDX-License-Identifier: MIT
#include "log.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *fDbg = nullptr;

namespace {

// errno of the first message that did not reach the debug log; 0 while all did.
int debug_log_error = 0;

void note_debug_log_failure()
{
    if (debug_log_error == 0)
        debug_log_error = errno != 0 ? errno : EIO;
}

} // namespace

// NOLINTNEXTLINE(cert-dcl50-cpp): a printf-style interface, its calls checked through the format attribute
int dbgLog(int level, const char *fmt, ...)
{
    std::array<char, 1024> message{};
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(message.data(), message.size(), fmt, args);
    va_end(args);

    // Written as text, not as a format: a '%' in a network name stays a '%'.
    if (level == 0)
        std::fputs(message.data(), stderr);
    if (fDbg != nullptr && (std::fputs(message.data(), fDbg) == EOF || std::fflush(fDbg) != 0))
        note_debug_log_failure();
    return length;
}

FILE *open_debug_log(const char *path)
{
    // O_NONBLOCK keeps a planted FIFO from blocking the open; the fstat check
    // then rejects it, and the flag is cleared again for the regular file.
    const int fd = open(path,
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                        0644);
    if (fd < 0)
        return nullptr;

    // A second link or another owner: where fs.protected_hardlinks is off,
    // anyone could have aimed the log at a file of their choice.
    struct stat info {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid()
        || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }

    FILE *log = fdopen(fd, "a+b");
    if (log == nullptr)
        close(fd);
    return log;
}

int close_debug_log()
{
    if (fDbg == nullptr)
        return 0;
    if (std::fclose(fDbg) != 0)
        note_debug_log_failure();
    fDbg = nullptr;
    const int error = debug_log_error;
    debug_log_error = 0;
    return error;
}
