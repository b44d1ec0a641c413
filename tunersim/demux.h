// SPDX-License-Identifier: MIT
// One demux descriptor as the kernel's dmxdev serves it: its own section
// filter (PID, 16 bytes of filter, mask and mode, time-out, CRC check,
// one-shot) and its own ring buffer. Sections reach the buffer as the tuned
// multiplex repeats them; a read returns at most one section and may take it
// in parts; a full buffer overflows; a filter that sees nothing before its
// time-out fails the next read with ETIMEDOUT.
#pragma once

#include "clock.h"
#include "frontend.h"

#include <linux/dvb/dmx.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tunersim {

class DemuxFilter {
  public:
    // `epoch`: when every PID's repetition cycle starts.
    explicit DemuxFilter(Time epoch) : epoch_(epoch) {}

    // Every call first brings the descriptor up to `now` with advance().
    void advance(Time now, const Reception &reception);

    int set_filter(const dmx_sct_filter_params &params, Time now); // 0 or -errno
    int start(Time now);
    int stop();
    int set_buffer_size(unsigned long size);
    // A read without waiting: a byte count, 0 before the first start, or -errno.
    long read(std::uint8_t *out, std::size_t size);
    // What poll reports now (POLLIN|POLLRDNORM|POLLPRI, plus POLLERR on an error).
    unsigned poll_events() const;
    // When advance() may change what poll or read report, if ever.
    std::optional<Time> next_event(const Reception &reception) const;

  private:
    // The kernel's filter states, in its order.
    enum class State { allocated, set, go, done, timed_out };

    const Carriage *carriage(const Reception &reception) const;
    bool matches(const std::vector<std::uint8_t> &section) const;
    void receive(const std::vector<std::uint8_t> &section);
    void time_out();
    long buffer_read(std::uint8_t *out, std::size_t size);
    void flush();
    // The first slot of `carriage` after `after` whose section this filter takes.
    std::optional<Time> next_match(const Carriage &carriage, Time after, Time not_before) const;

    Time epoch_;
    State state_ = State::allocated;
    dmx_sct_filter_params params_{};
    std::optional<Time> deadline_; // the armed time-out
    Time started_{};
    Time delivered_until_{};
    bool buffer_allocated_ = false; // the kernel allocates it at the first start
    std::size_t buffer_size_ = 8192;
    std::deque<std::uint8_t> buffer_;
    int error_ = 0;
    // Section read in parts: <= 0 counts the header bytes taken (negated),
    // > 0 the bytes left of the section.
    int todo_ = 0;
    std::uint8_t header_[3] = {};
};

// CRC-32/MPEG-2 over `bytes`; 0 over a whole section whose CRC is right.
std::uint32_t crc32_mpeg(const std::uint8_t *bytes, std::size_t count);

} // namespace tunersim
