// SPDX-License-Identifier: MIT
// What satsweep --help prints.
#pragma once

#include "info_flags.h"

// Passed to answer_info_flag at the start of main, which returns its status when that is not
// negative. The band values match convert_band's cases, where any other band leaves the frequency
// unconverted; main accepts frontends 0 to 3 only.
inline constexpr ProgramInfo satsweep_info{
    "satsweep",
    "<startFreq> <endFreq> <startSr> <endSr> <polarisation> <band> <frontend>",
    "Runs the tuner driver's satellite blind scan and prints one line per transponder found.",
    "  startFreq     start of the intermediate-frequency range, MHz\n"
    "  endFreq       end of the intermediate-frequency range, MHz\n"
    "  startSr       lowest symbol rate, Msymbol/s\n"
    "  endSr         highest symbol rate, Msymbol/s\n"
    "  polarisation  1 vertical, anything else horizontal\n"
    "  band          LNB oscillator: 0 9.75 GHz, 1 10.6 GHz, 2 10.75 GHz, 3 5.15 GHz (C band)\n"
    "  frontend      0 to 3: the driver files under /proc/stb/frontend/N/\n",
};
