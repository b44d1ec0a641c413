// SPDX-License-Identifier: MIT
// The NIT walk, the network name and the LCN report over any captured bytes.
// The input is what the demux delivered (its size is the received length, at
// most the capture buffer's size); it lies at the start of a zero-filled
// buffer of capture_buffer_size bytes, exactly that size on the heap so that
// AddressSanitizer sees any read past it. The buffers are allocated once:
// fresh allocations per run would cost more than the walk itself.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "log.h"
#include "nit.h"

namespace {

constexpr std::size_t crc_size = 4;
constexpr std::size_t lcn_entry_size = 4;

void record_entry(const lcn_entry &entry, void *context)
{
    static_cast<std::vector<lcn_entry> *>(context)->push_back(entry);
}

void walk_all(const std::vector<std::uint8_t> &buffer, std::size_t received,
              std::vector<lcn_entry> &entries)
{
    entries.clear();
    const int count = walk_lcn(buffer, received, record_entry, &entries);
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) == entries.size());
    FUZZ_CHECK(walk_lcn(buffer, received, nullptr, nullptr) == count);
}

bool same_entry(const lcn_entry &a, const lcn_entry &b)
{
    return a.onid == b.onid && a.tsid == b.tsid && a.sid == b.sid && a.lcn == b.lcn;
}

bool holds_entry_at(const std::vector<std::uint8_t> &bytes, std::size_t k, const lcn_entry &entry)
{
    return bytes[k] == entry.sid >> 8 && bytes[k + 1] == (entry.sid & 0xFF)
           && (bytes[k + 2] & 0x03) == entry.lcn >> 8 && bytes[k + 3] == (entry.lcn & 0xFF);
}

// Every entry's four bytes stand in the section body (before the CRC), the
// entries in section order and without overlapping.
void check_entries_come_from_body(const std::vector<std::uint8_t> &buffer, std::size_t body_end,
                                  const std::vector<lcn_entry> &entries)
{
    std::size_t next = 0;
    for (const lcn_entry &entry : entries) {
        FUZZ_CHECK(entry.lcn <= 0x3FF);
        while (next + lcn_entry_size <= body_end && !holds_entry_at(buffer, next, entry))
            ++next;
        FUZZ_CHECK(next + lcn_entry_size <= body_end);
        next += lcn_entry_size;
    }
}

std::vector<std::uint8_t> capture(capture_buffer_size);
std::vector<std::uint8_t> changed_tail(capture_buffer_size);
std::vector<lcn_entry> entries;
std::vector<lcn_entry> entries_again;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silence_program_output();
    // An open debug log, so that the level-1 details are formatted too.
    fDbg = std::fopen("/dev/null", "w");
    if (fDbg == nullptr) {
        std::perror("/dev/null");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::size_t received = std::min(size, capture_buffer_size);
    std::fill(std::copy_n(data, received, capture.begin()), capture.end(), 0);
    const std::size_t body_end = received >= crc_size ? received - crc_size : 0;

    walk_all(capture, received, entries);
    check_entries_come_from_body(capture, body_end, entries);

    // The walk reads neither the CRC nor the zero fill after it: with every
    // one of those bytes changed it must find the same entries.
    std::copy(capture.begin(), capture.end(), changed_tail.begin());
    for (std::size_t i = body_end; i < changed_tail.size(); ++i)
        changed_tail[i] = static_cast<std::uint8_t>(~changed_tail[i]);
    walk_all(changed_tail, received, entries_again);
    FUZZ_CHECK(std::equal(entries.begin(), entries.end(), entries_again.begin(),
                          entries_again.end(), same_entry));

    // As the program calls them on a captured section.
    const int netname = get_netname(capture);
    FUZZ_CHECK(netname == 0 || netname == 1);
    const int printed = parse_lcn(capture, static_cast<unsigned>(received), 0xFFFF, get_hash(474000000));
    FUZZ_CHECK(static_cast<std::size_t>(printed) == entries.size());
    return 0;
}
