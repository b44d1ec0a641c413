// SPDX-License-Identifier: MIT
#include "scenario.h"

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace tunersim {

namespace {

// Largest byte string one read answer may hold; guards against typos such as
// fill:40960000:0x47.
constexpr std::size_t max_read_bytes = 1 << 20;

// Pairs a keyword accepted in FE_GET_INFO answers with the frontend type value from
// linux/dvb/frontend.h; append_types matches the keyword exactly and case-sensitively.
struct TypeName {
    const char *name;
    std::uint32_t type;
};
// Only these four names are accepted as words; any other type must be written as a number.
constexpr TypeName frontend_types[] = {{"QPSK", FE_QPSK}, {"QAM", FE_QAM}, {"OFDM", FE_OFDM}, {"ATSC", FE_ATSC}};

// Used only inside error messages; the headers themselves are recognised by the string comparisons
// in parse_line, so a new block needs both places changed.
constexpr const char *block_keywords = "world, frontend, demux, bscan or mux";
// Each list separates entries by exactly ", ", which listed() relies on. The lists feed the
// "outside a block" check and error messages, while dispatch happens in the *_setting methods, so
// a new setting must be added to both.
constexpr const char *frontend_settings =
    "name, frequency-range, frequency-step, frequency-tolerance, symbol-rate-range, symbol-rate-tolerance, caps, "
    "lock-tolerance, open, FE_GET_INFO, FE_SET_FRONTEND, FE_READ_STATUS, FE_READ_SNR, FE_READ_SIGNAL_STRENGTH, "
    "FE_READ_BER, FE_READ_UNCORRECTED_BLOCKS";
constexpr const char *demux_settings = "open, DMX_SET_FILTER, DMX_START, DMX_STOP, poll, read";
constexpr const char *bscan_settings =
    "status, status-raw, status-error, result, result-raw, result-error, transponder, scan-time, missing";
constexpr const char *mux_settings = "lock-delay, snr, pid";
// Describes what strtoull with base 0 accepts in parse_number, e.g. 16, 0x10 and 020 are all
// sixteen.
constexpr const char *number_forms = "a whole number (decimal, 0x hex or 0 octal)";
constexpr const char *utf8_bom = "\xef\xbb\xbf";

// A token as shown in a message: bytes outside printable ASCII (a stray
// byte-order mark, a non-breaking space) written as \xHH so they can be seen.
std::string shown(const std::string &token) {
    // Built byte by byte: printable characters are kept, and everything else, including the space
    // itself, becomes four characters.
    std::string out;
    for (const char c : token) {
        // char may be signed, so bytes from 0x80 up compare as negative and take the hex branch,
        // e.g. a UTF-8 non-breaking space is shown as \xc2\xa0.
        if (c > ' ' && c <= '~') {
            out += c;
        } else {
            char hex[8];
            // The cast to unsigned char keeps a negative char from printing as ffffffc2 instead of
            // c2.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

// True only when `word` equals a whole entry of the list, so "open" matches but "ope" or "open,"
// does not.
bool listed(const char *list, const std::string &word) {
    const std::string_view names(list);
    std::size_t pos = 0;
    while (pos < names.size()) {
        std::size_t end = names.find(", ", pos);
        if (end == std::string_view::npos)
            end = names.size();
        if (names.substr(pos, end - pos) == word)
            return true;
        // Skips the two-character separator; after the last entry `end` is the list size, so `pos`
        // passes it and the loop stops.
        pos = end + 2;
    }
    return false;
}

// Splits on spaces and tabs only. A '#' starts a comment only at the start of a token, so in "snr
// 5#x" the second token is "5#x" and is later rejected as a number.
std::vector<std::string> split_tokens(const std::string &line) {
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos || line[pos] == '#')
            break;
        std::size_t end = line.find_first_of(" \t", pos);
        if (end == std::string::npos)
            end = line.size();
        tokens.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return tokens;
}

// Builds one Scenario from one text. It tracks the current line number and the open block between
// lines, and parse() moves the result out, so each Parser is meant for a single parse call;
// parse_scenario makes a fresh one every time.
class Parser {
  public:
    Parser(std::string name, std::string base_dir) : name_(std::move(name)), base_dir_(std::move(base_dir)) {}

    // Lines are parsed in file order because block headers change how later lines are read;
    // defaults come only after the last line.
    Scenario parse(const std::string &text) {
        // A byte-order mark, as some editors write at the start of a UTF-8
        // file, is not part of the first line.
        std::istringstream in(text.rfind(utf8_bom, 0) == 0 ? text.substr(3) : text);
        std::string raw;
        while (std::getline(in, raw)) {
            // Incremented before parsing so that fail() reports the 1-based number of the line
            // being parsed.
            ++line_;
            // Drops a trailing CR so files with CRLF endings do not leave it in the last token or
            // in raw text answers.
            if (!raw.empty() && raw.back() == '\r')
                raw.pop_back();
            parse_line(raw);
        }
        // Defaults depend on whether a world exists, which a world or mux line anywhere in the
        // file can decide, so they wait for the whole file.
        apply_defaults();
        return std::move(scenario_);
    }

  private:
    // Which block the following setting lines belong to; each header sets it, and world resets it
    // to none.
    enum class Block { none, frontend, demux, bscan, mux };

    // Every parse error goes through here as "name:line: message", ending the parse with a
    // ScenarioError.
    [[noreturn]] void fail(const std::string &message) const {
        throw ScenarioError(name_ + ":" + std::to_string(line_) + ": " + message);
    }

    void parse_line(const std::string &raw) {
        // Blank and comment-only lines give no tokens and leave the current block unchanged.
        const std::vector<std::string> tokens = split_tokens(raw);
        if (tokens.empty())
            return;
        const std::string &key = tokens[0];
        const std::vector<std::string> args(tokens.begin() + 1, tokens.end());
        // Headers are checked before the block switch, so a new header closes the previous block
        // without any end marker.
        if (key == "frontend")
            return start_frontend(args);
        if (key == "demux")
            return start_demux(args);
        if (key == "bscan")
            return start_bscan(args);
        if (key == "world")
            return declare_world(args);
        if (key == "mux")
            return start_mux(args);
        switch (block_) {
        case Block::none:
            // A known setting name before any header gets a message about the missing header
            // instead of "unknown keyword".
            if (listed(frontend_settings, key) || listed(demux_settings, key) || listed(bscan_settings, key) ||
                listed(mux_settings, key))
                fail("'" + key + "' outside a block (start one with frontend, demux, bscan or mux)");
            // fail() does not return, so this case never falls through into the frontend case
            // below.
            fail("unknown keyword '" + shown(key) + "' (expected a block header: " + block_keywords + ")");
        case Block::frontend:
            return frontend_setting(key, args, raw);
        case Block::demux:
            return demux_setting(key, args);
        case Block::bscan:
            return bscan_setting(key, args, raw);
        case Block::mux:
            return mux_setting(key, args);
        }
    }

    // Repeating world is allowed. Because the block is reset, settings on the following lines fail
    // until the next header.
    void declare_world(const std::vector<std::string> &args) {
        if (!args.empty())
            fail("world takes no arguments");
        // Emplaced only when absent, so a world line after mux lines keeps the multiplexes already
        // declared.
        if (!scenario_.world)
            scenario_.world.emplace();
        block_ = Block::none;
    }

    // A mux also creates the world. Its frequency may use the full 32-bit range, its bandwidth
    // goes through parse_small_number (0 to 255), and frequencies must be unique.
    void start_mux(const std::vector<std::string> &args) {
        if (args.empty() || args.size() > 2)
            fail("usage: mux FREQUENCY [BANDWIDTH_MHZ]");
        if (!scenario_.world)
            scenario_.world.emplace();
        Multiplex mux;
        mux.frequency = static_cast<std::uint32_t>(parse_number(args[0], 0xffffffff, "frequency"));
        if (args.size() == 2)
            mux.bandwidth_mhz = parse_small_number(args[1], "bandwidth");
        for (const Multiplex &other : scenario_.world->multiplexes)
            if (other.frequency == mux.frequency)
                fail("mux " + args[0] + " declared twice");
        scenario_.world->multiplexes.push_back(std::move(mux));
        block_ = Block::mux;
    }

    void mux_setting(const std::string &key, const std::vector<std::string> &args) {
        // block_ becomes mux only after start_mux has pushed a multiplex, so back() always refers
        // to the one just declared.
        Multiplex &mux = scenario_.world->multiplexes.back();
        if (key == "lock-delay") {
            need_count(key, args, 1, "lock-delay MS");
            // Capped at 3600000 ms, one hour; the same cap applies to a PID's interval.
            mux.lock_delay_ms = static_cast<std::uint32_t>(parse_number(args[0], 3600000, "lock delay"));
        } else if (key == "snr") {
            need_count(key, args, 1, "snr VALUE");
            mux.snr = static_cast<std::uint16_t>(parse_number(args[0], 0xffff, "SNR"));
        } else if (key == "pid") {
            if (args.size() < 3)
                fail("usage: pid PID INTERVAL_MS SECTION...");
            Carriage carriage;
            // 0x1fff is the largest 13-bit PID of an MPEG transport stream.
            carriage.pid = static_cast<std::uint16_t>(parse_number(args[0], 0x1fff, "PID"));
            carriage.interval_ms = static_cast<std::uint32_t>(parse_number(args[1], 3600000, "interval"));
            if (carriage.interval_ms == 0)
                fail("a PID's interval must be at least 1 ms");
            // Every token after the interval is one whole section; each is checked by
            // section_bytes before the duplicate-PID check runs.
            for (std::size_t i = 2; i < args.size(); ++i)
                carriage.sections.push_back(section_bytes(args[i]));
            for (const Carriage &other : mux.carriages)
                if (other.pid == carriage.pid)
                    fail("pid " + args[0] + " declared twice on this mux");
            mux.carriages.push_back(std::move(carriage));
        } else {
            unknown_setting("mux", key, mux_settings);
        }
    }

    // One section of a PID: bytes as in a read answer, whose section_length
    // must match their count, as the demux cuts sections by it.
    std::vector<std::uint8_t> section_bytes(const std::string &item) {
        // section_length is the low 4 bits of byte 1 and all of byte 2, and counts bytes after the
        // 3-byte header. For example, 00 b0 0d gives 0x00d = 13, so exactly 16 bytes are required.
        // The size check runs first, so bytes[1] and bytes[2] exist.
        std::vector<std::uint8_t> bytes = read_bytes(item);
        if (bytes.size() < 3 || bytes.size() > 4096 ||
            (((bytes[1] & 0x0fU) << 8U) | bytes[2]) + 3U != bytes.size())
            fail("'" + item + "' is not one section (3 to 4096 bytes, section_length matching the size)");
        return bytes;
    }

    // Also lists the block headers, since an unknown key is often a misspelt header.
    [[noreturn]] void unknown_setting(const char *block, const std::string &key, const char *allowed) const {
        fail(std::string("unknown ") + block + " setting '" + shown(key) + "' (allowed: " + allowed +
             "; or a block header: " + block_keywords + ")");
    }

    // Requires exactly `count` arguments, so extra trailing tokens are rejected rather than
    // ignored.
    void need_count(const std::string &key, const std::vector<std::string> &args, std::size_t count,
                    const char *usage) const {
        if (args.size() != count)
            fail(std::string("usage: ") + usage + " (in '" + key + "')");
    }

    // The cap of 255 keeps the cast to int exact.
    int parse_small_number(const std::string &token, const char *what) const {
        const std::uint64_t value = parse_number(token, 255, what);
        return static_cast<int>(value);
    }

    // `also` names the other answers the caller accepts, for the message.
    std::uint64_t parse_number(const std::string &token, std::uint64_t max, const char *what,
                               const char *also = "") const {
        // Cleared so that an ERANGE left by an earlier call cannot be taken as an overflow of this
        // one.
        errno = 0;
        char *end = nullptr;
        // Signs and a leading space are refused before strtoull, which would otherwise skip the
        // space or accept "-1" and negate it into a huge unsigned value. Refused tokens leave
        // `end` null, which the next check turns into an error.
        const unsigned long long value =
            token.empty() || token[0] == '-' || token[0] == '+' || token[0] == ' '
                ? 0
                : std::strtoull(token.c_str(), &end, 0);
        // `*end` must be the terminator, so trailing text fails: "12ms" stops at 'm', and "08"
        // stops at '8' because a leading 0 means octal.
        if (end == nullptr || errno != 0 || *end != '\0')
            fail(std::string("bad ") + what + " '" + shown(token) + "': expected " + number_forms + " from 0 to " +
                 std::to_string(max) + also);
        // Checked after parsing, so a value that fits 64 bits but exceeds the caller's field gets
        // its own message.
        if (value > max)
            fail(std::string(what) + " '" + token + "' is above " + std::to_string(max));
        return value;
    }

    // Adapter and frontend numbers are each 0 to 255, and the pair must be unique across all
    // frontend blocks.
    void start_frontend(const std::vector<std::string> &args) {
        if (args.size() != 2)
            fail("usage: frontend ADAPTER FRONTEND");
        Frontend fe;
        fe.adapter = parse_small_number(args[0], "adapter number");
        fe.number = parse_small_number(args[1], "frontend number");
        for (const Frontend &other : scenario_.frontends)
            if (other.adapter == fe.adapter && other.number == fe.number)
                fail("frontend " + args[0] + " " + args[1] + " declared twice");
        scenario_.frontends.push_back(std::move(fe));
        block_ = Block::frontend;
    }

    // At most one demux block; a second header fails rather than merging into the first.
    void start_demux(const std::vector<std::string> &args) {
        if (!args.empty())
            fail("demux takes no arguments (it is always adapter0/demux0)");
        if (scenario_.demux)
            fail("demux declared twice");
        scenario_.demux.emplace();
        block_ = Block::demux;
    }

    // A bscan block is keyed by frontend number alone, with no adapter.
    void start_bscan(const std::vector<std::string> &args) {
        if (args.size() != 1)
            fail("usage: bscan FRONTEND");
        Bscan bscan;
        bscan.frontend = parse_small_number(args[0], "frontend number");
        for (const Bscan &other : scenario_.bscans)
            if (other.frontend == bscan.frontend)
                fail("bscan " + args[0] + " declared twice");
        scenario_.bscans.push_back(std::move(bscan));
        block_ = Block::bscan;
    }

    // An errno name as a failing answer; ENOSYS would make FUSE switch the
    // whole operation off for the mount, so it cannot be chosen.
    std::optional<int> parse_errno(const std::string &token) const {
        if (token.size() < 2 || token[0] != 'E')
            return std::nullopt;
        const int error = errno_from_name(token);
        if (error == 0)
            fail("unknown errno name '" + shown(token) + "' (expected a name from errno(3) such as EIO or ETIMEDOUT)");
        if (error == ENOSYS)
            fail("ENOSYS cannot be answered: FUSE takes it as 'not implemented' for the whole mount");
        return error;
    }

    // Shared by every scripted keyword: an answer line must add at least one answer.
    void need_items(const std::string &key, const std::vector<std::string> &args) const {
        if (args.empty())
            fail("'" + key + "' needs at least one answer");
    }

    // ok or an errno name per item.
    void append_results(Sequence<Answer> &seq, const std::string &key, const std::vector<std::string> &args) {
        need_items(key, args);
        for (const std::string &item : args) {
            if (item == "ok") {
                seq.append(Answer{});
            } else if (const auto error = parse_errno(item)) {
                seq.append(Answer{*error, 0});
            } else {
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation): fail throws, so this runs once
                fail("'" + key + "' answers are ok or an errno name, not '" + item + "'");
            }
        }
    }

    // A number up to `max` or an errno name per item.
    void append_values(Sequence<Answer> &seq, const std::string &key, const std::vector<std::string> &args,
                       std::uint64_t max) {
        // Errno names are tried first, so "EIO" never reaches parse_number. `max` fits the ioctl's
        // field, e.g. 0xffff for SNR and signal strength.
        need_items(key, args);
        for (const std::string &item : args) {
            if (const auto error = parse_errno(item))
                seq.append(Answer{*error, 0});
            else
                seq.append(Answer{0, static_cast<std::uint32_t>(parse_number(item, max, "value", " or an errno name"))});
        }
    }

    // Tries, in order, a type word, an errno name, then a number, so "OFDM" gives FE_OFDM and "3"
    // gives type 3.
    void append_types(Sequence<Answer> &seq, const std::vector<std::string> &args) {
        need_items("FE_GET_INFO", args);
        for (const std::string &item : args) {
            const auto *const named = std::find_if(std::begin(frontend_types), std::end(frontend_types),
                                                   [&](const TypeName &t) { return item == t.name; });
            if (named != std::end(frontend_types))
                seq.append(Answer{0, named->type});
            else if (const auto error = parse_errno(item))
                seq.append(Answer{*error, 0});
            else if (item.empty() || item[0] < '0' || item[0] > '9')
                fail("bad frontend type '" + shown(item) + "': expected QPSK, QAM, OFDM, ATSC, a type number or an "
                     "errno name");
            else
                seq.append(Answer{0, static_cast<std::uint32_t>(
                                         parse_number(item, 0xffffffff, "frontend type", " or an errno name"))});
        }
    }

    // The full unsigned 32-bit range, for FE_GET_INFO fields and the other plain numbers that
    // reuse it.
    std::uint32_t info_number(const std::string &token, const char *what) const {
        return static_cast<std::uint32_t>(parse_number(token, 0xffffffff, what));
    }

    // FE_GET_INFO's fields; true when `key` is one of them.
    bool info_setting(FrontendInfo &info, const std::string &key, const std::vector<std::string> &args,
                      const std::string &raw) {
        if (key == "name") {
            // Taken from the raw line rather than the tokens, so the name may contain spaces, '#'
            // and escapes.
            info.name = unescape(text_after_keyword(raw, key));
            // Measured after unescaping. At least one byte of the driver struct's fixed name array
            // must stay free for the terminating NUL.
            if (info.name.size() >= sizeof(dvb_frontend_info{}.name))
                fail("name longer than " + std::to_string(sizeof(dvb_frontend_info{}.name) - 1) + " bytes");
        } else if (key == "frequency-range") {
            need_count(key, args, 2, "frequency-range MIN MAX");
            info.frequency_min = info_number(args[0], "frequency");
            info.frequency_max = info_number(args[1], "frequency");
        } else if (key == "frequency-step") {
            need_count(key, args, 1, "frequency-step STEP");
            info.frequency_stepsize = info_number(args[0], "step");
        } else if (key == "frequency-tolerance") {
            need_count(key, args, 1, "frequency-tolerance TOLERANCE");
            info.frequency_tolerance = info_number(args[0], "tolerance");
        } else if (key == "symbol-rate-range") {
            need_count(key, args, 2, "symbol-rate-range MIN MAX");
            info.symbol_rate_min = info_number(args[0], "symbol rate");
            info.symbol_rate_max = info_number(args[1], "symbol rate");
        } else if (key == "symbol-rate-tolerance") {
            need_count(key, args, 1, "symbol-rate-tolerance TOLERANCE");
            info.symbol_rate_tolerance = info_number(args[0], "tolerance");
        } else if (key == "caps") {
            need_count(key, args, 1, "caps BITS");
            info.caps = info_number(args[0], "caps");
        } else {
            return false;
        }
        return true;
    }

    void frontend_setting(const std::string &key, const std::vector<std::string> &args, const std::string &raw) {
        // block_ is frontend only after start_frontend has pushed one, so back() is the frontend
        // whose block is open.
        Frontend &fe = scenario_.frontends.back();
        if (info_setting(fe.info, key, args, raw))
            return;
        if (key == "lock-tolerance") {
            need_count(key, args, 1, "lock-tolerance HZ");
            fe.lock_tolerance = info_number(args[0], "tolerance");
        } else if (key == "open")
            append_results(fe.open, key, args);
        else if (key == "FE_GET_INFO")
            append_types(fe.get_info, args);
        else if (key == "FE_SET_FRONTEND")
            append_results(fe.set_frontend, key, args);
        else if (key == "FE_READ_STATUS")
            append_values(fe.read_status, key, args, 0xffffffff);
        else if (key == "FE_READ_SNR")
            append_values(fe.read_snr, key, args, 0xffff);
        else if (key == "FE_READ_SIGNAL_STRENGTH")
            append_values(fe.read_signal_strength, key, args, 0xffff);
        else if (key == "FE_READ_BER")
            append_values(fe.read_ber, key, args, 0xffffffff);
        else if (key == "FE_READ_UNCORRECTED_BLOCKS")
            append_values(fe.read_uncorrected_blocks, key, args, 0xffffffff);
        else
            unknown_setting("frontend", key, frontend_settings);
    }

    void demux_setting(const std::string &key, const std::vector<std::string> &args) {
        // Dereferencing is valid because block_ becomes demux only after start_demux has emplaced
        // it.
        Demux &dmx = *scenario_.demux;
        if (key == "open")
            append_results(dmx.open, key, args);
        else if (key == "DMX_SET_FILTER")
            append_results(dmx.set_filter, key, args);
        else if (key == "DMX_START")
            append_results(dmx.start, key, args);
        else if (key == "DMX_STOP")
            append_results(dmx.stop, key, args);
        else if (key == "poll")
            append_polls(dmx.poll, args);
        else if (key == "read")
            append_reads(dmx.read, args);
        else
            unknown_setting("demux", key, demux_settings);
    }

    // "error" is shorthand for EIO. The plain words are checked before parse_errno, which would
    // ignore them anyway since they are lowercase.
    void append_polls(Sequence<PollAnswer> &seq, const std::vector<std::string> &args) {
        need_items("poll", args);
        for (const std::string &item : args) {
            if (item == "ready")
                seq.append(PollAnswer{PollKind::ready, 0});
            else if (item == "never")
                seq.append(PollAnswer{PollKind::never, 0});
            else if (item == "error")
                seq.append(PollAnswer{PollKind::error, EIO});
            else if (const auto error = parse_errno(item))
                seq.append(PollAnswer{PollKind::error, *error});
            else
                fail("poll answers are ready, never, error or an errno name, not '" + item + "'");
        }
    }

    void append_reads(Sequence<ReadAnswer> &seq, const std::vector<std::string> &args) {
        need_items("read", args);
        for (const std::string &item : args) {
            // "empty" is a successful zero-byte answer, distinct from an errno answer, which
            // carries no bytes.
            if (item == "empty") {
                seq.append(ReadAnswer{});
            } else if (const auto error = parse_errno(item)) {
                seq.append(ReadAnswer{*error, {}});
            } else {
                seq.append(ReadAnswer{0, read_bytes(item)});
            }
        }
    }

    // Parts joined by '+'.
    std::vector<std::uint8_t> read_bytes(const std::string &item) {
        std::vector<std::uint8_t> bytes;
        std::size_t pos = 0;
        // `<=` makes an empty part after a trailing '+' or between "++" go to append_bytes, which
        // rejects it. For "hex:47+fill:3:0xff" the parts are hex:47 and fill:3:0xff, giving 47 ff
        // ff ff.
        while (pos <= item.size()) {
            std::size_t end = item.find('+', pos);
            if (end == std::string::npos)
                end = item.size();
            append_bytes(bytes, item.substr(pos, end - pos));
            pos = end + 1;
        }
        return bytes;
    }

    // One part of a read answer: file:PATH, hex:DIGITS or fill:COUNT:BYTE.
    void append_bytes(std::vector<std::uint8_t> &bytes, const std::string &part) {
        // Prefix tests with rfind at position 0. The size check after each part caps the running
        // total of all parts joined so far, not just this part.
        if (part.rfind("file:", 0) == 0)
            append_file(bytes, part.substr(5));
        else if (part.rfind("hex:", 0) == 0)
            append_hex(bytes, part.substr(4));
        else if (part.rfind("fill:", 0) == 0)
            append_fill(bytes, part.substr(5));
        else
            fail("read answers are file:PATH, hex:DIGITS, fill:COUNT:BYTE (joined by +), empty or an errno "
                 "name, not '" + part + "'");
        if (bytes.size() > max_read_bytes)
            fail("read answer longer than " + std::to_string(max_read_bytes) + " bytes");
    }

    void append_file(std::vector<std::uint8_t> &bytes, const std::string &path) {
        if (path.empty())
            fail("file: needs a path");
        // Relative paths are resolved against the scenario file's directory, not the working
        // directory, so a scenario still works when run from elsewhere.
        const std::string full = path[0] == '/' ? path : base_dir_ + "/" + path;
        std::string content;
        const std::string problem = read_regular_file(full, content);
        if (!problem.empty())
            fail("cannot read section file '" + full + "': " + problem);
        // The file's bytes are appended unchanged; no size limit applies until append_bytes checks
        // the total.
        bytes.insert(bytes.end(), content.begin(), content.end());
    }

    void append_hex(std::vector<std::uint8_t> &bytes, const std::string &digits) {
        // Validating every digit first keeps std::stoul from throwing below. "4700" gives 0x47
        // then 0x00.
        if (digits.empty() || digits.size() % 2 != 0 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail("hex: needs an even number of hex digits, not '" + digits + "'");
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }

    void append_fill(std::vector<std::uint8_t> &bytes, const std::string &count_and_byte) {
        // Splits at the first colon, so in fill:188:0xff the count is 188 and the byte is 0xff;
        // "fill:3" with no byte fails.
        const std::size_t colon = count_and_byte.find(':');
        if (colon == std::string::npos)
            fail("usage: fill:COUNT:BYTE, not 'fill:" + shown(count_and_byte) + "'");
        const std::uint64_t count = parse_number(count_and_byte.substr(0, colon), max_read_bytes, "fill count");
        const std::uint64_t byte = parse_number(count_and_byte.substr(colon + 1), 0xff, "fill byte");
        bytes.insert(bytes.end(), count, static_cast<std::uint8_t>(byte));
    }

    // Text after the keyword and one separator, exactly as written.
    static std::string text_after_keyword(const std::string &raw, const std::string &key) {
        // Index just past the keyword; the substr skips exactly one separator, so "  name  Tuner"
        // gives " Tuner", keeping the second space. A '#' in the rest is kept as text. Callers
        // only pass lines with a token, so find_first_not_of does not return npos here.
        const std::size_t start = raw.find_first_not_of(" \t") + key.size();
        return start < raw.size() ? raw.substr(start + 1) : std::string();
    }

    // Backslash escapes for text answers; \0 lets a name or text carry an embedded NUL byte.
    std::string unescape(const std::string &text) const {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\') {
                out += text[i];
                continue;
            }
            // Moves to the escape letter; a backslash as the last character has none.
            if (++i == text.size())
                fail("text ends with a lone backslash");
            switch (text[i]) {
            case '\\': out += '\\'; break;
            case '0': out += '\0'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                const std::string hex = text.substr(i + 1, 2);
                if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    fail("\\x needs two hex digits");
                out += static_cast<char>(std::stoul(hex, nullptr, 16));
                // Together with the loop's ++i this skips both hex digits, so "\x41B" gives "AB".
                i += 2;
                break;
            }
            default:
                fail(std::string("unknown escape \\") + text[i] + " (use \\\\ \\0 \\n \\r \\t \\xHH)");
            }
        }
        return out;
    }

    TextAnswer text_answer(const std::string &key, const std::string &base, const std::vector<std::string> &args,
                           const std::string &raw) const {
        // Three forms: the bare keyword adds a newline ("status 1 2" gives "1 2\n"), -raw keeps
        // the text as written, and -error takes one errno name.
        if (key == base) {
            // The keyword alone is most likely a forgotten text; an empty
            // line is asked for with the separator written out.
            if (raw.find_first_not_of(" \t") + key.size() >= raw.size())
                fail(key + " needs the driver's text (e.g. '" + key +
                     (base == "status" ? " 1 2" : " 1200000 27500000 0") + "'); an empty line is '" + key +
                     " ' with one space, an empty file '" + key + "-raw'");
            return TextAnswer{0, unescape(text_after_keyword(raw, key)) + "\n"};
        }
        if (key == base + "-raw")
            return TextAnswer{0, unescape(text_after_keyword(raw, key))};
        // Only the -error form is left here, since bscan_setting passes no other keys.
        if (args.size() != 1)
            fail("usage: " + key + " ERRNO");
        const auto error = parse_errno(args[0]);
        // Unlike in the other answer lists, a token that is not an errno name has no other meaning
        // here, so it fails.
        if (!error)
            fail("'" + shown(args[0]) + "' is not an errno name (expected one from errno(3) such as EIO)");
        return TextAnswer{*error, {}};
    }

    void bscan_setting(const std::string &key, const std::vector<std::string> &args, const std::string &raw) {
        // block_ is bscan only after start_bscan has pushed one, so back() is the open block.
        Bscan &bscan = scenario_.bscans.back();
        if (key == "status" || key == "status-raw" || key == "status-error") {
            // status answers form a script that successive reads play through, while result lines
            // below simply collect in order.
            bscan.status.append(text_answer(key, "status", args, raw));
        } else if (key == "result" || key == "result-raw" || key == "result-error") {
            bscan.results.push_back(text_answer(key, "result", args, raw));
        } else if (key == "transponder") {
            need_count(key, args, 3, "transponder FREQUENCY_KHZ SYMBOL_RATE S|S2");
            if (args[2] != "S" && args[2] != "S2")
                fail("a transponder's system is S or S2, not '" + args[2] + "'");
            // A transponder also creates the world, which turns off the scripted defaults in
            // apply_defaults.
            if (!scenario_.world)
                scenario_.world.emplace();
            bscan.transponders.push_back(Transponder{info_number(args[0], "frequency"),
                                                     info_number(args[1], "symbol rate"), args[2] == "S2" ? 1 : 0});
        } else if (key == "scan-time") {
            need_count(key, args, 1, "scan-time MS_PER_MHZ");
            // Capped at 60000 ms per MHz.
            bscan.scan_ms_per_mhz = static_cast<std::uint32_t>(parse_number(args[0], 60000, "scan time"));
        } else if (key == "missing") {
            need_items(key, args);
            for (const std::string &file : args) {
                // Only names in bscan_file_names are accepted; because they are stored in a set,
                // repeating a name has no further effect.
                if (std::find(std::begin(bscan_file_names), std::end(bscan_file_names), file) ==
                    std::end(bscan_file_names))
                    fail("'" + file + "' is not a blind-scan file (bscan_start, bscan_status, bscan_results, "
                         "bscan_stop)");
                bscan.missing_files.insert(file);
            }
        } else {
            unknown_setting("bscan", key, bscan_settings);
        }
    }

    // Fills only an empty script, so one explicit answer replaces the default entirely.
    template <typename T> static void default_to(Sequence<T> &seq, T value) {
        if (seq.empty())
            seq.append(std::move(value));
    }

    // Without a world every call plays a script, so each gets a default one;
    // with a world an empty script leaves the call to the device models.
    void apply_defaults() {
        // With a world, scripts left empty stay empty and the device models answer instead.
        if (scenario_.world)
            return;
        for (Frontend &fe : scenario_.frontends) {
            default_to(fe.open, Answer{});
            default_to(fe.get_info, Answer{0, FE_OFDM});
            default_to(fe.set_frontend, Answer{});
            default_to(fe.read_status, Answer{0, 0x1f});
            default_to(fe.read_snr, Answer{});
            default_to(fe.read_signal_strength, Answer{});
            default_to(fe.read_ber, Answer{});
            default_to(fe.read_uncorrected_blocks, Answer{});
        }
        if (scenario_.demux) {
            Demux &dmx = *scenario_.demux;
            default_to(dmx.open, Answer{});
            default_to(dmx.set_filter, Answer{});
            default_to(dmx.start, Answer{});
            default_to(dmx.stop, Answer{});
            default_to(dmx.read, ReadAnswer{});
            default_to(dmx.poll, PollAnswer{});
        }
        for (Bscan &bscan : scenario_.bscans)
            default_to(bscan.status, TextAnswer{0, "1 0\n"});
    }

    // Prefix of every error message, as given to parse_scenario.
    std::string name_;
    // Directory against which relative file: paths are resolved.
    std::string base_dir_;
    // 0 before the first line; afterwards the 1-based number of the line being parsed.
    int line_ = 0;
    Block block_ = Block::none;
    Scenario scenario_;
};

} // namespace

// `name` appears only in error messages, and `base_dir` resolves relative file: parts; errors
// arrive as ScenarioError.
Scenario parse_scenario(const std::string &text, const std::string &name, const std::string &base_dir) {
    return Parser(name, base_dir).parse(text);
}

// Returns an empty string on success, otherwise the reason. Content is appended to, never cleared.
// The type is checked with fstat on the opened descriptor, so the file checked is the one read.
std::string read_regular_file(const std::string &path, std::string &content) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        problem = "it is a directory, not a file";
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    // A 64 KiB buffer on the stack; files are read in chunks of that size until end of file.
    char buffer[65536];
    while (problem.empty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of being reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = std::strerror(errno);
        // Zero means end of file; a negative count has already set `problem`.
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return problem;
}

Scenario load_scenario(const std::string &path) {
    std::string text;
    const std::string problem = read_regular_file(path, text);
    if (!problem.empty())
        throw ScenarioError(path + ": cannot read scenario: " + problem);
    // The directory part of the path: "a/b.conf" gives "a", "b.conf" gives ".", and "/b.conf"
    // gives "/".
    const std::size_t slash = path.rfind('/');
    const std::string base_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return parse_scenario(text, path, base_dir);
}

int errno_from_name(const std::string &name) {
    // A linear scan through errno values 1 to 4095 using glibc's strerrorname_np. It returns 0
    // when no name matches, which parse_errno treats as unknown.
    for (int error = 1; error < 4096; ++error) {
        const char *known = strerrorname_np(error);
        if (known != nullptr && name == known)
            return error;
    }
    return 0;
}

// The reverse of errno_from_name. A number with no known name comes back as "E" followed by its
// decimal value.
std::string errno_name(int error) {
    const char *known = strerrorname_np(error);
    if (known != nullptr)
        return known;
    std::string name = "E";
    return name += std::to_string(error);
}

} // namespace tunersim
