// SPDX-License-Identifier: MIT
#include "bscan.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tunersim {

// Each start discards the previous results before parsing, so text that fails to parse leaves an
// empty scan that is already finished.
void BscanModel::start(const std::string &text, Time now) {
    found_.clear();
    unsigned long start = 0;
    unsigned long end = 0;
    unsigned long min_sr = 0;
    unsigned long max_sr = 0;
    // NOLINTNEXTLINE(cert-err34-c): text that is not four numbers is a scan of nothing
    if (std::sscanf(text.c_str(), "%lu %lu %lu %lu", &start, &end, &min_sr, &max_sr) != 4) {
        done_at_ = now;
        return;
    }
    // Frequencies are in kHz, so dividing the difference by 1000 gives MHz. For example, 950000 to
    // 2150000 is 1200 MHz and lasts 1200 × scan_ms_per_mhz ms. An end not above start gives 0, and
    // the scan finishes at once.
    const unsigned long range_mhz = end > start ? (end - start) / 1000 : 0;
    done_at_ = now + std::chrono::milliseconds(range_mhz * bscan_->scan_ms_per_mhz);
    // Keeps, in the scenario's order, each transponder inside both inclusive ranges, frequency and
    // symbol rate.
    std::copy_if(bscan_->transponders.begin(), bscan_->transponders.end(), std::back_inserter(found_),
                 [&](const Transponder &t) {
                     return t.frequency_khz >= start && t.frequency_khz <= end && t.symbol_rate >= min_sr &&
                            t.symbol_rate <= max_sr;
                 });
}

// Stopping a finished scan keeps its results; only a running scan is cut short and emptied.
void BscanModel::stop(Time now) {
    if (finished(now))
        return;
    found_.clear();
    done_at_ = now;
}

std::string BscanModel::status(Time now) const {
    if (!finished(now))
        return "0 0\n";
    return "1 " + std::to_string(found_.size()) + "\n";
}

std::string BscanModel::result(long long index, Time now) const {
    // Results stay hidden until the scan's time is up, so an early read returns empty just like an
    // index outside the list. For example, with 4 found, index 4 or -1 gives empty.
    if (!finished(now) || index < 0 || static_cast<std::size_t>(index) >= found_.size())
        return {};
    const Transponder &t = found_[static_cast<std::size_t>(index)];
    return std::to_string(t.frequency_khz) + " " + std::to_string(t.symbol_rate) + " " + std::to_string(t.system) +
           "\n";
}

} // namespace tunersim
