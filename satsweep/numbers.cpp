// SPDX-License-Identifier: MIT
#include "numbers.h"

#include <climits>

namespace {

// White space as isspace sees it in the C locale, whatever the locale is.
constexpr bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::size_t parse_int(std::string_view text, int *value)
{
    std::size_t pos = 0;
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        ++pos;
    if (pos == text.size() || !is_digit(text[pos]))
        return 0;

    // The magnitude stops growing one past INT_MAX, which is INT_MIN's.
    constexpr long long limit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos)
        if (magnitude < limit)
            magnitude = magnitude * 10 + (text[pos] - '0');
    if (negative)
        *value = magnitude >= limit ? INT_MIN : static_cast<int>(-magnitude);
    else
        *value = magnitude >= limit ? INT_MAX : static_cast<int>(magnitude);
    return pos;
}

int parse_int_fields(std::string_view text, std::span<int *const> fields)
{
    int read = 0;
    for (int *field : fields) {
        const std::size_t used = parse_int(text, field);
        if (used == 0)
            break;
        text.remove_prefix(used);
        ++read;
    }
    return read;
}
