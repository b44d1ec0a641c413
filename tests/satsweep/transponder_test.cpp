// SPDX-License-Identifier: MIT
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "transponder.h"

namespace {

// One parameter row: a band index and a signed input frequency, with the unsigned 32-bit value
// convert_band must return for them.
struct band_case {
    int band;
    int frequency;
    std::uint32_t expected;
};

// Lets gtest name a failing row by its band and frequency instead of dumping the struct's raw
// bytes.
void PrintTo(const band_case &c, std::ostream *os)
{
    *os << "band " << c.band << " f " << c.frequency;
}

class BandConversion : public testing::TestWithParam<band_case> {};

TEST_P(BandConversion, AppliesTheLocalOscillator)
{
    const band_case &c = GetParam();
    EXPECT_EQ(convert_band(c.band, c.frequency), c.expected);
}

// From these rows, band 0 adds 9750000, band 1 adds 10600000 and band 2 adds 10750000, while band
// 3 subtracts from 5150000 (5150000 - 1000000 = 4150000). Bands outside 0 to 3, including -1, pass
// the frequency through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Bands, BandConversion,
    testing::Values(band_case{0, 1000000, 10750000u},
                    band_case{1, 1000000, 11600000u},
                    band_case{2, 1000000, 11750000u},
                    band_case{3, 1000000, 4150000u},
                    band_case{7, 1234567, 1234567u},
                    band_case{-1, 1234567, 1234567u},
                    band_case{4, 1234567, 1234567u}));

// A missing result line gives zeros: the oscillator itself is printed.
INSTANTIATE_TEST_SUITE_P(
    ZeroFrequency, BandConversion,
    testing::Values(band_case{0, 0, 9750000u},
                    band_case{1, 0, 10600000u},
                    band_case{2, 0, 10750000u},
                    band_case{3, 0, 5150000u},
                    band_case{5, 0, 0u}));

// The arithmetic wraps modulo 2^32. Band 3 at 6000000 gives 5150000 - 6000000 = -850000, read as
// 4294967296 - 850000 = 4294117296. A negative input on a pass-through band wraps the same way, so
// -950000 becomes 4294017296.
INSTANTIATE_TEST_SUITE_P(
    Wrapping, BandConversion,
    testing::Values(band_case{3, 5150001, 4294967295u},
                    band_case{3, 6000000, 4294117296u},
                    band_case{0, -1, 9749999u},
                    band_case{9, -950000, 4294017296u}));

// Polarisation and band pick the line's first fields; result supplies the frequency, the symbol
// rate and s2_flag.
struct line_case {
    int polarisation;
    int band;
    scan_result result;
    std::string expected;
};

void PrintTo(const line_case &c, std::ostream *os)
{
    *os << "pol " << c.polarisation << " band " << c.band << " f " << c.result.frequency << " sr "
        << c.result.symbol_rate << " s2 " << c.result.s2_flag;
}

class TransponderLine : public testing::TestWithParam<line_case> {};

TEST_P(TransponderLine, FormatsTheFullLine)
{
    const line_case &c = GetParam();
    // Zero-initialised, so the string read back stops at the formatter's terminator.
    std::array<char, transponder_line_size> line{};
    const int length = format_transponder_line(line, c.polarisation, c.band, c.result);
    EXPECT_EQ(std::string(line.data()), c.expected);
    // The returned length counts the characters written, without the terminator.
    EXPECT_EQ(length, static_cast<int>(c.expected.size()));
}

// Polarisation 1 prints VERTICAL, and both 0 and 2 print HORIZONTAL. An s2_flag of 0 selects DVB-S
// with QPSK, while every other value here (1, 7, -1) selects DVB-S2 with 8PSK. The symbol rate is
// printed unsigned, so -1 appears as 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Lines, TransponderLine,
    testing::Values(
        line_case{1, 0, {1000000, 27500000, 0},
                  "OK VERTICAL 10750000 27500000 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n"},
        line_case{1, 0, {1000000, 27500000, 1},
                  "OK VERTICAL 10750000 27500000 DVB-S2 INVERSION_AUTO PILOT_OFF FEC_3_4 8PSK ROLLOFF_35\n"},
        line_case{2, 1, {1000000, 22000000, 7},
                  "OK HORIZONTAL 11600000 22000000 DVB-S2 INVERSION_AUTO PILOT_OFF FEC_3_4 8PSK ROLLOFF_35\n"},
        line_case{0, 2, {1000000, 22000000, -1},
                  "OK HORIZONTAL 11750000 22000000 DVB-S2 INVERSION_AUTO PILOT_OFF FEC_3_4 8PSK ROLLOFF_35\n"},
        line_case{1, 3, {1000000, 30000000, 0},
                  "OK VERTICAL 4150000 30000000 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n"},
        line_case{2, 7, {0, 0, 0},
                  "OK HORIZONTAL 0 0 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n"},
        line_case{2, 3, {6000000, -1, 1},
                  "OK HORIZONTAL 4294117296 4294967295 DVB-S2 INVERSION_AUTO PILOT_OFF FEC_3_4 8PSK ROLLOFF_35\n"}));

TEST(TransponderLineBounds, TruncatesToTheCallersBuffer)
{
    // Filled with '#' so that any byte written past the 10-byte span would show.
    std::array<char, 16> storage;
    storage.fill('#');
    const int length = format_transponder_line(std::span<char>(storage.data(), 10), 2, 7, {0, 0, 0});
    // As with snprintf, nine characters plus the terminator fill the ten bytes offered.
    EXPECT_STREQ(storage.data(), "OK HORIZO");
    EXPECT_EQ(storage[10], '#');
    // The return value is the length of the whole line, not of the part that fit, so a caller can
    // detect the cut by comparing it with the span size.
    EXPECT_EQ(length, static_cast<int>(std::strlen(
                          "OK HORIZONTAL 0 0 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n")));
}

} // namespace
