// SPDX-License-Identifier: MIT
// satsweep: runs the tuner driver's satellite blind scan over an IF and
// symbol-rate range and prints one line per transponder found.
#include <array>
#include <cstdio>

#include "bscan.h"
#include "cancel.h"
#include "frontend_lock.h"
#include "help.h"
#include "numbers.h"
#include "std_streams.h"
#include "transponder.h"

namespace {

constexpr int argument_count = 8;
constexpr long start_delay_ms = 3000;

} // namespace

int main(int argc, char *argv[])
{
    open_std_fds();
    if (const int status = answer_info_flag(argc, argv, satsweep_info); status >= 0)
        return status;
    if (argc < argument_count)
        return 0;

    int startFreq = 0;
    int endFreq = 0;
    int startSr = 0;
    int endSr = 0;
    int polarisation = 0;
    int band = 0;
    int frontend = -1;
    parse_int(argv[1], &startFreq);
    parse_int(argv[2], &endFreq);
    parse_int(argv[3], &startSr);
    parse_int(argv[4], &endSr);
    parse_int(argv[5], &polarisation);
    parse_int(argv[6], &band);
    parse_int(argv[7], &frontend);

    if (frontend < 0 || frontend > 3)
        return 0;
    if (startFreq == 0 || endFreq == 0 || startSr == 0 || endSr == 0)
        return 0;

    // A cancel signal from here on still lets the driver's scan be stopped.
    catch_cancel_signals();
    const int claim = claim_frontend(frontend, start_delay_ms);
    int outcome = scan_not_started;
    if (claim == frontend_claimed)
        // MHz to kHz and Msymbol/s to symbol/s, as 32-bit products.
        outcome = run_bscan(frontend, static_cast<unsigned>(startFreq) * 1000u, static_cast<unsigned>(endFreq) * 1000u,
                            static_cast<unsigned>(startSr) * 1000000u, static_cast<unsigned>(endSr) * 1000000u);
    end_if_cancelled();
    if (claim == frontend_busy)
        return 1;

    std::array<char, transponder_line_size> line{};
    for (int index = 0; index < nResults; ++index) {
        format_transponder_line(line, polarisation, band, results[static_cast<std::size_t>(index)]);
        std::fputs(line.data(), stdout);
    }
    if (!stdout_written()) {
        std::fputs("satsweep: the transponder lines could not be written to standard output\n", stderr);
        return 1;
    }
    return outcome == scan_finished ? 0 : 1;
}
