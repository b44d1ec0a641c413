// SPDX-License-Identifier: MIT
#include "calllog.h"

#include "scenario.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace tunersim {

std::string monotonic_stamp() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[48];
    // tv_nsec / 1000 gives microseconds, zero-padded to six digits, so 3 s plus 5000 ns reads
    // "3.000005".
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    return text;
}

std::string log_value(std::string_view value) {
    // An empty value is never plain, so it is logged as a pair of quotes and a key is never
    // followed by nothing.
    bool plain = !value.empty();
    for (const char c : value)
        if (c <= ' ' || c > '~' || c == '"' || c == '\\' || c == '=')
            plain = false;
    if (plain)
        return std::string(value);
    // Inside quotes a space stays literal; only backslash, quote, control and non-ASCII bytes are
    // escaped. For example, byte 0xe9 becomes \xe9.
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < ' ' || c > '~') {
                char hex[8];
                // The cast to unsigned char keeps a negative char from printing as more than two
                // hex digits.
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

LogLine::LogLine(std::string_view path, std::string_view op) : LogLine(monotonic_stamp(), path, op) {}

LogLine::LogLine(std::string_view stamp, std::string_view path, std::string_view op) : text_(stamp) {
    text_ += ' ';
    text_ += path;
    text_ += ' ';
    text_ += op;
}

LogLine &LogLine::field(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
    text_ += log_value(value);
    return *this;
}

LogLine &LogLine::field(std::string_view key, long long value) { return field(key, std::to_string(value)); }

LogLine &LogLine::hex_field(std::string_view key, std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return field(key, text);
}

std::string LogLine::finish(long long result) const {
    std::string line = text_ + " -> ";
    // A negative result is a negated errno, so -5 is written as '-' followed by errno_name(5).
    if (result < 0)
        return line += '-' + errno_name(static_cast<int>(-result));
    return line += std::to_string(result);
}

void CallLog::write(const std::string &line) const {
    // A CallLog built with the default constructor holds fd -1 and drops every line.
    if (fd_ < 0)
        return;
    const std::string text = line + "\n";
    std::size_t done = 0;
    // ::write may take only part of the text, so the loop resumes at the first unwritten byte. On
    // an error or a zero return, the rest of the line is dropped silently.
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace tunersim
