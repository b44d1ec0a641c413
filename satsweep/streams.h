// SPDX-License-Identifier: MIT
// The standard streams: opened before anything else, checked at the end.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the program opens later (the frontend lock, a command's pipe) can
// take a standard stream's place. Descriptor 1 gets it for reading only: a
// transponder line written to a standard output the caller closed fails, and
// flush_stdout reports the report as lost.
void open_std_fds();

// Flushes standard output. Returns 0 when every transponder line got out;
// otherwise reports the loss on standard error and returns -1.
int flush_stdout();
