// SPDX-License-Identifier: MIT
// The blind-scan status and result line parsers over any bytes (the first
// number against strtoll), and the transponder line for the values they yield.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "bscan.h"
#include "fuzz_support.h"
#include "numbers.h"
#include "transponder.h"

namespace {

bool same_result(const scan_result &a, const scan_result &b)
{
    return a.frequency == b.frequency && a.symbol_rate == b.symbol_rate && a.s2_flag == b.s2_flag;
}

// What the parsers may look at: the text before the first zero byte, and
// of that at most what a line read from the driver can hold.
std::string_view looked_at(std::string_view line)
{
    return line.substr(0, std::min(line.find('\0'), static_cast<std::size_t>(line_size - 1)));
}

void check_status_line(std::string_view line)
{
    int count = INT_MIN;
    const int state = parse_status_line(line, &count);
    FUZZ_CHECK(state == bscan_running || state == bscan_finished);
    FUZZ_CHECK(state == bscan_finished || count == 0);

    int count_of_text = INT_MIN;
    FUZZ_CHECK(parse_status_line(looked_at(line), &count_of_text) == state);
    FUZZ_CHECK(count_of_text == count);
}

// The first field against the C library's strtoll cut to the int range: the
// same white space, sign and digits, and the same saturation.
void check_first_number(std::string_view line)
{
    const std::string_view text = looked_at(line);
    std::array<char, line_size> copy{};
    text.copy(copy.data(), text.size());
    char *end = nullptr;
    const long long wide = std::strtoll(copy.data(), &end, 10);
    constexpr int untouched = -7;
    int value = untouched;
    const std::size_t used = parse_int(text, &value);
    FUZZ_CHECK(used == static_cast<std::size_t>(end - copy.data()));
    FUZZ_CHECK(value == (used == 0 ? untouched : static_cast<int>(std::clamp<long long>(wide, INT_MIN, INT_MAX))));
    FUZZ_CHECK(parse_result_line(line).frequency == (used == 0 ? 0 : value));
}

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Room for the full line, exactly, allocated once.
std::vector<char> full_line(transponder_line_size);

// The full line: well formed, inside its buffer, with the converted
// frequency and the symbol rate in their places. Leaves it in full_line.
void check_full_line(int polarisation, int band, const scan_result &result)
{
    std::vector<char> &line = full_line;
    std::fill(line.begin(), line.end(), '\x7f');
    const int length = format_transponder_line(line, polarisation, band, result);
    FUZZ_CHECK(length > 0 && length < transponder_line_size);
    const std::string_view text(line.data());
    FUZZ_CHECK(text.size() == static_cast<std::size_t>(length));
    FUZZ_CHECK(text.starts_with(polarisation == 1 ? "OK VERTICAL " : "OK HORIZONTAL "));
    FUZZ_CHECK(ends_with(text, " ROLLOFF_35\n"));
    FUZZ_CHECK(text.find(result.s2_flag != 0 ? " DVB-S2 " : " DVB-S ") != std::string_view::npos);

    unsigned frequency = 0;
    unsigned symbol_rate = 0;
    FUZZ_CHECK(std::sscanf(line.data(), "OK %*s %u %u", &frequency, &symbol_rate) == 2);
    FUZZ_CHECK(frequency == convert_band(band, result.frequency));
    FUZZ_CHECK(symbol_rate == static_cast<unsigned>(result.symbol_rate));
}

// A buffer of any room up to the full size: the line is cut, terminated,
// and nothing is written past the buffer.
void check_cut_line(std::size_t room, int polarisation, int band, const scan_result &result)
{
    check_full_line(polarisation, band, result);
    const std::vector<char> &full = full_line;
    std::vector<char> line(room);
    const int length = format_transponder_line(line, polarisation, band, result);
    FUZZ_CHECK(length == static_cast<int>(std::strlen(full.data())));
    if (room == 0)
        return;
    const std::size_t kept = std::min(room - 1, static_cast<std::size_t>(length));
    FUZZ_CHECK(line[kept] == '\0');
    FUZZ_CHECK(std::equal(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(kept), full.begin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    check_status_line(line);
    check_first_number(line);

    const scan_result result = parse_result_line(line);
    FUZZ_CHECK(same_result(parse_result_line(looked_at(line)), result));

    int count = 0;
    parse_status_line(line, &count);
    const int bands[] = {0, 1, 2, 3, 4, -1, result.s2_flag, count};
    const int polarisations[] = {0, 1, result.symbol_rate};
    for (const int band : bands) {
        for (const int polarisation : polarisations)
            check_full_line(polarisation, band, result);
    }
    check_cut_line(size % (transponder_line_size + 1), result.symbol_rate, count, result);
    return 0;
}
