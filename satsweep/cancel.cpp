// SPDX-License-Identifier: MIT
#include "cancel.h"

#include <array>
#include <csignal>
#include <ctime>

#include <sys/select.h>

namespace {

constexpr std::array<int, 3> cancel_signals = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t caught = 0;
std::array<bool, cancel_signals.size()> handled{};

void note_signal(int sig)
{
    caught = sig;
}

sigset_t cancel_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cancel_signals)
        sigaddset(&set, sig);
    return set;
}

long long now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

void catch_cancel_signals()
{
    struct sigaction action {};
    action.sa_handler = note_signal;
    action.sa_mask = cancel_set();
    // No SA_RESTART: a read from a driver command's pipe ends early as well.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < cancel_signals.size(); ++i) {
        struct sigaction previous {};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (sigaction(cancel_signals[i], nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        handled[i] = sigaction(cancel_signals[i], &action, nullptr) == 0;
    }
}

int cancel_signal()
{
    return caught;
}

bool wait_unless_cancelled(long ms)
{
    // The signals are blocked between the check of `caught` and the wait,
    // and pselect lets them in atomically: none can slip in unnoticed.
    const sigset_t blocked = cancel_set();
    sigset_t during_wait;
    sigprocmask(SIG_BLOCK, &blocked, &during_wait);
    const long long deadline = now_ns() + static_cast<long long>(ms) * 1000000LL;
    for (long long left = deadline - now_ns(); caught == 0 && left > 0; left = deadline - now_ns()) {
        const timespec timeout{.tv_sec = static_cast<time_t>(left / 1000000000LL),
                               .tv_nsec = static_cast<long>(left % 1000000000LL)};
        pselect(0, nullptr, nullptr, nullptr, &timeout, &during_wait);
    }
    sigprocmask(SIG_SETMASK, &during_wait, nullptr);
    return caught == 0;
}

void end_if_cancelled()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < cancel_signals.size(); ++i)
        if (handled[i])
            sigaction(cancel_signals[i], &action, nullptr);
    const int sig = caught;
    if (sig == 0)
        return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // With the default action back and the signal unblocked, this ends the process.
    static_cast<void>(std::raise(sig));
}
