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

struct Frontend {
    int adapter = 0;
    int number = 0;
    Sequence<Answer> open;
    Sequence<Answer> get_info; // value: frontend type (FE_QPSK, FE_QAM, FE_OFDM, FE_ATSC)
    Sequence<Answer> set_frontend;
    Sequence<Answer> read_status; // value: status word
    Sequence<Answer> read_snr;    // value: 16-bit signal-to-noise
};

struct Demux {
    Sequence<Answer> open;
    Sequence<Answer> set_filter;
    Sequence<Answer> start;
    Sequence<Answer> stop;
    Sequence<ReadAnswer> read;
    Sequence<PollAnswer> poll;
};

inline constexpr const char *bscan_file_names[] = {"bscan_start", "bscan_status", "bscan_results",
                                                   "bscan_stop"};

struct Bscan {
    int frontend = 0;
    Sequence<TextAnswer> status;         // one step per open for reading
    std::vector<TextAnswer> results;     // indexed by the number written to bscan_results
    std::set<std::string> missing_files; // names out of bscan_file_names
};

struct Scenario {
    std::vector<Frontend> frontends;
    std::optional<Demux> demux;
    std::vector<Bscan> bscans;
};

// Reads and parses the scenario file; section files are resolved relative to
// its directory. Throws ScenarioError.
Scenario load_scenario(const std::string &path);

// Parses scenario text; `name` labels error messages, `base_dir` resolves
// relative section file paths. Throws ScenarioError.
Scenario parse_scenario(const std::string &text, const std::string &name, const std::string &base_dir);

// errno name ("EIO") to number, 0 when unknown; and back ("E123" when unnamed).
int errno_from_name(const std::string &name);
std::string errno_name(int error);

} // namespace tunersim
