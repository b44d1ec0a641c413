// SPDX-License-Identifier: MIT
// dbgLog with long and odd texts, in the shapes the program passes them:
// plain text through "%s", a name without a terminating zero through
// "%.*s", and numbers. The first input byte picks the shape and the level,
// the rest is the text. The debug log and the console are temporary files,
// read back after every message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"
#include "log.h"

namespace {

// The message buffer of dbgLog, terminator included.
constexpr std::size_t message_buffer_size = 1024;

FILE *console = nullptr;

FILE *open_scratch_file()
{
    FILE *file = std::tmpfile();
    if (file == nullptr) {
        std::perror("tmpfile");
        std::abort();
    }
    return file;
}

void empty(FILE *file)
{
    std::rewind(file);
    FUZZ_CHECK(ftruncate(fileno(file), 0) == 0);
}

std::string contents(FILE *file)
{
    FUZZ_CHECK(std::fflush(file) == 0);
    std::string text(2 * message_buffer_size, '\0');
    const ssize_t length = pread(fileno(file), text.data(), text.size(), 0);
    FUZZ_CHECK(length >= 0);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Formats like dbgLog, into a buffer as large as the message needs.
template <typename... Args>
std::string format_in_full(const char *format, Args... args)
{
    const int length = std::snprintf(nullptr, 0, format, args...);
    FUZZ_CHECK(length >= 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
}

// One dbgLog call: the log receives the message cut to the buffer, the
// console the same at level 0 and nothing otherwise, and the result is the
// full message's length.
template <typename... Args>
void check_message(int level, const char *format, Args... args)
{
    const std::string full = format_in_full(format, args...);
    empty(fDbg);
    empty(console);
    FUZZ_CHECK(dbgLog(level, format, args...) == static_cast<int>(full.size()));

    const std::string_view expected =
        std::string_view(full).substr(0, std::min(full.size(), message_buffer_size - 1));
    FUZZ_CHECK(contents(fDbg) == expected);
    FUZZ_CHECK(contents(console) == (level == 0 ? expected : std::string_view()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silence_program_output();
    fDbg = open_scratch_file();
    console = open_scratch_file();
    stderr = console;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    constexpr int levels[] = {0, 1, -1, 2};
    const int level = levels[data[0] >> 4 & 3];

    // The text in an allocation of exactly its size, with no terminating zero.
    const std::vector<char> name(data + 1, data + size);
    const int name_length = static_cast<int>(name.size());
    const char *name_bytes = name.empty() ? "" : name.data();
    const std::string text(name.begin(), name.end()); // terminated; ends at a zero byte for %s

    switch (data[0] & 3) {
    case 0:
        check_message(level, "%s", text.c_str());
        break;
    case 1:
        check_message(level, ", Prov: '%.*s'", name_length, name_bytes);
        break;
    case 2:
        check_message(level, "**WARNING**, %s, provider name not available (buffer mismatch): %.*s\n",
                      "get_netname", name_length, name_bytes);
        break;
    default: {
        unsigned values[4] = {};
        std::copy_n(name.begin(), std::min(name.size(), sizeof values),
                    reinterpret_cast<char *>(values));
        check_message(level, "%s, namespace=%08x, NID=%04x, TSID=%04x, SID=%04x, LCN=%d, SNR=%d %s\n",
                      "parse_lcn", values[0], values[1] >> 16, values[1] & 0xFFFF, values[2] >> 16,
                      static_cast<int>(values[2] & 0x3FF), static_cast<int>(values[3]), text.c_str());
        break;
    }
    }
    return 0;
}
