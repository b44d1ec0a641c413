// SPDX-License-Identifier: MIT
// Cancelling a scan by a signal: SIGTERM, SIGINT and SIGHUP are caught so
// that the driver's scan can still be stopped; the program then ends by the
// signal it got, so its caller sees that signal as the cause.
#pragma once

// Catches the three signals, except those the caller left ignored. The
// handler only notes the signal; waits end early and the scan code checks
// cancel_signal() after every driver command.
void catch_cancel_signals();

// The signal caught so far, or 0.
int cancel_signal();

// Waits `ms` milliseconds, or less when a signal arrives (or has already
// arrived). Returns false when the wait was cut short by one.
bool wait_unless_cancelled(long ms);

// Gives the three signals their default action again; then, when one was
// caught, ends the process by it. Returns when none was caught.
void end_if_cancelled();
