// SPDX-License-Identifier: MIT
#include "demux.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace tunersim {

namespace {

// The events a demux descriptor reports once a section or an error waits to be read; poll_events()
// adds POLLERR on top of them for an error.
constexpr unsigned readable = POLLIN | POLLRDNORM | POLLPRI;

// Nanoseconds between two sections of a PID, which sends its sections in
// turn, evenly spread over its interval.
std::chrono::nanoseconds slot_length(const Carriage &carriage) {
    // A PID repeats its sections in a fixed cycle, so each section gets an equal share of the
    // interval. For example, a 100 ms interval with 4 sections gives 25 ms slots.
    return std::chrono::milliseconds(carriage.interval_ms) / static_cast<long long>(carriage.sections.size());
}

} // namespace

// The CRC runs MSB first from an all-ones start with no final inversion. Run over a whole section,
// including its own four CRC bytes, the result is 0 exactly when that CRC is right, which is the
// test matches() uses.
std::uint32_t crc32_mpeg(const std::uint8_t *bytes, std::size_t count) {
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte enters the top 8 bits of the register, and the eight shifts then carry it out
        // through the polynomial.
        crc ^= static_cast<std::uint32_t>(bytes[i]) << 24U;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000U) != 0 ? (crc << 1U) ^ 0x04c11db7U : crc << 1U;
    }
    return crc;
}

// Looks up the multiplex that is tuned now, not the one tuned when the filter was set. The result
// is null when nothing is tuned or the PID is not carried; if a PID is listed twice, the first
// entry wins.
const Carriage *DemuxFilter::carriage(const Reception &reception) const {
    if (reception.mux == nullptr)
        return nullptr;
    const std::vector<Carriage> &carriages = reception.mux->carriages;
    const auto found =
        std::find_if(carriages.begin(), carriages.end(), [&](const Carriage &c) { return c.pid == params_.pid; });
    return found == carriages.end() ? nullptr : &*found;
}

bool DemuxFilter::matches(const std::vector<std::uint8_t> &section) const {
    // Filter byte 0 is the table_id; bytes 1.. skip the two length bytes.
    // Mode bits set ask for "not equal": at least one of them must differ.
    bool want_difference = false;
    bool differs = false;
    for (std::size_t i = 0; i < DMX_FILTER_SIZE; ++i) {
        // Filter positions map to section bytes 0, 3, 4, …, 17, so filter index 15 reads section
        // byte 17. Bytes past the end of a short section count as 0.
        const std::size_t at = i == 0 ? 0 : i + 2;
        const std::uint8_t byte = at < section.size() ? section[at] : 0;
        const std::uint8_t change = params_.filter.filter[i] ^ byte;
        const std::uint8_t mask = params_.filter.mask[i];
        const std::uint8_t mode = params_.filter.mode[i];
        // A masked bit with mode 0 must equal the filter bit. A single mismatch rejects the
        // section, whatever the "not equal" bits say.
        if ((mask & ~mode & change) != 0)
            return false;
        want_difference = want_difference || (mask & mode) != 0;
        differs = differs || (mask & mode & change) != 0;
    }
    // If any masked bit asks for "not equal" but none of them differ, the section is rejected. For
    // example, with mask 0xff and mode 0xff on byte 0 and filter 0x42, table_id 0x42 is refused
    // and 0x4e is taken.
    if (want_difference && !differs)
        return false;
    // Bit 7 of byte 1 is the section_syntax_indicator. The CRC is only checked when the filter
    // sets DMX_CHECK_CRC and the section claims that syntax.
    const bool syntax = (section[1] & 0x80U) != 0;
    return (params_.flags & DMX_CHECK_CRC) == 0 || !syntax || crc32_mpeg(section.data(), section.size()) == 0;
}

void DemuxFilter::receive(const std::vector<std::uint8_t> &section) {
    // The kernel's section callback: nothing while an error waits to be read
    // or the filter is not running; a section that does not fit whole
    // overflows the buffer.
    if (error_ != 0 || state_ != State::go)
        return;
    // A section that gets this far disarms the time-out, even if it then overflows the buffer.
    deadline_.reset();
    // Only buffer_size_ - 1 bytes can be held: with 8192, a buffer at 8000 takes a 191-byte
    // section but not a 192-byte one. The section that does not fit is dropped whole.
    if (buffer_.size() + section.size() > buffer_size_ - 1)
        error_ = EOVERFLOW;
    else
        buffer_.insert(buffer_.end(), section.begin(), section.end());
    // One-shot ends the filter after the first section it takes, including one lost to overflow.
    if ((params_.flags & DMX_ONESHOT) != 0)
        state_ = State::done;
}

void DemuxFilter::time_out() {
    deadline_.reset();
    error_ = ETIMEDOUT;
    state_ = State::timed_out;
}

// The slot index is rounded up so that no slot before `from` is chosen. For example, with epoch 0,
// 25 ms slots and after = 60 ms, from is 60 ms + 1 ns, the index is 3 and the slot is at 75 ms. If
// no section matches in n tries, none ever will.
std::optional<Time> DemuxFilter::next_match(const Carriage &carriage, Time after, Time not_before) const {
    const std::chrono::nanoseconds slot = slot_length(carriage);
    // The extra nanosecond skips the slot already delivered at delivered_until_. not_before keeps
    // out slots from before the start or before the lock.
    const Time from = std::max(after + std::chrono::nanoseconds(1), not_before);
    long long index = from <= epoch_ ? 0 : ((from - epoch_) + slot - std::chrono::nanoseconds(1)) / slot;
    // One whole cycle shows whether any section of the PID matches.
    for (std::size_t tried = 0; tried < carriage.sections.size(); ++tried, ++index)
        if (matches(carriage.sections[static_cast<std::size_t>(index) % carriage.sections.size()]))
            return epoch_ + index * slot;
    return std::nullopt;
}

void DemuxFilter::advance(Time now, const Reception &reception) {
    const Carriage *const c = carriage(reception);
    // Delivers, in time order, every due section the filter takes, until the filter stops running,
    // the time-out wins, or the buffer overflows.
    while (state_ == State::go) {
        const std::optional<Time> arrival =
            c == nullptr ? std::nullopt : next_match(*c, delivered_until_, std::max(started_, reception.locked_since));
        // The time-out fires only once its deadline has passed and no matching section comes
        // before it. When a section and the deadline fall on the same instant, the time-out wins.
        if (deadline_ && *deadline_ <= now && (!arrival || *deadline_ <= *arrival)) {
            time_out();
            break;
        }
        if (!arrival || *arrival > now)
            break;
        // Turns the arrival time back into a slot index, so the section sent in that slot is the
        // one delivered.
        const std::size_t index = static_cast<std::size_t>((*arrival - epoch_) / slot_length(*c));
        receive(c->sections[index % c->sections.size()]);
        delivered_until_ = *arrival;
        if (error_ != 0)
            break; // the buffer has overflowed: nothing more gets in until it is read
    }
    // Slots that passed while the filter was stopped, full or not matching are skipped rather than
    // delivered late.
    delivered_until_ = std::max(delivered_until_, now);
}

// No event is reported while the filter is not running or an error waits, since read and poll
// cannot change before the next read.
std::optional<Time> DemuxFilter::next_event(const Reception &reception) const {
    if (state_ != State::go || error_ != 0)
        return std::nullopt;
    std::optional<Time> event = deadline_;
    if (const Carriage *const c = carriage(reception)) {
        const std::optional<Time> arrival = next_match(*c, delivered_until_, std::max(started_, reception.locked_since));
        if (arrival && (!event || *arrival < *event))
            event = arrival;
    }
    return event;
}

int DemuxFilter::set_filter(const dmx_sct_filter_params &params, Time now) {
    // A running filter is stopped first, so its buffered sections and any pending error are
    // dropped before the new parameters apply.
    stop();
    params_ = params;
    state_ = State::set;
    if ((params.flags & DMX_IMMEDIATE_START) != 0)
        return start(now);
    return 0;
}

// Restarts from scratch: the buffer and pending error are cleared, any partial section read is
// forgotten, and the time-out, given in milliseconds, is armed from now. It returns EINVAL only
// before a filter has been set.
int DemuxFilter::start(Time now) {
    if (state_ < State::set)
        return -EINVAL;
    stop();
    buffer_allocated_ = true;
    flush();
    todo_ = 0;
    started_ = now;
    delivered_until_ = now;
    deadline_.reset();
    if (params_.timeout != 0)
        deadline_ = now + std::chrono::milliseconds(params_.timeout);
    state_ = State::go;
    return 0;
}

int DemuxFilter::stop() {
    // Stopping a filter that is set but not started does nothing. From go, done or timed_out the
    // filter returns to set, and its buffer and pending error are cleared.
    if (state_ < State::go)
        return 0;
    state_ = State::set;
    deadline_.reset();
    flush();
    return 0;
}

int DemuxFilter::set_buffer_size(unsigned long size) {
    if (size == buffer_size_)
        return 0;
    if (size == 0)
        return -EINVAL;
    // State order makes done and timed_out count as busy too; only asking for the same size is
    // accepted in those states.
    if (state_ >= State::go)
        return -EBUSY;
    buffer_size_ = size;
    // A resize drops any buffered bytes and any pending error.
    flush();
    return 0;
}

void DemuxFilter::flush() {
    buffer_.clear();
    error_ = 0;
}

// The checks run in this order: no buffer yet gives 0, a pending error is reported once and clears
// the buffer, a zero size gives 0, and an empty buffer gives EAGAIN.
long DemuxFilter::buffer_read(std::uint8_t *out, std::size_t size) {
    if (!buffer_allocated_)
        return 0;
    if (error_ != 0) {
        const int error = error_;
        flush();
        return -error;
    }
    if (size == 0)
        return 0;
    if (buffer_.empty())
        return -EAGAIN;
    const std::size_t count = std::min(size, buffer_.size());
    std::copy_n(buffer_.begin(), count, out);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<long>(count);
}

long DemuxFilter::read(std::uint8_t *out, std::size_t size) {
    // dmxdev's section read: the three header bytes first (they give the
    // section's length), then at most the rest of that section.
    long done = 0;
    if (todo_ <= 0) {
        const std::size_t header = std::min(static_cast<std::size_t>(3 + todo_), size);
        const long result = buffer_read(out, header);
        if (result < 0) {
            todo_ = 0;
            return result;
        }
        // Header bytes go into header_ at the offset already filled, so a header taken over
        // several reads is put back together.
        std::copy_n(out, result, header_ - todo_);
        out += result;
        done = result;
        size -= static_cast<std::size_t>(result);
        todo_ -= static_cast<int>(result);
        // With the header still incomplete, the read ends with what it got.
        if (todo_ > -3)
            return done;
        // The 12-bit section_length comes from bytes 1 and 2. For example, header 42 b0 11 gives
        // 0x011, so 17 bytes follow.
        todo_ = ((header_[1] & 0x0f) << 8) | header_[2];
        if (size == 0)
            return done;
    }
    const long result = buffer_read(out, std::min(size, static_cast<std::size_t>(todo_)));
    if (result < 0)
        return result;
    todo_ -= static_cast<int>(result);
    return result + done;
}

unsigned DemuxFilter::poll_events() const {
    // A filter that is done or timed out still reports the data it holds or its error; one that is
    // only set reports nothing.
    if (state_ < State::go)
        return 0;
    unsigned events = 0;
    if (error_ != 0)
        events |= readable | POLLERR;
    if (!buffer_.empty())
        events |= readable;
    return events;
}

} // namespace tunersim
