// SPDX-License-Identifier: MIT
// Assembles NIT sections for the tests and runs the LCN walk over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "nit.h"

using bytes = std::vector<std::uint8_t>;

struct ts_entry {
    std::uint16_t tsid;
    std::uint16_t onid;
    bytes descriptors = {};
    // transport_descriptors_length to write instead of the real one
    std::optional<std::size_t> claimed_length = std::nullopt;
};

struct nit_layout {
    bytes network_descriptors = {};
    std::vector<ts_entry> entries = {};
    bytes loop_tail = {}; // raw bytes after the last entry, inside the loop
    std::optional<std::size_t> claimed_network_length = std::nullopt;
    std::optional<std::size_t> claimed_loop_length = std::nullopt;
};

bytes descriptor(std::uint8_t tag, const bytes &payload);
bytes network_name(std::string_view name);
// LCN descriptor from (service_id, lcn) pairs, visibility flag set.
bytes lcn_descriptor(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> services);
bytes concat(std::initializer_list<bytes> parts);

// Complete section, table_id 0x40 through a valid CRC_32, in an allocation
// of exactly its size.
bytes assemble(const nit_layout &layout);
std::uint32_t crc32_mpeg2(std::span<const std::uint8_t> data);

// The capture buffer as the program holds it: 4096 zero-filled bytes, exactly
// that size on the heap so that an over-read is visible to AddressSanitizer.
bytes capture(std::span<const std::uint8_t> section);

// Every entry visited by walk_lcn; also checks that the returned count matches.
std::vector<lcn_entry> walk(std::span<const std::uint8_t> buffer, std::size_t received);

bool operator==(const lcn_entry &a, const lcn_entry &b);
void PrintTo(const lcn_entry &entry, std::ostream *os);
