// SPDX-License-Identifier: MIT
// The standard streams of both programs: opened before anything else,
// checked at the end.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the program opens later (a DVB device, the debug log, the frontend
// lock, a command's pipe) can take a standard stream's place and receive its
// report or messages. Descriptor 1 gets it for reading only: a report line
// written to a standard output the caller closed fails, and stdout_written
// tells that the report was lost.
void open_std_fds();

// Flushes standard output; true when everything written to it got out.
bool stdout_written();
