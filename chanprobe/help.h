// SPDX-License-Identifier: MIT
// What chanprobe --help prints.
#pragma once

#include "info_flags.h"

// Read only by answer_info_flag: --version prints name and version, while --help prints the usage
// line, summary and this table, then adds its own --help and --version lines, so the table lists
// neither.
inline constexpr ProgramInfo chanprobe_info{
    "chanprobe",
    "<freq> <bandwidth> <adapter> <frontend> [--debug]",
    "Tunes a DVB-T frontend, captures one NIT section and prints one line per LCN entry.",
    "  freq          tuning frequency in Hz (474 MHz is 474000000)\n"
    "  bandwidth     6, 7 or 8 (MHz); any other value tunes 8 MHz\n"
    "  adapter       A of /dev/dvb/adapterA/frontendF\n"
    "  frontend      F of /dev/dvb/adapterA/frontendF\n"
    "  --debug       append every diagnostic to /tmp/chanprobe.log (fifth argument)\n",
};
