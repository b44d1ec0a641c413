// SPDX-License-Identifier: MIT
#include "transponder.h"

#include <cstdio>

// Adds the LNB oscillator to the driver's IF in kHz, or for band 3 subtracts the IF from 5.15 GHz:
// band 0 with IF 1200000 gives 10950000, band 3 with IF 1000000 gives 4150000.
std::uint32_t convert_band(int band, int frequency)
{
    const auto if_khz = static_cast<std::uint32_t>(frequency);
    switch (band) {
    case 0:
        return if_khz + 9750000u;
    case 1:
        return if_khz + 10600000u;
    case 2:
        return if_khz + 10750000u;
    case 3:
        return 5150000u - if_khz;
    default:
        return if_khz;
    }
}

int format_transponder_line(std::span<char> line, int polarisation, int band, const scan_result &result)
{
    // Any non-zero flag means DVB-S2 with 8PSK, zero means DVB-S with QPSK; inversion, pilot, FEC
    // and roll-off are fixed text.
    const bool s2 = result.s2_flag != 0;
    return std::snprintf(line.data(), line.size(),
                         "OK %s %u %u %s INVERSION_AUTO PILOT_OFF FEC_3_4 %s ROLLOFF_35\n",
                         polarisation == 1 ? "VERTICAL" : "HORIZONTAL",
                         static_cast<unsigned>(convert_band(band, result.frequency)),
                         static_cast<unsigned>(result.symbol_rate),
                         s2 ? "DVB-S2" : "DVB-S",
                         s2 ? "8PSK" : "QPSK");
}
