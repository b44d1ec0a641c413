// SPDX-License-Identifier: MIT
// The time the device models run on: CLOCK_MONOTONIC, the clock of the call log.
#pragma once

#include <chrono>

namespace tunersim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

} // namespace tunersim
