// SPDX-License-Identifier: MIT
// The LCN walk over assembled NIT sections.
#include <gtest/gtest.h>

#include "nit_fixture.h"

namespace {

constexpr std::uint16_t onid_fr = 0x20FA;

// Other descriptors a transport stream entry typically carries around its LCNs.
const bytes delivery = descriptor(0x5A, bytes(11, 0xFF));
// These descriptors sit around or between LCN descriptors, and no expected list holds an entry
// from them, so the walk steps over any descriptor other than tag 0x83 by its length byte.
const bytes private_data = descriptor(0x5F, {0x00, 0x00, 0x00, 0x28});
const bytes service_list = descriptor(0x41, {0x01, 0x01, 0x01, 0x01, 0x02, 0x01});

// Runs the walk as it meets a real capture: the section copied into the capture buffer, with the
// section's own size as the received length.
std::vector<lcn_entry> walk_section(const bytes &section)
{
    const bytes buffer = capture(section);
    return walk(buffer, section.size());
}

// Expected entry for a multiplex under onid_fr; the brace-initialized lcn_entry lists further down
// give the same fields in the order onid, tsid, sid, lcn.
lcn_entry fr(std::uint16_t tsid, std::uint16_t sid, std::uint16_t lcn)
{
    return {.onid = onid_fr, .tsid = tsid, .sid = sid, .lcn = lcn};
}

TEST(NitWalk, ReportsTheEntriesOfOneMultiplexInPayloadOrder)
{
    const bytes section = assemble(
        {.network_descriptors = network_name("F"),
         .entries = {{0x0001, onid_fr,
                      concat({delivery, private_data,
                              lcn_descriptor({{0x0101, 2}, {0x0104, 5}, {0x0103, 4}}),
                              service_list})}}});

    // The expected order is the descriptor's own, service 0x0104 before 0x0103, so the walk must
    // not sort by service id or by LCN.
    EXPECT_EQ(walk_section(section),
              (std::vector{fr(0x0001, 0x0101, 2), fr(0x0001, 0x0104, 5), fr(0x0001, 0x0103, 4)}));
}

TEST(NitWalk, TagsEachEntryWithItsOwnTransportStream)
{
    const bytes section = assemble(
        {.network_descriptors = network_name("Net"),
         .entries = {{0x0001, 0x20FA, concat({delivery, lcn_descriptor({{0x0101, 1}})})},
                     {0x0002, 0x20FA, delivery},
                     {0x0430, 0x1012, concat({lcn_descriptor({{0x0441, 9}, {0x0442, 90}})})},
                     {0x4800, 0x013E, lcn_descriptor({{0x0D11, 701}})}}});

    // Multiplex 0x0002 carries no LCN descriptor and adds nothing; every other entry takes the
    // tsid and onid of the entry header it sits under, here three different onids.
    EXPECT_EQ(walk_section(section),
              (std::vector<lcn_entry>{{0x20FA, 0x0001, 0x0101, 1},
                                      {0x1012, 0x0430, 0x0441, 9},
                                      {0x1012, 0x0430, 0x0442, 90},
                                      {0x013E, 0x4800, 0x0D11, 701}}));
}

// 300 is 0x12C, so the network descriptors length needs the top four bits of its 12-bit field;
// reading the low byte alone would give 0x2C, which is 44.
TEST(NitWalk, ReadsTheFullTwelveBitNetworkDescriptorsLength)
{
    // 300 bytes of network descriptors: the high bits of the length matter.
    bytes network = network_name("Network with linkage");
    // Adds 9-byte descriptors (2 header bytes and 7 of payload) while fewer than 291 bytes are
    // there, which leaves the size between 291 and 299.
    while (network.size() < 300 - 9)
        network = concat({network, descriptor(0x4A, bytes(7, 0x4A))});
    // The payload of this last descriptor is whatever brings the total to exactly 300, counting
    // its own 2-byte header.
    network = concat({network, descriptor(0x4A, bytes(300 - network.size() - 2, 0x83))});
    ASSERT_EQ(network.size(), 300u);

    const bytes section = assemble(
        {.network_descriptors = network,
         .entries = {{0x0003, onid_fr, lcn_descriptor({{0x0201, 7}, {0x0202, 8}})}}});

    EXPECT_EQ(walk_section(section), (std::vector{fr(0x0003, 0x0201, 7), fr(0x0003, 0x0202, 8)}));
}

TEST(NitWalk, ReportsOnlyEntriesWhollyInsideTheirDescriptor)
{
    struct payload_case {
        std::size_t length;
        std::size_t entries;
    };
    // Two 4-byte entries: service 0x0101 with bytes 0xFC01, which is LCN 1, then service 0x0102
    // with 0xFC02, which is LCN 2.
    const bytes payload{0x01, 0x01, 0xFC, 0x01, 0x01, 0x02, 0xFC, 0x02};
    // Each case cuts the payload to `length` bytes, and only whole 4-byte entries count, so
    // `entries` is length / 4: 3 gives 0, 7 gives 1, 8 gives 2.
    for (const payload_case c : {payload_case{0, 0}, {3, 0}, {4, 1}, {6, 1}, {7, 1}, {8, 2}}) {
        SCOPED_TRACE(c.length);
        const bytes lcn =
            descriptor(0x83, bytes(payload.begin(), payload.begin() + static_cast<long>(c.length)));
        // A second multiplex after the cut entry shows the walk goes on.
        const bytes section = assemble(
            {.entries = {{0x0001, onid_fr, concat({lcn, service_list})},
                         {0x0002, onid_fr, lcn_descriptor({{0x0201, 3}})}}});

        std::vector<lcn_entry> expected{fr(0x0001, 0x0101, 1), fr(0x0001, 0x0102, 2)};
        // Keeps only the whole entries of the cut descriptor, then adds the second multiplex,
        // which must show up in every case.
        expected.resize(c.entries);
        expected.push_back(fr(0x0002, 0x0201, 3));
        EXPECT_EQ(walk_section(section), expected);
    }
}

TEST(NitWalk, AccumulatesRepeatedAndSkipsEmptyLcnDescriptors)
{
    // An empty tag 0x83 descriptor gives nothing and the walk goes on, and the LCN descriptors of
    // one entry add up in order even with another descriptor between them.
    const bytes section = assemble(
        {.entries = {{0x0001, onid_fr,
                      concat({descriptor(0x83, {}), lcn_descriptor({{0x0101, 1}, {0x0102, 2}}),
                              service_list, lcn_descriptor({{0x0103, 3}})})}}});

    EXPECT_EQ(walk_section(section),
              (std::vector{fr(0x0001, 0x0101, 1), fr(0x0001, 0x0102, 2), fr(0x0001, 0x0103, 3)}));
}

TEST(NitWalk, LcnIsTheLowTenBitsOfItsTwoBytes)
{
    struct lcn_case {
        std::uint8_t high;
        std::uint8_t low;
        std::uint16_t lcn;
    };
    // The top six bits are dropped: 0xFEBD keeps 0x2BD, which is 701; 0x7C01 keeps 1; 0x0200 keeps
    // 512.
    for (const lcn_case c : {lcn_case{0xFF, 0xFF, 1023}, {0x00, 0x00, 0}, {0xFC, 0x01, 1},
                             {0x7C, 0x01, 1}, {0x02, 0x00, 512}, {0xFE, 0xBD, 701}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.high} << ' ' << int{c.low});
        // The service id 0x1234 is fixed, so only the two LCN bytes change from case to case.
        const bytes section =
            assemble({.entries = {{0x0001, onid_fr, descriptor(0x83, {0x12, 0x34, c.high, c.low})}}});
        EXPECT_EQ(walk_section(section), std::vector{fr(0x0001, 0x1234, c.lcn)});
    }
}

TEST(NitWalk, NeverReadsTheCrcAsADescriptor)
{
    const bytes lcns = lcn_descriptor({{0x0101, 1}});
    const std::vector expected{fr(0x0001, 0x0101, 1)};
    const bytes crc_as_lcn{0x83, 0x04, 0x05, 0x06};

    // A CRC that reads like an LCN descriptor, right after the loop.
    bytes section = assemble({.entries = {{0x0001, onid_fr, lcns}}});
    // Overwrites the section's last four bytes, the CRC, so a walk that read past the loop would
    // meet what looks like an LCN descriptor.
    std::copy(crc_as_lcn.begin(), crc_as_lcn.end(), section.end() - 4);
    EXPECT_EQ(walk_section(section), expected);

    // Loop and entry lengths that claim the CRC as descriptor bytes.
    section = assemble({.entries = {{0x0001, onid_fr, lcns, lcns.size() + 4}},
                        .claimed_loop_length = 6 + lcns.size() + 4});
    std::copy(crc_as_lcn.begin(), crc_as_lcn.end(), section.end() - 4);
    // The 6 is the entry header: tsid, onid and length, two bytes each. Both lengths reach 4 bytes
    // into the CRC, and the empty result shows that the whole entry is dropped, not just its last
    // descriptor.
    EXPECT_EQ(walk_section(section), std::vector<lcn_entry>{});
}

TEST(NitWalk, EndsWhereALengthRunsPastItsBound)
{
    const bytes first = concat({delivery, lcn_descriptor({{0x0101, 1}, {0x0102, 2}})});
    const bytes second = lcn_descriptor({{0x0201, 3}});
    const std::vector all{fr(0x0001, 0x0101, 1), fr(0x0001, 0x0102, 2), fr(0x0002, 0x0201, 3)};
    const std::vector first_only(all.begin(), all.begin() + 2);

    struct bound_case {
        const char *what;
        nit_layout layout;
        std::vector<lcn_entry> expected;
    };
    // A descriptor that overruns its entry ends only that entry: the LCNs before it stay and the
    // next multiplex is still read. An entry that overruns the loop ends the walk (first_only). A
    // loop length past the section is cut to the section, but network descriptors past it leave no
    // loop at all.
    const bound_case cases[] = {
        {"descriptor past its entry",
         {.entries = {{1, onid_fr, first},
                      {2, onid_fr, concat({second, {0x41, 0x09, 0x00}})},
                      {3, onid_fr, second}}},
         all},
        {"one byte left for a descriptor header",
         {.entries = {{1, onid_fr, first},
                      {2, onid_fr, concat({second, {0x41}})},
                      {3, onid_fr, second}}},
         all},
        {"entry descriptors past the loop",
         {.entries = {{1, onid_fr, first}, {2, onid_fr, second, second.size() + 1}}},
         first_only},
        {"entry header cut by the loop end",
         {.entries = {{1, onid_fr, first}, {2, onid_fr, second}}, .loop_tail = {0x00, 0x03, 0x20}},
         all},
        {"one byte left for an entry header",
         {.entries = {{1, onid_fr, first}, {2, onid_fr, second}}, .loop_tail = {0x00}},
         all},
        {"loop length covering the first entry only",
         {.entries = {{1, onid_fr, first}, {2, onid_fr, second}},
          .claimed_loop_length = 6 + first.size()},
         first_only},
        {"loop length past the section",
         {.entries = {{1, onid_fr, first}, {2, onid_fr, second}}, .claimed_loop_length = 4000},
         all},
        {"network descriptors past the section",
         {.network_descriptors = network_name("F"),
          .entries = {{1, onid_fr, first}},
          .claimed_network_length = 0xFFF},
         {}},
    };
    for (const bound_case &c : cases) {
        SCOPED_TRACE(c.what);
        const bytes section = assemble(c.layout);
        EXPECT_EQ(walk_section(section), c.expected);
        // Handed over without the spare zero bytes of the capture buffer.
        EXPECT_EQ(walk(section, section.size()), c.expected);
    }
}

TEST(NitWalk, FindsNothingInCapturesTooShortForAnEntry)
{
    const bytes section = assemble({.entries = {{0x0001, onid_fr, lcn_descriptor({{0x0101, 1}})}}});
    const bytes buffer = capture(section);
    // The entry ends 4 bytes before the CRC; any shorter capture must drop it.
    for (std::size_t received = 0; received < section.size(); ++received) {
        SCOPED_TRACE(received);
        EXPECT_EQ(walk(buffer, received), std::vector<lcn_entry>{});
    }
    // At the full size the entry is found, so the empty results above come from the shortened
    // length alone.
    EXPECT_EQ(walk(buffer, section.size()).size(), 1u);

    // Buffers smaller than a NIT header, whatever length is claimed.
    for (std::size_t size : {0, 1, 9, 12, 15}) {
        SCOPED_TRACE(size);
        // The tiny copies hold only the first bytes of the section; passing capture_buffer_size as
        // well shows a claimed length is cut to the buffer before any header is read.
        const bytes tiny(section.begin(), section.begin() + static_cast<long>(size));
        EXPECT_EQ(walk(tiny, size), std::vector<lcn_entry>{});
        EXPECT_EQ(walk(tiny, capture_buffer_size), std::vector<lcn_entry>{});
    }
}

TEST(NitWalk, ClaimedLengthBeyondTheBufferIsCutToTheBuffer)
{
    const bytes section = assemble({.entries = {{0x0001, onid_fr, lcn_descriptor({{0x0101, 1}})}}});
    // The bare section has no capture padding, and a claim of capture_buffer_size still gives the
    // same entry as the exact length.
    EXPECT_EQ(walk(section, capture_buffer_size), std::vector{fr(0x0001, 0x0101, 1)});
}

} // namespace
