// SPDX-License-Identifier: MIT
#include "bscan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

std::array<scan_result, max_results> results{};
int nResults = 0;

namespace {

constexpr int command_size = 256;
// In whole seconds: POSIX lets usleep refuse a second or more.
constexpr unsigned poll_interval_s = 1;

using line_buffer = std::array<char, line_size>;
using command_buffer = std::array<char, command_size>;

// Copies at most line_size - 1 bytes into a terminated buffer for sscanf.
line_buffer terminated_copy(std::string_view line)
{
    line_buffer copy{};
    const std::size_t length = std::min(line.size(), copy.size() - 1);
    line.copy(copy.data(), length);
    return copy;
}

// Runs a command line through the shell. Returns -1 when no shell could be
// started, else 0; the command's own exit status is not looked at.
int run_command(const command_buffer &command)
{
    // NOLINTNEXTLINE(cert-env33-c): the driver is reached through the shell; the command is fixed text and integers
    return std::system(command.data()) == -1 ? -1 : 0;
}

// Runs a command line through a pipe and reads the first line of its output.
// Returns 0 when a line was read, -1 when the pipe does not open or is empty.
int read_command_line(const command_buffer &command, line_buffer &line)
{
    // NOLINTNEXTLINE(cert-env33-c): the driver is reached through the shell; the command is fixed text and integers
    FILE *pipe = popen(command.data(), "r");
    if (pipe == nullptr)
        return -1;
    const bool got_line = std::fgets(line.data(), line_size, pipe) != nullptr;
    pclose(pipe);
    return got_line ? 0 : -1;
}

} // namespace

int parse_status_line(std::string_view line, int *count)
{
    const line_buffer text = terminated_copy(line);
    int state = 0;
    int number = 0;
    // NOLINTNEXTLINE(cert-err33-c,cert-err34-c): the driver's format; fields that do not parse keep 0
    std::sscanf(text.data(), "%d %d", &state, &number);

    *count = 0;
    if (state == 0)
        return bscan_running;
    if (state > 0)
        *count = number;
    return bscan_finished;
}

scan_result parse_result_line(std::string_view line)
{
    const line_buffer text = terminated_copy(line);
    scan_result result{};
    // NOLINTNEXTLINE(cert-err33-c,cert-err34-c): the driver's format; fields that do not parse keep 0
    std::sscanf(text.data(), "%d %d %d", &result.frequency, &result.symbol_rate, &result.s2_flag);
    return result;
}

int get_bscan_status(int fe, int *count)
{
    *count = 0;
    command_buffer command{};
    std::snprintf(command.data(), command.size(), "cat /proc/stb/frontend/%d/bscan_status", fe);
    line_buffer line{};
    if (read_command_line(command, line) != 0)
        return bscan_unreadable;
    return parse_status_line(line.data(), count);
}

int get_bscan_result(int fe, int index, scan_result *result)
{
    command_buffer command{};
    std::snprintf(command.data(), command.size(), "echo %d > /proc/stb/frontend/%d/bscan_results", index, fe);
    run_command(command);

    std::snprintf(command.data(), command.size(), "cat /proc/stb/frontend/%d/bscan_results", fe);
    line_buffer line{};
    *result = read_command_line(command, line) == 0 ? parse_result_line(line.data()) : scan_result{};
    return 0;
}

int stop_bscan(int fe)
{
    command_buffer command{};
    std::snprintf(command.data(), command.size(), "echo 1 > /proc/stb/frontend/%d/bscan_stop", fe);
    run_command(command);
    return 0;
}

int run_bscan(int fe, unsigned startFreq, unsigned endFreq, unsigned startSr, unsigned endSr)
{
    command_buffer command{};
    std::snprintf(command.data(), command.size(), "echo %u %u %u %u > /proc/stb/frontend/%d/bscan_start",
                  startFreq, endFreq, startSr, endSr, fe);
    run_command(command);

    // A driver that keeps answering "running" is waited for; one whose
    // status cannot be read at all is given up after a few polls.
    int count = 0;
    int status = bscan_running;
    int unreadable_polls = 0;
    do {
        sleep(poll_interval_s);
        status = get_bscan_status(fe, &count);
        unreadable_polls = status == bscan_unreadable ? unreadable_polls + 1 : 0;
    } while (status == bscan_running || (status == bscan_unreadable && unreadable_polls < max_unreadable_polls));

    // Results beyond the table's room are neither fetched nor counted.
    const int stored = std::min(count, max_results);
    for (int index = 0; index < stored; ++index)
        get_bscan_result(fe, index, &results[static_cast<std::size_t>(index)]);
    nResults = stored;

    stop_bscan(fe);
    return 0;
}
