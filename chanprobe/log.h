// SPDX-License-Identifier: MIT
// Diagnostic channel of chanprobe: console (standard error) and optional debug log.
#pragma once

#include <cstdio>

// Debug log stream; null unless the log was opened by main.
extern FILE *fDbg;

inline constexpr const char *debug_log_path = "/tmp/chanprobe.log";

// Formats a message into a 1024-byte buffer (longer messages are cut at its
// end). Level 0 goes to standard error and the debug log, any other level to
// the debug log only. The debug log gets each message written through to
// the file at once, so a run killed while it waits leaves all of them there.
// Returns the length the full message would have had.
int dbgLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Opens the debug log for appending. Refuses a symbolic link, anything that
// is not a regular file, a file with more than one link (a hard link to some
// other file) and a file the effective user does not own; returns null on
// any failure.
FILE *open_debug_log(const char *path);

// Closes the debug log, when open, and sets fDbg to null. Returns 0 when
// every message reached the file and it closed cleanly, else the errno of
// the first failure.
int close_debug_log();
