// SPDX-License-Identifier: MIT
// Frontend and demux devices of the Linux DVB API, and the acquisition cycle.
#pragma once

// Opens /dev/dvb/adapterN/frontendM for reading and writing.
// Returns the descriptor, or -1 after reporting the failure.
int open_fe(int adapter, int frontend);

// Closes the frontend; returns the close's result.
int close_fe(int frontend_fd);

// 0 for a DVB-T (OFDM) frontend, -3 for any other type, -2 when the query fails.
int get_info(int frontend_fd);

// Opens adapter 0's demux with a section filter on PID 0x0010 and starts it.
// Returns the descriptor, or -1 after reporting the failure.
int open_dmx();

// Waits up to 60 s for the demux to become ready. 0 when ready, -1 after
// reporting a time-out or failure.
int poll_dmx(int demux_dmx);

// Stops the filter and closes the demux. 1 when stopping failed (the
// descriptor is closed all the same), else the close's result.
int close_dmx(int demux_dmx);

// Tunes the frontend (freq in Hz, bandwidth in MHz), waits for lock, captures
// one NIT section and reports its LCN entries. 0 when the cycle ended with a
// capture or full lock, -1 otherwise.
int sintonize(int frontend_fd, int freq, int bandwidth);
