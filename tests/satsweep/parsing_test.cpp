// SPDX-License-Identifier: MIT
#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "bscan.h"

namespace {

struct expected_status {
    int outcome;
    int count;
};

struct status_case {
    std::string line;
    expected_status expected;
};

void PrintTo(const status_case &c, std::ostream *os)
{
    *os << testing::PrintToString(c.line);
}

class StatusLine : public testing::TestWithParam<status_case> {};

TEST_P(StatusLine, GivesOutcomeAndCount)
{
    const status_case &c = GetParam();
    int count = 12345;
    EXPECT_EQ(parse_status_line(c.line, &count), c.expected.outcome);
    EXPECT_EQ(count, c.expected.count);
}

INSTANTIATE_TEST_SUITE_P(
    DriverAnswers, StatusLine,
    testing::Values(status_case{"0 0", {bscan_running, 0}},
                    status_case{"0 7", {bscan_running, 0}},
                    status_case{"1 3", {bscan_finished, 3}},
                    status_case{"1 3\n", {bscan_finished, 3}},
                    status_case{"2 4", {bscan_finished, 4}},
                    status_case{"-1 5", {bscan_finished, 0}},
                    status_case{"1", {bscan_finished, 0}},
                    status_case{"1 x", {bscan_finished, 0}},
                    status_case{"1 -2", {bscan_finished, -2}},
                    status_case{"  1   3", {bscan_finished, 3}},
                    status_case{" \t1\t3\n", {bscan_finished, 3}}));

// A line that was read but says nothing usable leaves the scan running.
INSTANTIATE_TEST_SUITE_P(
    Unparsable, StatusLine,
    testing::Values(status_case{"", {bscan_running, 0}},
                    status_case{"x", {bscan_running, 0}},
                    status_case{"x 1 3", {bscan_running, 0}},
                    status_case{"\n", {bscan_running, 0}}));

// glibc reads "%d" through a long: with a 64-bit long it keeps the low 32
// bits of the value (saturated at the long's range first), with a 32-bit
// long it saturates at the int's range.
constexpr bool long_is_64_bits = sizeof(long) == 8;

struct wide_status_case {
    std::string line;
    expected_status long64;
    expected_status long32;
};

void PrintTo(const wide_status_case &c, std::ostream *os)
{
    *os << testing::PrintToString(c.line);
}

class WideStatusLine : public testing::TestWithParam<wide_status_case> {};

TEST_P(WideStatusLine, FollowsTheLibrarysConversion)
{
    const wide_status_case &c = GetParam();
    const expected_status &expected = long_is_64_bits ? c.long64 : c.long32;
    int count = 12345;
    EXPECT_EQ(parse_status_line(c.line, &count), expected.outcome);
    EXPECT_EQ(count, expected.count);
}

constexpr int int_max = 2147483647;

INSTANTIATE_TEST_SUITE_P(
    BeyondThirtyTwoBits, WideStatusLine,
    testing::Values(
        wide_status_case{"4294967297 2", {bscan_finished, 2}, {bscan_finished, 2}},
        wide_status_case{"4294967296 2", {bscan_running, 0}, {bscan_finished, 2}},
        wide_status_case{"2147483648 1", {bscan_finished, 0}, {bscan_finished, 1}},
        wide_status_case{"99999999999999999999 3", {bscan_finished, 0}, {bscan_finished, 3}},
        wide_status_case{"-99999999999999999999 3", {bscan_running, 0}, {bscan_finished, 0}},
        wide_status_case{"1 4294967298", {bscan_finished, 2}, {bscan_finished, int_max}},
        wide_status_case{"1 99999999999999999999", {bscan_finished, -1}, {bscan_finished, int_max}}));

TEST(StatusLineBounds, LooksAtNoMoreThanTheLineBuffer)
{
    // The "1" is the 255th byte and still counts; the " 3" after it does not.
    const std::string line = std::string(254, ' ') + "1 3";
    int count = -1;
    EXPECT_EQ(parse_status_line(line, &count), bscan_finished);
    EXPECT_EQ(count, 0);
}

TEST(StatusLineBounds, StopsAtTheEndOfAnUnterminatedView)
{
    const std::array<char, 4> bytes{'1', ' ', '3', '7'};
    int count = -1;
    EXPECT_EQ(parse_status_line(std::string_view(bytes.data(), 3), &count), bscan_finished);
    EXPECT_EQ(count, 3);
}

struct result_case {
    std::string line;
    scan_result expected;
};

void PrintTo(const result_case &c, std::ostream *os)
{
    *os << testing::PrintToString(c.line);
}

class ResultLine : public testing::TestWithParam<result_case> {};

TEST_P(ResultLine, FillsParsedFieldsAndZeroesTheRest)
{
    const result_case &c = GetParam();
    const scan_result r = parse_result_line(c.line);
    EXPECT_EQ(r.frequency, c.expected.frequency);
    EXPECT_EQ(r.symbol_rate, c.expected.symbol_rate);
    EXPECT_EQ(r.s2_flag, c.expected.s2_flag);
}

INSTANTIATE_TEST_SUITE_P(
    DriverAnswers, ResultLine,
    testing::Values(result_case{"1234 27500 1", {1234, 27500, 1}},
                    result_case{"1778000 27500000 0\n", {1778000, 27500000, 0}},
                    result_case{"  -5\t-6 7", {-5, -6, 7}},
                    result_case{"1234 27500", {1234, 27500, 0}},
                    result_case{"5 x 7", {5, 0, 0}},
                    result_case{"x 1 2", {0, 0, 0}},
                    result_case{"", {0, 0, 0}}));

TEST(ResultLineWide, FollowsTheLibrarysConversion)
{
    const scan_result r = parse_result_line("4294967297 1 2");
    EXPECT_EQ(r.frequency, long_is_64_bits ? 1 : int_max);
    EXPECT_EQ(r.symbol_rate, 1);
    EXPECT_EQ(r.s2_flag, 2);
}

TEST(ResultLineBounds, LooksAtNoMoreThanTheLineBuffer)
{
    // Frequency and symbol rate end at byte 255; the flag beyond is cut off.
    const std::string line = std::string(248, ' ') + "12 345 1";
    const scan_result r = parse_result_line(line);
    EXPECT_EQ(r.frequency, 12);
    EXPECT_EQ(r.symbol_rate, 345);
    EXPECT_EQ(r.s2_flag, 0);
}

} // namespace

// The polling bound is 30 minutes; the test suite's variable may only shorten it.
TEST(PollingBound, IsHalfAnHourUnlessTheTestVariableShortensIt)
{
    struct bound_case {
        const char *test_limit;
        long seconds;
    };
    for (const bound_case c : {bound_case{nullptr, 1800}, {"3", 3}, {"1", 1}, {"1800", 1800}, {"1801", 1800},
                               {"0", 1800}, {"-5", 1800}, {"", 1800}, {"3s", 1800}, {"99999999999999999999", 1800}}) {
        SCOPED_TRACE(c.test_limit == nullptr ? "unset" : c.test_limit);
        EXPECT_EQ(polling_bound_s(c.test_limit), c.seconds);
    }
}
