// SPDX-License-Identifier: MIT
// Transponder report: local-oscillator conversion and the output line.
#pragma once

#include <cstdint>
#include <span>

#include "bscan.h"

// Enough for the longest possible output line and its terminator.
inline constexpr int transponder_line_size = 128;

// Converts the driver's intermediate frequency (kHz) into the transponder's
// frequency for the LNB band: 0, 1, 2 add the 9.75, 10.6, 10.75 GHz local
// oscillator, 3 subtracts from 5.15 GHz, any other band leaves it unchanged.
// 32-bit unsigned arithmetic, so results wrap.
std::uint32_t convert_band(int band, int frequency);

// Formats the output line for one result into line (always terminated when
// line is not empty). Polarisation 1 is vertical, anything else horizontal.
// Returns the snprintf result: the full line's length.
int format_transponder_line(std::span<char> line, int polarisation, int band, const scan_result &result);
