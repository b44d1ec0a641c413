// SPDX-License-Identifier: MIT
// Network Information Table: network name, namespace value and LCN report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Size of the capture buffer a NIT section is read into.
inline constexpr std::size_t capture_buffer_size = 4096;

// One logical channel number entry of an LCN descriptor (tag 0x83), tagged
// with the transport stream entry it was found in.
struct lcn_entry {
    std::uint16_t onid;
    std::uint16_t tsid;
    std::uint16_t sid;
    std::uint16_t lcn; // 10 bits; the visibility flag is ignored
};

// Called once per LCN entry, in section order.
using lcn_visitor = void (*)(const lcn_entry &entry, void *context);

// Walks the transport stream loop of a NIT section and hands every complete
// LCN entry to visit (which may be null). section is the whole buffer,
// received the number of bytes captured into it. Nothing outside section is
// read, nor the 4-byte CRC at the end of the received bytes; a length running
// past its bound ends the walk. Returns the number of entries visited.
int walk_lcn(std::span<const std::uint8_t> section, std::size_t received,
             lcn_visitor visit, void *context);

// Room for a network name (at most 255 bytes) with each byte written as
// two characters, and a terminating zero.
inline constexpr std::size_t shown_name_size = 2 * 255 + 1;

// Copies a network name, up to its first zero byte, into `shown` as
// terminated text that cannot end a line: CR and LF become the two
// characters \r and \n; every other byte stays as broadcast (a front end
// decodes the DVB character tables itself). Names longer than 255 bytes
// are cut there.
void show_name(std::span<const std::uint8_t> name, std::span<char, shown_name_size> shown);

// Namespace value of a frequency in Hz: 0xEEEE0000 | (MHz & 0xFFFF).
std::uint32_t get_hash(int freq);

// Appends the network name (through show_name), or ", Prov: UNKNOWN", to
// the progress line.
// Returns 0 with a name, 1 without.
int get_netname(std::span<const std::uint8_t> section);

// Prints one line per LCN entry on standard output and ends the progress line
// with the entry count. Returns the count.
int parse_lcn(std::span<const std::uint8_t> section, unsigned length, std::uint16_t snr,
              std::uint32_t hash);
