// SPDX-License-Identifier: MIT
#include "frontend.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tunersim {

namespace {

// The status of a locked frontend. status() reports either all of these bits or 0, so a caller
// never sees a partial lock.
constexpr std::uint32_t full_lock = FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;

// Absolute difference with no unsigned wraparound: distance(100, 103) and distance(103, 100) are
// both 3, where 100 - 103 would wrap.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// The bandwidth code of an OFDM tune in MHz, 0 for automatic.
int bandwidth_mhz(fe_bandwidth_t code) {
    // Codes with no fixed width, BANDWIDTH_AUTO among them, give 0, which multiplex_at treats as
    // matching a multiplex of any bandwidth.
    switch (code) {
    case BANDWIDTH_8_MHZ: return 8;
    case BANDWIDTH_7_MHZ: return 7;
    case BANDWIDTH_6_MHZ: return 6;
    case BANDWIDTH_5_MHZ: return 5;
    case BANDWIDTH_10_MHZ: return 10;
    default: return 0;
    }
}

// What FE_GET_FRONTEND reads before any tune: frequency 0, all else automatic.
dvb_frontend_parameters untuned_parameters() {
    // Value-initialised, so frequency and every field left unset are 0. Only the OFDM member of
    // the union gets the automatic codes.
    dvb_frontend_parameters p{};
    p.inversion = INVERSION_AUTO;
    p.u.ofdm.bandwidth = BANDWIDTH_AUTO;
    p.u.ofdm.code_rate_HP = FEC_AUTO;
    p.u.ofdm.code_rate_LP = FEC_AUTO;
    p.u.ofdm.constellation = QAM_AUTO;
    p.u.ofdm.transmission_mode = TRANSMISSION_MODE_AUTO;
    p.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
    p.u.ofdm.hierarchy_information = HIERARCHY_AUTO;
    return p;
}

} // namespace

FrontendModel::FrontendModel(const Frontend &fe, const World *world)
    : fe_(&fe), world_(world), parameters_(untuned_parameters()) {}

// A read-only open returns before the writer flag is touched. Any number of O_RDONLY opens succeed
// while a writer holds the frontend, and a second O_WRONLY or O_RDWR open gets -EBUSY until that
// writer is released.
int FrontendModel::open(int flags) {
    // The DVB core lets any number of readers in, but one writer.
    if ((flags & O_ACCMODE) == O_RDONLY)
        return 0;
    if (writer_open_)
        return -EBUSY;
    writer_open_ = true;
    return 0;
}

void FrontendModel::release(int flags) {
    // Mirrors open: only a descriptor that could have taken the writer slot frees it.
    if ((flags & O_ACCMODE) != O_RDONLY)
        writer_open_ = false;
}

// For example, FE_READ_STATUS (_IOR) is allowed on a read-only descriptor, while FE_SET_FRONTEND
// (_IOW) is refused there.
bool FrontendModel::permitted(int flags, unsigned int cmd) {
    // Read-only descriptors may only monitor: _IOR requests, but not the
    // event queue, which belongs to the tuning application.
    return (flags & O_ACCMODE) != O_RDONLY || (_IOC_DIR(cmd) == _IOC_READ && cmd != FE_GET_EVENT);
}

dvb_frontend_info FrontendModel::info(std::uint32_t type) const {
    dvb_frontend_info info{};
    const FrontendInfo &i = fe_->info;
    // With no scenario name, adapter 0 frontend 1 is named "tunersim frontend 0.1".
    if (i.name.empty())
        std::snprintf(info.name, sizeof info.name, "tunersim frontend %d.%d", fe_->adapter, fe_->number);
    else
        std::memcpy(info.name, i.name.data(), i.name.size());
    info.type = static_cast<fe_type>(type);
    info.frequency_min = i.frequency_min;
    info.frequency_max = i.frequency_max;
    info.frequency_stepsize = i.frequency_stepsize;
    info.frequency_tolerance = i.frequency_tolerance;
    info.symbol_rate_min = i.symbol_rate_min;
    info.symbol_rate_max = i.symbol_rate_max;
    info.symbol_rate_tolerance = i.symbol_rate_tolerance;
    info.caps = static_cast<fe_caps>(i.caps | FE_CAN_INVERSION_AUTO);
    return info;
}

bool FrontendModel::in_range(const dvb_frontend_parameters &params, std::uint32_t type) const {
    const FrontendInfo &i = fe_->info;
    // A limit of 0 means no bound on that side. With min 470000000 and max 0, any frequency from
    // 470000000 up passes.
    if ((i.frequency_min != 0 && params.frequency < i.frequency_min) ||
        (i.frequency_max != 0 && params.frequency > i.frequency_max))
        return false;
    // Only QPSK and QAM tunes carry a symbol rate in their union member; other types are checked
    // on frequency alone.
    if (type != FE_QPSK && type != FE_QAM)
        return true;
    const std::uint32_t symbol_rate = type == FE_QPSK ? params.u.qpsk.symbol_rate : params.u.qam.symbol_rate;
    return (i.symbol_rate_min == 0 || symbol_rate >= i.symbol_rate_min) &&
           (i.symbol_rate_max == 0 || symbol_rate <= i.symbol_rate_max);
}

const Multiplex *FrontendModel::multiplex_at(const dvb_frontend_parameters &params, std::uint32_t type) const {
    if (world_ == nullptr)
        return nullptr;
    const int bandwidth = type == FE_OFDM ? bandwidth_mhz(params.u.ofdm.bandwidth) : 0;
    const auto found = std::find_if(world_->multiplexes.begin(), world_->multiplexes.end(), [&](const Multiplex &mux) {
        // The first multiplex in scenario order wins. With tolerance 500, a multiplex at 474000000
        // matches a tune to 474000300 but not one to 474000600.
        return distance(mux.frequency, params.frequency) <= fe_->lock_tolerance &&
               (bandwidth == 0 || mux.bandwidth_mhz == 0 || bandwidth == mux.bandwidth_mhz);
    });
    return found == world_->multiplexes.end() ? nullptr : &*found;
}

int FrontendModel::tune(const dvb_frontend_parameters &params, std::uint32_t type, bool check_ranges, Time now) {
    // Stored before the range check, so a refused tune still shows in parameters() while tuned_
    // and reception_ stay as before.
    parameters_ = params;
    if (check_ranges && !in_range(params, type))
        return -EINVAL;
    tuned_ = true;
    // Cleared first, so a tune to an empty frequency drops the old multiplex. A 200 ms
    // lock_delay_ms keeps status() at 0 for 200 ms after the tune.
    reception_ = Reception{};
    if (const Multiplex *const mux = multiplex_at(params, type))
        reception_ = Reception{mux, now + std::chrono::milliseconds(mux->lock_delay_ms)};
    return 0;
}

std::uint32_t FrontendModel::status(Time now) const {
    if (!tuned_ || reception_.mux == nullptr || now < reception_.locked_since)
        return 0;
    return full_lock;
}

// Both follow status(), so reception_.mux is dereferenced only once status has shown it is set and
// locked.
std::uint16_t FrontendModel::snr(Time now) const { return status(now) == 0 ? 0 : reception_.mux->snr; }

std::uint16_t FrontendModel::signal_strength(Time now) const { return status(now) == 0 ? 0 : 0xffff; }

} // namespace tunersim
