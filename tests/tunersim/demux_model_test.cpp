// SPDX-License-Identifier: MIT
// The demux model on its own, with time given by the test: the cases that
// need exact timing or sizes, which real system calls cannot pin down.
#include "demux.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

using tunersim::Clock;
using tunersim::DemuxFilter;
using tunersim::Time;
using namespace std::chrono_literals;

// A section of `size` bytes: table_id, section_length, then `fill`; with the
// syntax bit and a right CRC when `crc`.
std::vector<std::uint8_t> section(std::uint8_t table, std::size_t size, std::uint8_t fill, bool crc = false) {
    std::vector<std::uint8_t> s(size, fill);
    s[0] = table;
    // section_length is size - 3 over 12 bits. For 3000 bytes it is 2997 = 0x0BB5, so s[1] = 0x0B
    // (ORed with 0x80 when crc) and s[2] = 0xB5.
    s[1] = static_cast<std::uint8_t>(((size - 3) >> 8U) | (crc ? 0x80U : 0U));
    s[2] = static_cast<std::uint8_t>(size - 3);
    if (crc) {
        // The CRC covers everything except the last four bytes and is stored most significant byte
        // first.
        const std::uint32_t value = tunersim::crc32_mpeg(s.data(), size - 4);
        for (int i = 0; i < 4; ++i)
            s[size - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    return s;
}

// Matches only the table id in byte 0, under a full mask. Timeout and flags go straight into the
// parameters.
dmx_sct_filter_params filter_for(std::uint16_t pid, std::uint8_t table, std::uint32_t timeout = 0,
                                 std::uint32_t flags = 0) {
    dmx_sct_filter_params p{};
    p.pid = pid;
    p.filter.filter[0] = table;
    p.filter.mask[0] = 0xff;
    p.timeout = timeout;
    p.flags = flags;
    return p;
}

// Every filter in a test shares epoch, and reception ties the multiplex to it. Time moves only
// when a test passes a later time to advance.
struct DemuxModel : testing::Test {
    Time epoch = Clock::now();
    tunersim::Multiplex mux;
    tunersim::Reception reception{&mux, epoch};
    DemuxFilter filter{epoch};
    // 8192 bytes, so any single read of up to that size fits.
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(8192);

    // A carriage repeats its sections every interval_ms, spread evenly over it: two sections in 20
    // ms arrive 10 ms apart.
    void carry(std::uint16_t pid, std::uint32_t interval_ms, std::vector<std::vector<std::uint8_t>> sections) {
        mux.carriages.push_back({pid, interval_ms, std::move(sections)});
    }
    // Queues every section due up to t, then reads one.
    long read_at(Time t, std::size_t size = 4096) {
        filter.advance(t, reception);
        return filter.read(out.data(), size);
    }
};

TEST_F(DemuxModel, OverflowLosesTheQueueAndReportsOnce) {
    // Three 3000-byte sections do not fit the 8192-byte queue.
    carry(0x10, 30, {section(0x40, 3000, 1), section(0x40, 3000, 2), section(0x40, 3000, 3)});
    ASSERT_EQ(filter.set_filter(filter_for(0x10, 0x40), epoch), 0);
    ASSERT_EQ(filter.start(epoch), 0);
    // Three sections over 30 ms arrive at 10, 20 and 30 ms, so by 35 ms 9000 bytes were due.
    filter.advance(epoch + 35ms, reception);
    EXPECT_NE(filter.poll_events() & POLLERR, 0u);
    EXPECT_EQ(filter.read(out.data(), 4096), -EOVERFLOW);
    EXPECT_EQ(filter.read(out.data(), 4096), -EAGAIN); // emptied
    EXPECT_EQ(read_at(epoch + 45ms), 3000);              // sections come again
}

TEST_F(DemuxModel, BufferSizeChangesOnlyWhileStopped) {
    carry(0x10, 10, {section(0x40, 60, 1)});
    // A zero size is rejected; any later size change must happen before the filter starts.
    EXPECT_EQ(filter.set_buffer_size(0), -EINVAL);
    EXPECT_EQ(filter.set_buffer_size(100), 0);
    // DMX_IMMEDIATE_START starts the filter inside set_filter, so the resize that follows fails
    // with EBUSY.
    ASSERT_EQ(filter.set_filter(filter_for(0x10, 0x40, 0, DMX_IMMEDIATE_START), epoch), 0);
    EXPECT_EQ(filter.set_buffer_size(200), -EBUSY);
    EXPECT_EQ(read_at(epoch + 25ms), -EOVERFLOW); // two sections of 60 do not fit 99 bytes
}

TEST_F(DemuxModel, TimeOutOnlyWithoutASection) {
    carry(0x10, 100, {section(0x40, 20, 1)});
    ASSERT_EQ(filter.set_filter(filter_for(0x10, 0x41, 50), epoch), 0); // nothing matches
    ASSERT_EQ(filter.start(epoch), 0);
    // With no matching section, the next event is the time-out, 50 ms after start.
    EXPECT_EQ(filter.next_event(reception), epoch + 50ms);
    EXPECT_EQ(read_at(epoch + 49ms), -EAGAIN);
    filter.advance(epoch + 50ms, reception);
    // A time-out raises every readable bit plus POLLERR, so a poller wakes up and reads the error.
    EXPECT_EQ(filter.poll_events(), static_cast<unsigned>(POLLIN | POLLRDNORM | POLLPRI | POLLERR));
    EXPECT_EQ(filter.read(out.data(), 4096), -ETIMEDOUT);
    // The time-out is reported only once: later reads and polls show nothing, not a second
    // ETIMEDOUT.
    EXPECT_EQ(read_at(epoch + 500ms), -EAGAIN);
    EXPECT_EQ(filter.poll_events(), 0u);

    DemuxFilter seen(epoch);
    // Started at 1 ms with 150 ms allowed. The section at 100 ms arrives first, so no time-out
    // error is queued ahead of the data.
    ASSERT_EQ(seen.set_filter(filter_for(0x10, 0x40, 150, DMX_IMMEDIATE_START), epoch + 1ms), 0);
    seen.advance(epoch + 300ms, reception); // a section at 100 ms, before the time-out ran out
    EXPECT_EQ(seen.read(out.data(), 4096), 20);
    EXPECT_EQ(seen.read(out.data(), 4096), 20);
}

TEST_F(DemuxModel, CrcCheckDropsDamagedSections) {
    std::vector<std::uint8_t> damaged = section(0x40, 40, 7, true);
    // Flipped after the CRC was written, so the stored CRC no longer matches.
    damaged[10] ^= 1;
    carry(0x10, 20, {damaged, section(0x40, 30, 8, true)});
    // Sections at 10 (good), 20 (damaged) and 30 ms (good).
    ASSERT_EQ(filter.set_filter(filter_for(0x10, 0x40, 0, DMX_CHECK_CRC | DMX_IMMEDIATE_START), epoch), 0);
    // Only the good 30-byte sections pass the check; the damaged 40-byte one is dropped without
    // any error.
    EXPECT_EQ(read_at(epoch + 39ms), 30);
    EXPECT_EQ(filter.read(out.data(), 4096), 30);
    EXPECT_EQ(filter.read(out.data(), 4096), -EAGAIN);

    DemuxFilter unchecked(epoch);
    ASSERT_EQ(unchecked.set_filter(filter_for(0x10, 0x40, 0, DMX_IMMEDIATE_START), epoch), 0);
    unchecked.advance(epoch + 39ms, reception);
    // Without DMX_CHECK_CRC the damaged section is delivered in its turn.
    EXPECT_EQ(unchecked.read(out.data(), 4096), 30);
    EXPECT_EQ(unchecked.read(out.data(), 4096), 40);
}

TEST_F(DemuxModel, FilterMaskAndModeOverTheBytesAfterTheLength) {
    std::vector<std::uint8_t> a = section(0x42, 12, 0);
    std::vector<std::uint8_t> b = section(0x42, 12, 0);
    a[3] = 0x01; // filter byte 1 is section byte 3
    b[3] = 0x02;
    carry(0x11, 10, {a, b});
    // Mode 0x00 takes a byte equal to the filter value under the mask, and mode 0xff takes one
    // that differs. Each filter therefore accepts exactly one of a and b.
    const std::vector<std::pair<const char *, std::pair<std::uint8_t, std::uint8_t>>> cases = {
        // {name, {mode of byte 1, value of byte 1}}: which of a, b is taken
        {"equal to 1", {0x00, 0x01}},
        {"not equal to 1", {0xff, 0x01}},
    };
    for (const auto &[name, mode_value] : cases) {
        DemuxFilter f(epoch);
        dmx_sct_filter_params p = filter_for(0x11, 0x42, 0, DMX_IMMEDIATE_START);
        p.filter.filter[1] = mode_value.second;
        p.filter.mask[1] = 0xff;
        p.filter.mode[1] = mode_value.first;
        ASSERT_EQ(f.set_filter(p, epoch), 0);
        f.advance(epoch + 12ms, reception); // b at 5 ms, a at 10 ms
        ASSERT_EQ(f.read(out.data(), 4096), 12) << name;
        EXPECT_EQ(out[3], mode_value.first == 0 ? 0x01 : 0x02) << name;
        EXPECT_EQ(f.read(out.data(), 4096), -EAGAIN) << name;
    }
}

TEST_F(DemuxModel, NothingBeforeLockOrFromAnotherPid) {
    carry(0x10, 10, {section(0x40, 20, 1)});
    // Sections due before this moment are not queued.
    reception.locked_since = epoch + 100ms;
    ASSERT_EQ(filter.set_filter(filter_for(0x10, 0x40, 0, DMX_IMMEDIATE_START), epoch), 0);
    EXPECT_EQ(read_at(epoch + 99ms), -EAGAIN);
    // While unlocked, the next event is the moment of lock.
    EXPECT_EQ(filter.next_event(reception), epoch + 100ms);
    // A section falls due exactly at the lock time and is read at once; the earlier ones left no
    // trace.
    EXPECT_EQ(read_at(epoch + 100ms), 20);

    DemuxFilter other(epoch);
    ASSERT_EQ(other.set_filter(filter_for(0x11, 0x40, 0, DMX_IMMEDIATE_START), epoch), 0);
    other.advance(epoch + 1s, reception);
    EXPECT_EQ(other.read(out.data(), 4096), -EAGAIN);
    // Nothing is carried on pid 0x11 and no time-out was set, so no next event exists.
    EXPECT_FALSE(other.next_event(reception));
}

} // namespace
