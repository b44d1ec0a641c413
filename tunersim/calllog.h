// SPDX-License-Identifier: MIT
// The call log: one line per call the emulated devices receive, written and
// flushed at once, in the grammar
//   <seconds.microseconds> <path> <op> [key=value ...] -> <result>
// Values holding a space, quote, backslash, '=' or a non-printable byte are
// written in double quotes with C escapes (\\ \" \n \r \t \xHH).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tunersim {

// Seconds of CLOCK_MONOTONIC as "<seconds>.<microseconds>".
std::string monotonic_stamp();

// A value as written into a log line: bare, or quoted and escaped.
std::string log_value(std::string_view value);

class LogLine {
  public:
    // Takes the time stamp now.
    LogLine(std::string_view path, std::string_view op);
    // With a time stamp taken earlier by monotonic_stamp().
    LogLine(std::string_view stamp, std::string_view path, std::string_view op);
    LogLine &field(std::string_view key, std::string_view value);
    LogLine &field(std::string_view key, long long value);
    LogLine &hex_field(std::string_view key, std::uint64_t value);
    // "-> 0", "-> 42" or "-> -EIO" for negative results.
    std::string finish(long long result) const;

  private:
    std::string text_;
};

class CallLog {
  public:
    CallLog() = default;
    explicit CallLog(int fd) : fd_(fd) {}
    // Writes one line (newline added) in a single write call.
    void write(const std::string &line) const;

  private:
    int fd_ = -1;
};

} // namespace tunersim
