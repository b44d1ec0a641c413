// SPDX-License-Identifier: MIT
#include "bscan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "cancel.h"
#include "numbers.h"

std::array<scan_result, max_results> results{};
int nResults = 0;

namespace {

constexpr int command_size = 256;
constexpr long poll_interval_ms = 1000;

using line_buffer = std::array<char, line_size>;
using command_buffer = std::array<char, command_size>;

// The whole environment of the driver commands: the standard system
// directories as the search path, so that neither a `cat` planted earlier in
// the caller's PATH nor one in the current directory (an empty element) runs.
char driver_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
std::array<char *, 2> driver_environment = {driver_path, nullptr};

// The part of a line that is looked at: as much as a line read from the
// driver can hold.
std::string_view looked_at(std::string_view line)
{
    return line.substr(0, line_size - 1);
}

// Runs a command line through the shell. Returns 0 when the shell ran it and
// exited with status 0, else -1. Every command goes through popen, as
// system() would ignore SIGINT while the command runs and lose a cancel.
int run_command(const command_buffer &command)
{
    // NOLINTNEXTLINE(cert-env33-c): the driver is reached through the shell; the command is fixed text and integers
    FILE *pipe = popen(command.data(), "r");
    if (pipe == nullptr)
        return -1;
    return pclose(pipe) == 0 ? 0 : -1;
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

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1000000L;
}

} // namespace

int parse_status_line(std::string_view line, int *count)
{
    int state = 0;
    int number = 0;
    parse_int_fields(looked_at(line), std::array{&state, &number});

    *count = 0;
    if (state == 0)
        return bscan_running;
    if (state > 0)
        *count = number;
    return bscan_finished;
}

scan_result parse_result_line(std::string_view line)
{
    scan_result result{};
    parse_int_fields(looked_at(line), std::array{&result.frequency, &result.symbol_rate, &result.s2_flag});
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

long polling_bound_s(const char *test_limit)
{
    if (test_limit == nullptr)
        return max_polling_s;
    const std::string_view text(test_limit);
    int limit = 0;
    return parse_int(text, &limit) == text.size() && limit >= 1 && limit <= max_polling_s ? limit : max_polling_s;
}

int run_bscan(int fe, unsigned startFreq, unsigned endFreq, unsigned startSr, unsigned endSr)
{
    const long long polling_bound_ms = polling_bound_s(std::getenv("SATSWEEP_TEST_POLL_LIMIT")) * 1000LL;
    environ = driver_environment.data();

    command_buffer command{};
    std::snprintf(command.data(), command.size(), "echo %u %u %u %u > /proc/stb/frontend/%d/bscan_start",
                  startFreq, endFreq, startSr, endSr, fe);
    // scan_finished for as long as nothing has gone wrong.
    int outcome = run_command(command) == 0 ? scan_finished : scan_not_started;

    // Polled until the driver reports the end, unless the status cannot be
    // read several times in a row, the bound runs out or a signal arrives.
    int count = 0;
    int unreadable_polls = 0;
    const long long polling_start = now_ms();
    while (outcome == scan_finished && cancel_signal() == 0) {
        if (!wait_unless_cancelled(poll_interval_ms))
            break;
        const int status = get_bscan_status(fe, &count);
        if (status == bscan_finished)
            break;
        unreadable_polls = status == bscan_unreadable ? unreadable_polls + 1 : 0;
        if (unreadable_polls == max_unreadable_polls)
            outcome = scan_unreadable;
        else if (now_ms() - polling_start >= polling_bound_ms)
            outcome = scan_timed_out;
    }

    // Results beyond the table's room are neither fetched nor counted.
    const int stored = outcome == scan_finished ? std::min(count, max_results) : 0;
    int fetched = 0;
    while (fetched < stored && cancel_signal() == 0) {
        get_bscan_result(fe, fetched, &results[static_cast<std::size_t>(fetched)]);
        ++fetched;
    }
    nResults = stored < 0 ? stored : fetched;

    stop_bscan(fe);

    if (cancel_signal() != 0)
        return scan_cancelled;
    if (outcome == scan_not_started)
        std::fprintf(stderr, "satsweep: the blind scan could not be started on frontend %d\n", fe);
    else if (outcome == scan_unreadable)
        std::fprintf(stderr, "satsweep: the blind-scan status of frontend %d could not be read %d times in a row\n",
                     fe, max_unreadable_polls);
    else if (outcome == scan_timed_out)
        std::fprintf(stderr, "satsweep: the blind scan on frontend %d did not finish within %ld s\n", fe,
                     static_cast<long>(polling_bound_ms / 1000));
    return outcome;
}
