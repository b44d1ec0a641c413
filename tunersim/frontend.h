// SPDX-License-Identifier: MIT
// The frontend as the kernel's DVB core and a demodulator present it: one
// writer at a time, read-only descriptors limited to the read requests,
// range checks on tuning, and a status that starts over at each tune and
// locks once the tuned multiplex's lock delay has passed. A tune to a
// frequency where nothing is on the air never locks.
#pragma once

#include "clock.h"
#include "scenario.h"

#include <linux/dvb/frontend.h>

#include <cstdint>

namespace tunersim {

// What a frontend receives: the multiplex it is tuned to (nullptr when
// there is none at its frequency) and from when on it is locked.
struct Reception {
    const Multiplex *mux = nullptr;
    Time locked_since{};
};

class FrontendModel {
  public:
    FrontendModel(const Frontend &fe, const World *world);

    // open(2) and the release of its descriptor: 0 or -errno.
    int open(int flags);
    void release(int flags);
    // Whether a descriptor opened with `flags` may make request `cmd`.
    static bool permitted(int flags, unsigned int cmd);

    dvb_frontend_info info(std::uint32_t type) const;
    // FE_SET_FRONTEND: 0 or -EINVAL for parameters outside the ranges of
    // FE_GET_INFO (checked when `check_ranges`).
    int tune(const dvb_frontend_parameters &params, std::uint32_t type, bool check_ranges, Time now);
    std::uint32_t status(Time now) const;
    std::uint16_t snr(Time now) const;
    std::uint16_t signal_strength(Time now) const;
    // FE_GET_FRONTEND: the parameters last tuned (also when the tune was
    // refused for its range, as the kernel keeps them), or the automatic
    // ones before any tune.
    dvb_frontend_parameters parameters() const { return parameters_; }
    Reception reception() const { return reception_; }

  private:
    const Frontend *fe_;
    const World *world_;
    bool writer_open_ = false;
    bool tuned_ = false;
    Reception reception_;
    dvb_frontend_parameters parameters_;
    bool in_range(const dvb_frontend_parameters &params, std::uint32_t type) const;
    // The multiplex a tune locks on, if any.
    const Multiplex *multiplex_at(const dvb_frontend_parameters &params, std::uint32_t type) const;
};

} // namespace tunersim
