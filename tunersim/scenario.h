// SPDX-License-Identifier: MIT
// The scenario: what the emulated adapter and blind-scan driver answer.
// A scenario is loaded completely (section files included) before anything
// is mounted; the file system then plays its sequences call by call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tunersim {

// A parse or load failure; what() reads "FILE:LINE: message".
class ScenarioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An ordered list of answers, one per call; once used up the last one repeats.
template <typename T> class Sequence {
  public:
    void append(T item) { items_.push_back(std::move(item)); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const T &at(std::size_t i) const { return items_.at(i); }
    const T &next() {
        const T &item = items_.at(cursor_ < items_.size() ? cursor_ : items_.size() - 1);
        if (cursor_ < items_.size())
            ++cursor_;
        return item;
    }
    void restart() { cursor_ = 0; }

  private:
    std::vector<T> items_;
    std::size_t cursor_ = 0;
};

// Answer to a request: success carrying a value, or failure with an errno.
struct Answer {
    int error = 0;
    std::uint32_t value = 0;
};

// Answer to one demux read: the bytes returned, or failure with an errno.
struct ReadAnswer {
    int error = 0;
    std::vector<std::uint8_t> bytes;
};

enum class PollKind { ready, never, error };

struct PollAnswer {
    PollKind kind = PollKind::ready;
    int error = 0; // for PollKind::error
};

// Content of a driver text file for one open, or the errno its reads fail with.
struct TextAnswer {
    int error = 0;
    std::string content;
};

// What FE_GET_INFO reports besides the type; the frequency range and the
// symbol-rate range also bound FE_SET_FRONTEND (0: unchecked, as in the
// kernel). Frequencies are in Hz, or kHz for a satellite (QPSK) frontend.
struct FrontendInfo {
    std::string name; // empty: "tunersim frontend A.F"
    std::uint32_t frequency_min = 0;
    std::uint32_t frequency_max = 0;
    std::uint32_t frequency_stepsize = 0;
    std::uint32_t frequency_tolerance = 0;
    std::uint32_t symbol_rate_min = 0;
    std::uint32_t symbol_rate_max = 0;
    std::uint32_t symbol_rate_tolerance = 0;
    std::uint32_t caps = 0x1b0201; // FE_CAN_INVERSION_AUTO, FE_CAN_FEC_AUTO, FE_CAN_QAM_AUTO and the OFDM autos
};

struct Frontend {
    int adapter = 0;
    int number = 0;
    FrontendInfo info;
    std::uint32_t lock_tolerance = 0; // how far off a multiplex's frequency a tune still locks on it
    Sequence<Answer> open;
    Sequence<Answer> get_info; // value: frontend type (FE_QPSK, FE_QAM, FE_OFDM, FE_ATSC)
    Sequence<Answer> set_frontend;
    Sequence<Answer> read_status; // value: status word
    Sequence<Answer> read_snr;    // value: 16-bit signal-to-noise
    Sequence<Answer> read_signal_strength; // value: 16 bits
    Sequence<Answer> read_ber;             // value: bit error rate, 32 bits
    Sequence<Answer> read_uncorrected_blocks;
};

struct Demux {
    Sequence<Answer> open;
    Sequence<Answer> set_filter;
    Sequence<Answer> start;
    Sequence<Answer> stop;
    Sequence<ReadAnswer> read;
    Sequence<PollAnswer> poll;
};

// A transponder a blind scan can find.
struct Transponder {
    std::uint32_t frequency_khz = 0; // intermediate frequency
    std::uint32_t symbol_rate = 0;
    int system = 0; // 0 DVB-S, 1 DVB-S2
};

inline constexpr const char *bscan_file_names[] = {"bscan_start", "bscan_status", "bscan_results",
                                                   "bscan_stop"};

struct Bscan {
    int frontend = 0;
    std::vector<Transponder> transponders; // what a modelled scan finds
    std::uint32_t scan_ms_per_mhz = 1;     // scan time per MHz of the written range
    Sequence<TextAnswer> status;         // one step per open for reading
    std::vector<TextAnswer> results;     // indexed by the number written to bscan_results
    std::set<std::string> missing_files; // names out of bscan_file_names
};

// Sections a multiplex carries on one PID, sent in turn, all of them once
// every interval.
struct Carriage {
    std::uint16_t pid = 0;
    std::uint32_t interval_ms = 0;
    std::vector<std::vector<std::uint8_t>> sections;
};

// One multiplex on the air.
struct Multiplex {
    std::uint32_t frequency = 0; // Hz (kHz for a satellite frontend), as FE_SET_FRONTEND gives it
    int bandwidth_mhz = 0;       // 0: any bandwidth locks
    std::uint32_t lock_delay_ms = 50;
    std::uint16_t snr = 0;
    std::vector<Carriage> carriages;
};

// What is on the air. A scenario that declares no world plays only its
// scripted answers; with a world, every call the scenario does not script is
// answered by the models of the devices.
struct World {
    std::vector<Multiplex> multiplexes;
};

struct Scenario {
    std::vector<Frontend> frontends;
    std::optional<Demux> demux;
    std::vector<Bscan> bscans;
    std::optional<World> world;
};

// Reads and parses the scenario file; section files are resolved relative to
// its directory. Throws ScenarioError.
Scenario load_scenario(const std::string &path);

// Appends the content of `path` when it is a regular file; otherwise, or when
// reading fails, returns what is wrong ("it is a directory, not a file", an
// strerror text), and `content` is not to be used.
std::string read_regular_file(const std::string &path, std::string &content);

// Parses scenario text; `name` labels error messages, `base_dir` resolves
// relative section file paths. Throws ScenarioError.
Scenario parse_scenario(const std::string &text, const std::string &name, const std::string &base_dir);

// errno name ("EIO") to number, 0 when unknown; and back ("E123" when unnamed).
int errno_from_name(const std::string &name);
std::string errno_name(int error);

} // namespace tunersim
