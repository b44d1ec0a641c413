// SPDX-License-Identifier: MIT
// The LCN walk over real broadcast sections, every truncation of them, and
// seeded random captures: it must stay inside the buffer and agree with itself.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "nit_fixture.h"

namespace {

// The expected results for one recorded section: the number of LCN entries, the number of distinct
// transport streams that carry them, and the onid they all share.
struct sample {
    const char *file;
    std::size_t lcn_entries;
    std::size_t multiplexes_with_lcn;
    std::uint16_t onid;
};

const sample samples[] = {
    {"fr_tnt_v30.bin", 59, 7, 0x20FA},
    {"fr_tnt_v23.bin", 89, 7, 0x20FA},
    {"ru_dtt_v10.bin", 24, 3, 0x2324},
    {"pl_lnet_v30.bin", 34, 4, 0x0010},
    {"it_rai_v10.bin", 8, 1, 0x013E},
    {"au_nine_melbourne_v10.bin", 10, 1, 0x1012},
    {"au_abc_melbourne_v15.bin", 16, 1, 0x1010},
    {"it_mediaset_sat_v1_nolcn.bin", 0, 0, 0x0110},
    {"astra1_sat_v26_sec0of2_nolcn.bin", 0, 0, 0x0001},
};

void PrintTo(const sample &s, std::ostream *os)
{
    *os << s.file;
}

// A missing file yields an empty vector, which SetUp then rejects.
bytes read_sample(const char *file)
{
    std::ifstream in(std::filesystem::path(CHANPROBE_NIT_SAMPLES_DIR) / file, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// The whole suite is skipped when the sample directory is absent. Each sample must be intact,
// meaning the CRC over all its bytes, CRC included, comes out 0.
class NitSamples : public testing::TestWithParam<sample> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::is_directory(CHANPROBE_NIT_SAMPLES_DIR))
            GTEST_SKIP() << "no NIT samples at " << CHANPROBE_NIT_SAMPLES_DIR;
        section = read_sample(GetParam().file);
        ASSERT_FALSE(section.empty()) << GetParam().file;
        ASSERT_EQ(crc32_mpeg2(section), 0u) << "damaged sample";
    }

    bytes section;
};

// Multiplexes are counted by distinct tsid among the visited entries.
TEST_P(NitSamples, FindsEveryEntryOfEveryMultiplex)
{
    const std::vector<lcn_entry> entries = walk(capture(section), section.size());

    EXPECT_EQ(entries.size(), GetParam().lcn_entries);
    std::set<std::uint16_t> multiplexes;
    for (const lcn_entry &entry : entries) {
        EXPECT_EQ(entry.onid, GetParam().onid);
        multiplexes.insert(entry.tsid);
    }
    EXPECT_EQ(multiplexes.size(), GetParam().multiplexes_with_lcn);
}

// For every received length from 0 to the full size, the walk may drop trailing entries but must
// never add, change or reorder any. Bytes past received stay zero because the capture buffer is
// zero-filled.
TEST_P(NitSamples, EveryTruncationReportsAPrefixOfTheWholeSection)
{
    const bytes buffer = capture(section);
    const std::vector<lcn_entry> whole = walk(buffer, section.size());
    for (std::size_t received = 0; received <= section.size(); ++received) {
        SCOPED_TRACE(received);
        const std::vector<lcn_entry> part = walk(buffer, received);
        ASSERT_LE(part.size(), whole.size());
        ASSERT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
    }
}

// Each test is named after its file up to the first dot, for example fr_tnt_v30.
INSTANTIATE_TEST_SUITE_P(Broadcast, NitSamples, testing::ValuesIn(samples),
                         [](const testing::TestParamInfo<sample> &param) {
                             const std::string file = param.param.file;
                             return file.substr(0, file.find('.'));
                         });

// Only the low 8 bits of each 32-bit output are used.
std::uint8_t random_byte(std::mt19937 &rng)
{
    return static_cast<std::uint8_t>(rng());
}

// The limit must be at least 1, and the result falls in [0, limit).
std::size_t random_below(std::mt19937 &rng, std::size_t limit)
{
    return std::uniform_int_distribution<std::size_t>(0, limit - 1)(rng);
}

// A well-formed section of random shape; entries counts its complete LCN entries.
bytes random_section(std::mt19937 &rng, std::size_t &entries)
{
    nit_layout layout;
    layout.network_descriptors = network_name("Random");
    // Zero to five filler descriptors of 0 to 59 zero bytes are added after the name. The largest
    // layouts stay well inside the capture buffer.
    for (std::size_t n = random_below(rng, 6); n > 0; --n)
        layout.network_descriptors =
            concat({layout.network_descriptors, descriptor(0x4A, bytes(random_below(rng, 60)))});

    entries = 0;
    // Each of the 0 to 8 entries gets 0 to 5 descriptors with 0 to 40 random payload bytes. Only
    // whole 4-byte groups of tag 0x83 count, so a 10-byte LCN payload adds 2 entries and its last
    // 2 bytes are ignored.
    for (std::size_t m = random_below(rng, 9); m > 0; --m) {
        ts_entry entry{static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()), {}};
        for (std::size_t d = random_below(rng, 6); d > 0; --d) {
            const bool is_lcn = random_below(rng, 2) == 0;
            bytes payload(random_below(rng, 41));
            std::generate(payload.begin(), payload.end(), [&] { return random_byte(rng); });
            entry.descriptors = concat({entry.descriptors, descriptor(is_lcn ? 0x83 : 0x41, payload)});
            if (is_lcn)
                entries += payload.size() / 4;
        }
        layout.entries.push_back(entry);
    }
    return assemble(layout);
}

// What the walk finds must not depend on the CRC or anything after it.
void expect_independent_of_tail(bytes &buffer, std::size_t received, std::mt19937 &rng)
{
    // Everything from the last four received bytes, where a CRC would sit, to the end of the
    // buffer is overwritten. The walk's result must not change, and a null callback must still
    // return the same count. Every LCN must fit in 10 bits.
    const std::vector<lcn_entry> first = walk(buffer, received);
    // When fewer than four bytes were received, the whole buffer is overwritten.
    for (std::size_t i = received >= 4 ? received - 4 : 0; i < buffer.size(); ++i)
        buffer[i] = random_byte(rng);
    EXPECT_EQ(walk(buffer, received), first);
    EXPECT_EQ(walk_lcn(buffer, received, nullptr, nullptr), static_cast<int>(first.size()));
    for (const lcn_entry &entry : first)
        ASSERT_LE(entry.lcn, 1023);
}

TEST(NitRandom, RandomBytesOfRandomLength)
{
    // The fixed seed makes any failing round reproducible from its traced number.
    std::mt19937 rng(0x4E17);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        bytes buffer(capture_buffer_size);
        std::generate(buffer.begin(), buffer.end(), [&] { return random_byte(rng); });
        if (round % 2 == 0)
            buffer[8] &= 0xF0; // a network loop short enough to reach the entries
        expect_independent_of_tail(buffer, random_below(rng, capture_buffer_size + 1), rng);
    }
}

TEST(NitRandom, DamagedSectionsOfRandomShape)
{
    // Each round checks the exact entry count on the intact section, then damages 0 to 3 of its
    // bytes. received may then run up to 8 bytes past the section's end, while the walk must still
    // stay inside the buffer.
    std::mt19937 rng(0x83);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::size_t expected = 0;
        const bytes section = random_section(rng, expected);
        bytes buffer = capture(section);
        EXPECT_EQ(walk(buffer, section.size()).size(), expected);

        for (std::size_t n = random_below(rng, 4); n > 0; --n)
            buffer[random_below(rng, section.size())] = random_byte(rng);
        expect_independent_of_tail(buffer, random_below(rng, section.size() + 9), rng);
    }
}

} // namespace
