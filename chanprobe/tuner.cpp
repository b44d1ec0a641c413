// SPDX-License-Identifier: MIT
#include "tuner.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "log.h"
#include "nit.h"

namespace {

// Always opens adapter 0, whatever adapter was given to open_fe.
constexpr const char *demux_path = "/dev/dvb/adapter0/demux0";
constexpr std::uint16_t nit_pid = 0x0010;
// Passed to the kernel section filter as its time-out.
constexpr std::uint32_t section_timeout_ms = 10000;
constexpr int demux_poll_timeout_ms = 60000;
constexpr useconds_t status_interval_us = 200000;
// Each attempt costs a 200 ms sleep plus, after lock, up to 60 s in poll_dmx, so one cycle can
// take about ten minutes.
constexpr int max_attempts = 10;
constexpr std::uint32_t full_lock = 0x1f; // signal, carrier, Viterbi, sync and lock
constexpr std::uint8_t nit_actual_table_id = 0x40;

// FE_READ_STATUS writes an fe_status_t into the uint32_t status in sintonize, which needs both to
// be the same size.
static_assert(sizeof(fe_status_t) == sizeof(std::uint32_t));

// glibc declares ioctl's request unsigned long, musl int (in which the read
// requests, top bit set, do not fit): each request is handed over in the
// type this C library declares, bit for bit.
template <typename Request>
Request request_parameter(int (*)(int, Request, ...));
using ioctl_request = decltype(request_parameter(&::ioctl));

// Any value other than 6 or 7, including 0 and 9, selects 8 MHz.
fe_bandwidth_t bandwidth_code(int bandwidth_mhz)
{
    switch (bandwidth_mhz) {
    case 7:
        return BANDWIDTH_7_MHZ;
    case 6:
        return BANDWIDTH_6_MHZ;
    default:
        return BANDWIDTH_8_MHZ;
    }
}

// Skips the -1 that a failed open in open_dmx leaves behind.
void close_if_open(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace

int open_fe(int adapter, int frontend)
{
    std::array<char, 512> path{};
    std::snprintf(path.data(), path.size(), "/dev/dvb/adapter%d/frontend%d", adapter, frontend);
    const int fd = open(path.data(), O_RDWR);
    if (fd < 0) {
        dbgLog(0, "**ERROR**, %s, Unable to open frontend %s, errno=%d\n", "open_fe", path.data(),
               errno);
        return -1;
    }
    return fd;
}

int close_fe(int frontend_fd)
{
    return close(frontend_fd);
}

int get_info(int frontend_fd)
{
    dvb_frontend_info info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(frontend_fd, static_cast<ioctl_request>(FE_GET_INFO), &info) < 0)
        return -2;
    return info.type == FE_OFDM ? 0 : -3;
}

int open_dmx()
{
    // A failed open shows up as the failure of DMX_SET_FILTER on fd -1.
    const int fd = open(demux_path, O_RDWR | O_NONBLOCK);

    dmx_sct_filter_params filter;
    std::memset(&filter, 0, sizeof filter);
    filter.pid = nit_pid;
    filter.timeout = section_timeout_ms;
    // The kernel drops sections whose CRC fails; without DMX_ONESHOT the filter keeps running
    // until DMX_STOP.
    filter.flags = DMX_CHECK_CRC;
    if (ioctl(fd, static_cast<ioctl_request>(DMX_SET_FILTER), &filter) < 0) {
        dbgLog(0, "\n**ERROR**, %s, DMX_SET_FILTER, errno=%d\n", "open_dmx", errno);
        close_if_open(fd);
        return -1;
    }
    if (ioctl(fd, static_cast<ioctl_request>(DMX_START)) < 0) {
        dbgLog(0, "\n**ERROR**, %s, DMX_START, errno=%d\n", "open_dmx", errno);
        close_if_open(fd);
        return -1;
    }
    return fd;
}

int poll_dmx(int demux_dmx)
{
    pollfd wait{.fd = demux_dmx, .events = static_cast<short>(POLLIN | POLLPRI), .revents = 0};
    // Any positive count, error events included, counts as ready, and the caller's read then shows
    // what arrived.
    if (poll(&wait, 1, demux_poll_timeout_ms) > 0)
        return 0;
    dbgLog(0, "**ERROR**, %s, demux_dmx=%d, errno=%d\n", "poll_dmx", demux_dmx, errno);
    return -1;
}

int close_dmx(int demux_dmx)
{
    // When stopping fails, the descriptor is still closed, but the result is 1 instead of close's
    // result.
    if (ioctl(demux_dmx, static_cast<ioctl_request>(DMX_STOP)) < 0) {
        dbgLog(0, "\n**ERROR**, %s, demux_dmx=%d, errno=%d\n", "close_dmx", demux_dmx, errno);
        close(demux_dmx);
        return 1;
    }
    return close(demux_dmx);
}

int sintonize(int frontend_fd, int freq, int bandwidth)
{
    std::array<std::uint8_t, capture_buffer_size> section{};

    dvb_frontend_parameters params;
    std::memset(&params, 0, sizeof params);
    params.frequency = static_cast<std::uint32_t>(freq);
    params.inversion = INVERSION_AUTO;
    params.u.ofdm.bandwidth = bandwidth_code(bandwidth);
    params.u.ofdm.code_rate_HP = FEC_AUTO;
    params.u.ofdm.code_rate_LP = FEC_AUTO;
    params.u.ofdm.constellation = QPSK;
    params.u.ofdm.transmission_mode = TRANSMISSION_MODE_AUTO;
    params.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
    params.u.ofdm.hierarchy_information = HIERARCHY_AUTO;

    // Opens the progress line; the bandwidth codes 8, 7, 6 MHz are 0, 1, 2.
    dbgLog(0, "Freq: %d, Band: %d", freq, 8 - static_cast<int>(params.u.ofdm.bandwidth));

    if (ioctl(frontend_fd, static_cast<ioctl_request>(FE_SET_FRONTEND), &params) < 0) {
        dbgLog(0, "\n**ERROR**, %s, FE_SET_FRONTEND, errno=%d\n", "sintonize", errno);
        return -1;
    }

    std::uint32_t status = 0;
    std::uint16_t snr = 0;
    for (int attempt = 0;;) {
        // A failed status read leaves the previous status in place.
        ioctl(frontend_fd, static_cast<ioctl_request>(FE_READ_STATUS), &status);
        // cppcheck-suppress usleepCalled ; a wait below one second, which every Linux C library offers
        usleep(status_interval_us);

        // FE_HAS_LOCK alone starts a capture; a failed SNR read leaves snr at 0.
        if ((status & FE_HAS_LOCK) != 0) {
            ioctl(frontend_fd, static_cast<ioctl_request>(FE_READ_SNR), &snr);
            const int demux_fd = open_dmx();
            // A demux that cannot be set up ends the cycle at once, with no further attempts.
            if (demux_fd == -1)
                return -1;
            if (poll_dmx(demux_fd) == 0) {
                const ssize_t size = read(demux_fd, section.data(), section.size());
                // Table id 0x40 marks the NIT of the actual network; any other table, or an empty
                // or failed read, is reported as no provider.
                if (size > 0 && section[0] == nit_actual_table_id) {
                    // get_netname sees the whole 4096-byte buffer, while parse_lcn also gets the
                    // number of bytes received.
                    get_netname(section);
                    parse_lcn(section, static_cast<unsigned>(size), snr, get_hash(freq));
                } else {
                    dbgLog(0, ", No provider, size=%d\n", static_cast<int>(size));
                }
                close_dmx(demux_fd);
                // A capture ends the cycle with 0, however many entries were found.
                return 0;
            }
            // A poll time-out closes the demux, and the next attempt reopens it if lock still
            // holds.
            close_dmx(demux_fd);
        } else {
            dbgLog(1, "**WARNING**, no FE_HAS_LOCK_SET, stat=%x\n", status);
        }

        ++attempt;
        // This check comes before the full-lock check, so the tenth attempt fails even when the
        // frontend is fully locked.
        if (attempt == max_attempts) {
            dbgLog(0, "\n**ERROR**, %s, size=%d, stat=%x\n", "sintonize", attempt, status);
            return -1;
        }
        // 0x1f includes FE_HAS_LOCK, which would already have started a capture, so this returns 0
        // only after a poll time-out on a fully locked frontend.
        if (status == full_lock)
            return 0;
    }
}
