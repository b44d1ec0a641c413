// SPDX-License-Identifier: MIT
#include <array>
#include <climits>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "bscan.h"
#include "numbers.h"

namespace {

// The two things parse_status_line must give for one line: its return value and what it stores
// through the count pointer.
struct expected_status {
    int outcome;
    int count;
};

struct status_case {
    std::string line;
    expected_status expected;
};

// Lets gtest print a parameter as its quoted, escaped line, so padding and control characters stay
// readable when a case fails.
void PrintTo(const status_case &c, std::ostream *os)
{
    *os << testing::PrintToString(c.line);
}

class StatusLine : public testing::TestWithParam<status_case> {};

TEST_P(StatusLine, GivesOutcomeAndCount)
{
    const status_case &c = GetParam();
    // The count starts at a value no case expects, so every case also proves the parser writes the
    // count, 0 included, even while the scan is still running.
    int count = 12345;
    EXPECT_EQ(parse_status_line(c.line, &count), c.expected.outcome);
    EXPECT_EQ(count, c.expected.count);
}

// The state field picks the outcome: 0 is running and any positive state is finished with its
// count. A negative state is finished with count 0, so "-1 5" gives 0, not 5. A missing or
// non-numeric count gives 0, a negative one passes through, and spaces, tabs and a trailing
// newline are skipped.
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

// Numbers beyond the int range saturate at INT_MAX or INT_MIN, with every C
// library: never a wrapped 0 that would read as "still running".
INSTANTIATE_TEST_SUITE_P(
    BeyondTheIntRange, StatusLine,
    testing::Values(status_case{"4294967297 2", {bscan_finished, 2}},
                    status_case{"4294967296 2", {bscan_finished, 2}},
                    status_case{"2147483648 1", {bscan_finished, 1}},
                    status_case{"99999999999999999999 3", {bscan_finished, 3}},
                    status_case{"-99999999999999999999 3", {bscan_finished, 0}},
                    status_case{"1 4294967298", {bscan_finished, INT_MAX}},
                    status_case{"1 99999999999999999999", {bscan_finished, INT_MAX}},
                    status_case{"1 -4294967296", {bscan_finished, INT_MIN}}));

TEST(StatusLineBounds, LooksAtNoMoreThanTheLineBuffer)
{
    // The "1" is the 255th byte and still counts; the " 3" after it does not.
    const std::string line = std::string(254, ' ') + "1 3";
    int count = -1;
    EXPECT_EQ(parse_status_line(line, &count), bscan_finished);
    EXPECT_EQ(count, 0);
}

// The view ends before the '7' of a four-byte array with no terminator, so a count of 37 would
// show the parser read past the view.
TEST(StatusLineBounds, StopsAtTheEndOfAnUnterminatedView)
{
    const std::array<char, 4> bytes{'1', ' ', '3', '7'};
    int count = -1;
    EXPECT_EQ(parse_status_line(std::string_view(bytes.data(), 3), &count), bscan_finished);
    EXPECT_EQ(count, 3);
}

// One result line and the three fields expected from it; every field from the first one that fails
// onward is expected as 0.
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

// Fields are read left to right, and the first field without a number ends the line. So "5 x 7"
// keeps 5 and zeroes both later fields, even though 7 is a number.
INSTANTIATE_TEST_SUITE_P(
    DriverAnswers, ResultLine,
    testing::Values(result_case{"1234 27500 1", {1234, 27500, 1}},
                    result_case{"1778000 27500000 0\n", {1778000, 27500000, 0}},
                    result_case{"  -5\t-6 7", {-5, -6, 7}},
                    result_case{"1234 27500", {1234, 27500, 0}},
                    result_case{"5 x 7", {5, 0, 0}},
                    result_case{"x 1 2", {0, 0, 0}},
                    result_case{"", {0, 0, 0}}));

// Signs, separators and where a number stops, as "%d %d %d" reads them.
INSTANTIATE_TEST_SUITE_P(
    FieldEdges, ResultLine,
    testing::Values(result_case{"+5 +6 +7", {5, 6, 7}},
                    result_case{"-0 0 -0", {0, 0, 0}},
                    result_case{"- 5 6", {0, 0, 0}},
                    result_case{"5 + 6", {5, 0, 0}},
                    result_case{"5 6 -", {5, 6, 0}},
                    result_case{"+-5 6 7", {0, 0, 0}},
                    result_case{"5x7 8 9", {5, 0, 0}},
                    result_case{"5-6+7", {5, -6, 7}},
                    result_case{"\t\n\v\f\r 5\n\n6\r\n7", {5, 6, 7}},
                    result_case{"007 08 -09", {7, 8, -9}},
                    result_case{"0x10 1 2", {0, 0, 0}},
                    result_case{"1.5 2 3", {1, 0, 0}},
                    result_case{"\xa0" "5 6 7", {0, 0, 0}}));

// Just inside the int range, just beyond it, and far beyond: saturated.
INSTANTIATE_TEST_SUITE_P(
    IntRange, ResultLine,
    testing::Values(result_case{"2147483647 -2147483648 0", {INT_MAX, INT_MIN, 0}},
                    result_case{"2147483648 -2147483649 1", {INT_MAX, INT_MIN, 1}},
                    result_case{"4294967297 1 2", {INT_MAX, 1, 2}},
                    result_case{"-4294967297 18446744073709551617 -18446744073709551617",
                                {INT_MIN, INT_MAX, INT_MIN}},
                    result_case{"00000000000000000000002147483647 1 2", {INT_MAX, 1, 2}},
                    result_case{"21474836470 1 2", {INT_MAX, 1, 2}}));

TEST(ResultLineWide, ThreeHundredDigitsSaturateAndEndTheLine)
{
    // The 255 bytes looked at are all digits: one saturated field, the rest 0.
    const scan_result positive = parse_result_line(std::string(300, '9') + " 1 2");
    EXPECT_EQ(positive.frequency, INT_MAX);
    EXPECT_EQ(positive.symbol_rate, 0);
    EXPECT_EQ(positive.s2_flag, 0);
    // Here the cut falls inside the second field. "1 -" and 252 nines fill the 255 bytes, so the
    // symbol rate saturates at INT_MIN and no flag remains.
    const scan_result negative = parse_result_line("1 -" + std::string(300, '9'));
    EXPECT_EQ(negative.frequency, 1);
    EXPECT_EQ(negative.symbol_rate, INT_MIN);
    EXPECT_EQ(negative.s2_flag, 0);
}

TEST(ResultLineBounds, LooksAtNoMoreThanTheLineBuffer)
{
    // Frequency and symbol rate end at byte 255; the flag beyond is cut off.
    const std::string line = std::string(248, ' ') + "12 345 1";
    // The spaces fill bytes 1 to 248, "12" takes 249 and 250, "345" 252 to 254 and a space 255.
    // The flag's '1' is byte 256 and falls outside.
    const scan_result r = parse_result_line(line);
    EXPECT_EQ(r.frequency, 12);
    EXPECT_EQ(r.symbol_rate, 345);
    EXPECT_EQ(r.s2_flag, 0);
}

// The command line's arguments: one field each, and an argument without a
// number leaves the preset value.
TEST(ParseInt, ReadsOneFieldOrLeavesTheValue)
{
    // used is what parse_int returns: the bytes consumed, leading whitespace and sign included. "
    // -12abc" gives 5 for two spaces, the '-' and two digits. 0 means no number, and value keeps
    // its preset 42.
    struct int_case {
        std::string_view text;
        std::size_t used;
        int value;
    };
    // A lone "-" or "+" is no number and consumes nothing. Values just beyond the int range
    // saturate instead of wrapping, yet each of their digits still counts toward used.
    for (const int_case c : {int_case{"950", 3, 950}, {"  -12abc", 5, -12}, {"+5", 2, 5}, {"-0", 2, 0},
                             {"\t\n7", 3, 7}, {"5x7", 1, 5}, {"-", 0, 42}, {"+", 0, 42}, {"", 0, 42},
                             {"  ", 0, 42}, {"abc", 0, 42}, {"2147483647", 10, INT_MAX},
                             {"-2147483648", 11, INT_MIN}, {"2147483648", 10, INT_MAX},
                             {"-2147483649", 11, INT_MIN}}) {
        SCOPED_TRACE(std::string(c.text));
        int value = 42;
        EXPECT_EQ(parse_int(c.text, &value), c.used);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ParseInt, ConsumesEveryDigitOfAVeryLongNumber)
{
    // Unlike the line parsers, parse_int has no 255-byte limit: all 303 bytes are consumed while
    // the value stays saturated at INT_MIN.
    const std::string digits = " -" + std::string(300, '7') + "1";
    int value = 0;
    EXPECT_EQ(parse_int(digits, &value), digits.size());
    EXPECT_EQ(value, INT_MIN);
}

TEST(ParseIntFields, StopsAtTheFirstFieldWithoutANumber)
{
    std::array<int, 3> values{-1, -2, -3};
    const std::array<int *, 3> fields{&values[0], &values[1], &values[2]};
    // The return is the number of fields filled. Parsing stops at "x" and leaves the later values
    // at their presets, and a fourth number beyond the three fields is ignored.
    EXPECT_EQ(parse_int_fields("4 x 6", fields), 1);
    EXPECT_EQ(values, (std::array<int, 3>{4, -2, -3}));
    EXPECT_EQ(parse_int_fields("7 8 9 10", fields), 3);
    EXPECT_EQ(values, (std::array<int, 3>{7, 8, 9}));
}

} // namespace

// The polling bound is 30 minutes; the test suite's variable may only shorten it.
TEST(PollingBound, IsHalfAnHourUnlessTheTestVariableShortensIt)
{
    struct bound_case {
        const char *test_limit;
        long seconds;
    };
    // Only a text that is wholly a number from 1 to 1800 shortens the bound. Unset, empty, zero,
    // negative, trailing text and overflow all keep 1800, and a value above 1800 also gives 1800.
    for (const bound_case c : {bound_case{nullptr, 1800}, {"3", 3}, {"1", 1}, {"1800", 1800}, {"1801", 1800},
                               {"0", 1800}, {"-5", 1800}, {"", 1800}, {"3s", 1800}, {"99999999999999999999", 1800}}) {
        SCOPED_TRACE(c.test_limit == nullptr ? "unset" : c.test_limit);
        EXPECT_EQ(polling_bound_s(c.test_limit), c.seconds);
    }
}
