// SPDX-License-Identifier: MIT
#include "nit.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "log.h"

namespace {

constexpr std::uint8_t network_name_tag = 0x40;
constexpr std::uint8_t lcn_descriptor_tag = 0x83;
// Byte offsets in the section: bytes 8 and 9 hold the network descriptors length, the network
// descriptors start at 10, and when the first one is a network name, its length byte is at 11 and
// its text starts at 12.
constexpr std::size_t network_descriptors_length_pos = 8;
constexpr std::size_t network_descriptors_offset = 10;
constexpr std::size_t network_name_length_pos = 11;
constexpr std::size_t network_name_pos = 12;
constexpr std::size_t crc_size = 4;
constexpr std::size_t ts_entry_header_size = 6;
constexpr std::size_t descriptor_header_size = 2;
constexpr std::size_t lcn_entry_size = 4;
// With shown_name_size 511 this is 255, so a name made only of CR and LF bytes, each written as
// two characters, fills at most 510 bytes and still leaves room for the terminator.
constexpr std::size_t max_name_length = (shown_name_size - 1) / 2;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t pos)
{
    // Big-endian, so bytes 0x12 0x34 give 0x1234.
    return static_cast<std::uint16_t>(bytes[pos] << 8 | bytes[pos + 1]);
}

// The 12-bit length fields of a NIT: low 4 bits of the first byte, then the second.
std::size_t read_length12(std::span<const std::uint8_t> bytes, std::size_t pos)
{
    // Bytes 0xF1 0x23 give 0x123, because the top four bits of the first byte are masked off.
    return static_cast<std::size_t>((bytes[pos] & 0x0F) << 8 | bytes[pos + 1]);
}

// Walks the descriptors of one transport stream entry, [pos, end).
// Returns false when a descriptor runs past end.
bool walk_ts_descriptors(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end,
                         lcn_entry entry, lcn_visitor visit, void *context, int &count)
{
    while (pos < end) {
        // Because pos < end, this subtraction cannot wrap; fewer than two bytes left for a tag and
        // length means the descriptor is truncated.
        if (end - pos < descriptor_header_size)
            return false;
        const std::uint8_t tag = bytes[pos];
        const std::size_t payload = pos + descriptor_header_size;
        // The length byte counts only the payload, so tag 0x83 with length 9 spans 11 bytes.
        const std::size_t payload_end = payload + bytes[pos + 1];
        if (payload_end > end)
            return false;
        if (tag == lcn_descriptor_tag) {
            // Entries are taken while four bytes remain, so a length of 9 gives two entries and
            // skips the last byte; count keeps growing across every descriptor and transport
            // stream entry.
            for (std::size_t k = payload; payload_end - k >= lcn_entry_size; k += lcn_entry_size) {
                entry.sid = read_u16(bytes, k);
                // Takes 10 bits from the third and fourth bytes, so 0xFC 0x05 gives LCN 5.
                entry.lcn = static_cast<std::uint16_t>((bytes[k + 2] & 0x03) << 8 | bytes[k + 3]);
                ++count;
                if (visit != nullptr)
                    visit(entry, context);
            }
        }
        pos = payload_end;
    }
    return true;
}

// Holds the per-section values that print_lcn adds to each line; it reaches print_lcn through the
// visitor's context pointer.
struct lcn_report {
    std::uint32_t name_space;
    std::uint16_t snr;
};

void print_lcn(const lcn_entry &entry, void *context)
{
    const auto &report = *static_cast<const lcn_report *>(context);
    // The braced conversions widen each uint16_t to the type its conversion expects; the line goes
    // to standard output and its copy goes only to the debug log (level 1).
    std::printf("%08x:%04x:%04x:%04x:%05d:%08d\n", report.name_space, unsigned{entry.onid},
                unsigned{entry.tsid}, unsigned{entry.sid}, int{entry.lcn}, int{report.snr});
    dbgLog(1, "%s, namespace=%08x, NID=%04x, TSID=%04x, SID=%04x, LCN=%d, SNR=%d\n", "parse_lcn",
           report.name_space, unsigned{entry.onid}, unsigned{entry.tsid}, unsigned{entry.sid},
           int{entry.lcn}, int{report.snr});
}

} // namespace

int walk_lcn(std::span<const std::uint8_t> section, std::size_t received, lcn_visitor visit,
             void *context)
{
    // Everything the walk reads lies before the CRC of the received section.
    const std::size_t received_bytes = std::min(received, section.size());
    // With fewer than 4 bytes received, body_end is 0 instead of a wrapped-around huge value, and
    // the next check returns 0.
    const std::size_t body_end = received_bytes >= crc_size ? received_bytes - crc_size : 0;
    if (body_end < network_descriptors_offset)
        return 0;

    // A network descriptors length of 14 puts the loop length at 24 and the loop at 26; a length
    // of 0xF05 puts the loop at 3857, past the body of a short capture, so nothing more is read.
    const std::size_t loop_length_pos =
        network_descriptors_offset + read_length12(section, network_descriptors_length_pos);
    const std::size_t loop_start = loop_length_pos + 2;
    // This is checked before the loop length is read, so that length's two bytes lie inside the
    // body.
    if (loop_start > body_end)
        return 0;
    // A declared loop length that runs past the CRC is cut to body_end instead of being rejected.
    const std::size_t loop_end =
        std::min(loop_start + read_length12(section, loop_length_pos), body_end);

    int count = 0;
    std::size_t pos = loop_start;
    while (pos < loop_end) {
        // Each entry starts with tsid, onid and a 12-bit descriptors length, six bytes in all.
        if (loop_end - pos < ts_entry_header_size)
            break;
        const lcn_entry entry{.onid = read_u16(section, pos + 2),
                              .tsid = read_u16(section, pos),
                              .sid = 0,
                              .lcn = 0};
        const std::size_t descriptors = pos + ts_entry_header_size;
        const std::size_t descriptors_end = descriptors + read_length12(section, pos + 4);
        // An entry whose descriptors overrun the loop, or a broken descriptor inside it, ends the
        // walk; entries already visited stay in the count.
        if (descriptors_end > loop_end
            || !walk_ts_descriptors(section, descriptors, descriptors_end, entry, visit, context,
                                    count))
            break;
        pos = descriptors_end;
    }
    return count;
}

void show_name(std::span<const std::uint8_t> name, std::span<char, shown_name_size> shown)
{
    std::size_t out = 0;
    // Stops at the end of the name, at its first zero byte, or after 255 input bytes.
    for (std::size_t in = 0; in < name.size() && in < max_name_length && name[in] != 0; ++in) {
        const std::uint8_t byte = name[in];
        if (byte == '\r' || byte == '\n') {
            shown[out++] = '\\';
            shown[out++] = byte == '\r' ? 'r' : 'n';
        } else {
            shown[out++] = static_cast<char>(byte);
        }
    }
    shown[out] = '\0';
}

std::uint32_t get_hash(int freq)
{
    // 474000000 Hz gives 474 (0x1DA), so the result is 0xEEEE01DA; the integer division drops any
    // fraction of a MHz.
    return 0xEEEE0000u | (static_cast<std::uint32_t>(freq / 1000000) & 0xFFFFu);
}

int get_netname(std::span<const std::uint8_t> section)
{
    // Finds a network name only when it is the first network descriptor, and only when the span
    // reaches the text offset.
    if (section.size() >= network_name_pos
        && section[network_descriptors_offset] == network_name_tag) {
        // The length byte is cut to the bytes left in the span, so the name is never read past the
        // span.
        const std::size_t name_length =
            std::min<std::size_t>(section[network_name_length_pos], section.size() - network_name_pos);
        std::array<char, shown_name_size> shown{};
        show_name(section.subspan(network_name_pos, name_length), shown);
        dbgLog(0, ", Prov: '%s'", shown.data());
        return 0;
    }
    dbgLog(0, ", Prov: UNKNOWN");
    // The section as text ends at its first zero byte, or at the buffer's end.
    dbgLog(1, "**WARNING**, %s, provider name not available (buffer mismatch): %.*s\n",
           "get_netname", static_cast<int>(section.size()),
           reinterpret_cast<const char *>(section.data()));
    return 1;
}

int parse_lcn(std::span<const std::uint8_t> section, unsigned length, std::uint16_t snr,
              std::uint32_t hash)
{
    // The mask keeps only the 0xEEEE half of the hash, so every printed line carries eeee0000
    // whatever the frequency.
    lcn_report report{.name_space = hash & 0xFFFF0000u, .snr = snr};
    const int count = walk_lcn(section, length, print_lcn, &report);
    // Closes the progress line that sintonize opened with Freq and Band and that get_netname
    // extended with Prov.
    dbgLog(0, ", Lcn: %d\n", count);
    return count;
}
