// SPDX-License-Identifier: MIT
#include "nit_fixture.h"

#include <gtest/gtest.h>

// The output is one tag byte, one length byte and the payload. The length byte keeps only the low
// 8 bits, so payloads must stay at most 255 bytes.
bytes descriptor(std::uint8_t tag, const bytes &payload)
{
    bytes out(2 + payload.size());
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 2);
    return out;
}

// Tag 0x40 with the name bytes as the payload, with no terminator and no character table byte
// added.
bytes network_name(std::string_view name)
{
    return descriptor(0x40, bytes(name.begin(), name.end()));
}

// Each pair becomes 4 bytes: the service id in big-endian order, then 0xFC OR the top two LCN
// bits, then the low LCN byte. For example, sid 0x0104 with lcn 1023 gives 01 04 FF FF, and sid
// 0x0441 with lcn 90 gives 04 41 FC 5A.
bytes lcn_descriptor(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> services)
{
    bytes payload;
    for (const auto &[sid, lcn] : services) {
        payload.push_back(static_cast<std::uint8_t>(sid >> 8));
        payload.push_back(static_cast<std::uint8_t>(sid));
        payload.push_back(static_cast<std::uint8_t>(0xFC | lcn >> 8));
        payload.push_back(static_cast<std::uint8_t>(lcn));
    }
    return descriptor(0x83, payload);
}

// The parts are appended in the order given.
bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

namespace {

// Only the low 16 bits of the value are written, high byte first.
void put_u16(bytes &out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The top four bits are set and only the low 12 bits of the value are kept, so a value of 5 is
// written as F0 05.
void put_length12(bytes &out, std::size_t value)
{
    put_u16(out, 0xF000 | (value & 0x0FFF));
}

} // namespace

// The transport loop is built first so that its size is known. The header follows in NIT order:
// table_id 0x40, two placeholder length bytes, network_id, version and section number bytes, the
// network descriptor loop, the loop length, then the loop. Each claimed_* value replaces the true
// length, so a test can build a section whose lengths are inconsistent.
bytes assemble(const nit_layout &layout)
{
    bytes loop;
    for (const ts_entry &entry : layout.entries) {
        put_u16(loop, entry.tsid);
        put_u16(loop, entry.onid);
        put_length12(loop, entry.claimed_length.value_or(entry.descriptors.size()));
        loop.insert(loop.end(), entry.descriptors.begin(), entry.descriptors.end());
    }
    loop.insert(loop.end(), layout.loop_tail.begin(), layout.loop_tail.end());

    // Bytes 1 and 2 are held for section_length until the full size is known.
    bytes section{0x40, 0, 0};
    put_u16(section, 0x20FA); // network_id
    section.insert(section.end(), {0xC1, 0x00, 0x00});
    put_length12(section,
                 layout.claimed_network_length.value_or(layout.network_descriptors.size()));
    section.insert(section.end(), layout.network_descriptors.begin(),
                   layout.network_descriptors.end());
    put_length12(section, layout.claimed_loop_length.value_or(loop.size()));
    section.insert(section.end(), loop.begin(), loop.end());

    // section_length counts everything after its own field, including the 4 CRC bytes not yet
    // appended. For an empty layout the bytes so far are 3+2+3+2+2 = 12, so section_length is
    // 12+4-3 = 13 and the finished section is 16 bytes.
    const std::size_t section_length = section.size() + 4 - 3;
    section[1] = static_cast<std::uint8_t>(0xF0 | section_length >> 8);
    section[2] = static_cast<std::uint8_t>(section_length);
    // The CRC covers every byte before it and is appended big-endian. The CRC of the whole
    // finished section is therefore 0, which the sample tests check.
    const std::uint32_t crc = crc32_mpeg2(section);
    for (int shift = 24; shift >= 0; shift -= 8)
        section.push_back(static_cast<std::uint8_t>(crc >> shift));
    // Exactly sized, so that AddressSanitizer sees a read past its end.
    return bytes(section.begin(), section.end());
}

// The CRC is computed MSB-first with polynomial 0x04C11DB7, starting from all ones, with no
// reflection and no final XOR.
std::uint32_t crc32_mpeg2(std::span<const std::uint8_t> data)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : data) {
        crc ^= std::uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) != 0 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// Bytes past the section stay zero. The section must fit within capture_buffer_size bytes.
bytes capture(std::span<const std::uint8_t> section)
{
    bytes buffer(capture_buffer_size, 0);
    std::copy(section.begin(), section.end(), buffer.begin());
    return buffer;
}

// The callback's context is the entries vector, so every visited entry is appended in visit order.
std::vector<lcn_entry> walk(std::span<const std::uint8_t> buffer, std::size_t received)
{
    std::vector<lcn_entry> entries;
    const int count = walk_lcn(
        buffer, received,
        [](const lcn_entry &entry, void *context) {
            static_cast<std::vector<lcn_entry> *>(context)->push_back(entry);
        },
        &entries);
    // The returned count must equal the number of callback calls.
    EXPECT_EQ(static_cast<std::size_t>(count), entries.size());
    return entries;
}

bool operator==(const lcn_entry &a, const lcn_entry &b)
{
    return a.onid == b.onid && a.tsid == b.tsid && a.sid == b.sid && a.lcn == b.lcn;
}

// Used by gtest to print failing values: ids in hex, lcn in decimal.
void PrintTo(const lcn_entry &entry, std::ostream *os)
{
    *os << std::hex << "{onid 0x" << entry.onid << ", tsid 0x" << entry.tsid << ", sid 0x"
        << entry.sid << std::dec << ", lcn " << entry.lcn << "}";
}
