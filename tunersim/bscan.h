// SPDX-License-Identifier: MIT
// The tuner driver's blind scan over a list of transponders: a scan started
// with "START END MIN_SR MAX_SR" (kHz, symbols/s) runs for a time that grows
// with its frequency range, then reports the transponders inside both ranges.
#pragma once

#include "clock.h"
#include "scenario.h"

#include <string>
#include <vector>

namespace tunersim {

class BscanModel {
  public:
    explicit BscanModel(const Bscan &bscan) : bscan_(&bscan) {}

    // Text written to bscan_start; text that is not four numbers finds nothing.
    void start(const std::string &text, Time now);
    // Text written to bscan_stop: a running scan ends without results.
    void stop(Time now);
    // bscan_status: "1 N" once finished with N results, "0 0" while scanning.
    std::string status(Time now) const;
    // bscan_results for result `index`: "FREQUENCY SYMBOL_RATE SYSTEM", or
    // empty outside the list.
    std::string result(long long index, Time now) const;

  private:
    bool finished(Time now) const { return now >= done_at_; }

    const Bscan *bscan_;
    Time done_at_{};
    std::vector<Transponder> found_;
};

} // namespace tunersim
