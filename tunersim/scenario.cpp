// SPDX-License-Identifier: MIT
#include "scenario.h"

#include <linux/dvb/frontend.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tunersim {

namespace {

// Largest byte string one read answer may hold; guards against typos such as
// fill:40960000:0x47.
constexpr std::size_t max_read_bytes = 1 << 20;

struct TypeName {
    const char *name;
    std::uint32_t type;
};
constexpr TypeName frontend_types[] = {{"QPSK", FE_QPSK}, {"QAM", FE_QAM}, {"OFDM", FE_OFDM}, {"ATSC", FE_ATSC}};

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

class Parser {
  public:
    Parser(std::string name, std::string base_dir) : name_(std::move(name)), base_dir_(std::move(base_dir)) {}

    Scenario parse(const std::string &text) {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++line_;
            if (!raw.empty() && raw.back() == '\r')
                raw.pop_back();
            parse_line(raw);
        }
        apply_defaults();
        return std::move(scenario_);
    }

  private:
    enum class Block { none, frontend, demux, bscan };

    [[noreturn]] void fail(const std::string &message) const {
        throw ScenarioError(name_ + ":" + std::to_string(line_) + ": " + message);
    }

    void parse_line(const std::string &raw) {
        const std::vector<std::string> tokens = split_tokens(raw);
        if (tokens.empty())
            return;
        const std::string &key = tokens[0];
        const std::vector<std::string> args(tokens.begin() + 1, tokens.end());
        if (key == "frontend")
            return start_frontend(args);
        if (key == "demux")
            return start_demux(args);
        if (key == "bscan")
            return start_bscan(args);
        switch (block_) {
        case Block::none:
            fail("'" + key + "' outside a block (start one with frontend, demux or bscan)");
        case Block::frontend:
            return frontend_setting(key, args);
        case Block::demux:
            return demux_setting(key, args);
        case Block::bscan:
            return bscan_setting(key, args, raw);
        }
    }

    int parse_small_number(const std::string &token, const char *what) const {
        const std::uint64_t value = parse_number(token, 255, what);
        return static_cast<int>(value);
    }

    std::uint64_t parse_number(const std::string &token, std::uint64_t max, const char *what) const {
        if (token.empty() || token[0] == '-' || token[0] == '+' || token[0] == ' ')
            fail(std::string("bad ") + what + " '" + token + "'");
        errno = 0;
        char *end = nullptr;
        const unsigned long long value = std::strtoull(token.c_str(), &end, 0);
        if (errno != 0 || *end != '\0')
            fail(std::string("bad ") + what + " '" + token + "'");
        if (value > max)
            fail(std::string(what) + " '" + token + "' is above " + std::to_string(max));
        return value;
    }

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

    void start_demux(const std::vector<std::string> &args) {
        if (!args.empty())
            fail("demux takes no arguments (it is always adapter0/demux0)");
        if (scenario_.demux)
            fail("demux declared twice");
        scenario_.demux.emplace();
        block_ = Block::demux;
    }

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
            fail("unknown errno name '" + token + "'");
        if (error == ENOSYS)
            fail("ENOSYS cannot be answered: FUSE takes it as 'not implemented' for the whole mount");
        return error;
    }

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
        need_items(key, args);
        for (const std::string &item : args) {
            if (const auto error = parse_errno(item))
                seq.append(Answer{*error, 0});
            else
                seq.append(Answer{0, static_cast<std::uint32_t>(parse_number(item, max, "value"))});
        }
    }

    void append_types(Sequence<Answer> &seq, const std::vector<std::string> &args) {
        need_items("FE_GET_INFO", args);
        for (const std::string &item : args) {
            const auto *const named = std::find_if(std::begin(frontend_types), std::end(frontend_types),
                                                   [&](const TypeName &t) { return item == t.name; });
            if (named != std::end(frontend_types))
                seq.append(Answer{0, named->type});
            else if (const auto error = parse_errno(item))
                seq.append(Answer{*error, 0});
            else
                seq.append(Answer{0, static_cast<std::uint32_t>(parse_number(item, 0xffffffff, "frontend type"))});
        }
    }

    void frontend_setting(const std::string &key, const std::vector<std::string> &args) {
        Frontend &fe = scenario_.frontends.back();
        if (key == "open")
            append_results(fe.open, key, args);
        else if (key == "FE_GET_INFO")
            append_types(fe.get_info, args);
        else if (key == "FE_SET_FRONTEND")
            append_results(fe.set_frontend, key, args);
        else if (key == "FE_READ_STATUS")
            append_values(fe.read_status, key, args, 0xffffffff);
        else if (key == "FE_READ_SNR")
            append_values(fe.read_snr, key, args, 0xffff);
        else
            fail("unknown frontend setting '" + key + "'");
    }

    void demux_setting(const std::string &key, const std::vector<std::string> &args) {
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
            fail("unknown demux setting '" + key + "'");
    }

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
            if (item == "empty") {
                seq.append(ReadAnswer{});
            } else if (const auto error = parse_errno(item)) {
                seq.append(ReadAnswer{*error, {}});
            } else {
                ReadAnswer answer;
                std::size_t pos = 0;
                while (pos <= item.size()) {
                    std::size_t end = item.find('+', pos);
                    if (end == std::string::npos)
                        end = item.size();
                    append_bytes(answer.bytes, item.substr(pos, end - pos));
                    pos = end + 1;
                }
                seq.append(std::move(answer));
            }
        }
    }

    // One part of a read answer: file:PATH, hex:DIGITS or fill:COUNT:BYTE.
    void append_bytes(std::vector<std::uint8_t> &bytes, const std::string &part) {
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
        const std::string full = path[0] == '/' ? path : base_dir_ + "/" + path;
        std::ifstream in(full, std::ios::binary);
        if (!in)
            fail("cannot read section file '" + full + "': " + std::strerror(errno));
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void append_hex(std::vector<std::uint8_t> &bytes, const std::string &digits) {
        if (digits.empty() || digits.size() % 2 != 0 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail("hex: needs an even number of hex digits, not '" + digits + "'");
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }

    void append_fill(std::vector<std::uint8_t> &bytes, const std::string &count_and_byte) {
        const std::size_t colon = count_and_byte.find(':');
        if (colon == std::string::npos)
            fail("usage: fill:COUNT:BYTE");
        const std::uint64_t count = parse_number(count_and_byte.substr(0, colon), max_read_bytes, "fill count");
        const std::uint64_t byte = parse_number(count_and_byte.substr(colon + 1), 0xff, "fill byte");
        bytes.insert(bytes.end(), count, static_cast<std::uint8_t>(byte));
    }

    // Text after the keyword and one separator, exactly as written.
    static std::string text_after_keyword(const std::string &raw, const std::string &key) {
        const std::size_t start = raw.find_first_not_of(" \t") + key.size();
        return start < raw.size() ? raw.substr(start + 1) : std::string();
    }

    std::string unescape(const std::string &text) const {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\') {
                out += text[i];
                continue;
            }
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
        if (key == base)
            return TextAnswer{0, unescape(text_after_keyword(raw, key)) + "\n"};
        if (key == base + "-raw")
            return TextAnswer{0, unescape(text_after_keyword(raw, key))};
        if (args.size() != 1)
            fail("usage: " + key + " ERRNO");
        const auto error = parse_errno(args[0]);
        if (!error)
            fail("'" + args[0] + "' is not an errno name");
        return TextAnswer{*error, {}};
    }

    void bscan_setting(const std::string &key, const std::vector<std::string> &args, const std::string &raw) {
        Bscan &bscan = scenario_.bscans.back();
        if (key == "status" || key == "status-raw" || key == "status-error") {
            bscan.status.append(text_answer(key, "status", args, raw));
        } else if (key == "result" || key == "result-raw" || key == "result-error") {
            bscan.results.push_back(text_answer(key, "result", args, raw));
        } else if (key == "missing") {
            need_items(key, args);
            for (const std::string &file : args) {
                if (std::find(std::begin(bscan_file_names), std::end(bscan_file_names), file) ==
                    std::end(bscan_file_names))
                    fail("'" + file + "' is not a blind-scan file (bscan_start, bscan_status, bscan_results, "
                         "bscan_stop)");
                bscan.missing_files.insert(file);
            }
        } else {
            fail("unknown bscan setting '" + key + "'");
        }
    }

    template <typename T> static void default_to(Sequence<T> &seq, T value) {
        if (seq.empty())
            seq.append(std::move(value));
    }

    void apply_defaults() {
        for (Frontend &fe : scenario_.frontends) {
            default_to(fe.open, Answer{});
            default_to(fe.get_info, Answer{0, FE_OFDM});
            default_to(fe.set_frontend, Answer{});
            default_to(fe.read_status, Answer{0, 0x1f});
            default_to(fe.read_snr, Answer{});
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

    std::string name_;
    std::string base_dir_;
    int line_ = 0;
    Block block_ = Block::none;
    Scenario scenario_;
};

} // namespace

Scenario parse_scenario(const std::string &text, const std::string &name, const std::string &base_dir) {
    return Parser(name, base_dir).parse(text);
}

Scenario load_scenario(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ScenarioError(path + ": cannot read scenario: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    const std::size_t slash = path.rfind('/');
    const std::string base_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return parse_scenario(text.str(), path, base_dir);
}

int errno_from_name(const std::string &name) {
    for (int error = 1; error < 4096; ++error) {
        const char *known = strerrorname_np(error);
        if (known != nullptr && name == known)
            return error;
    }
    return 0;
}

std::string errno_name(int error) {
    const char *known = strerrorname_np(error);
    if (known != nullptr)
        return known;
    std::string name = "E";
    return name += std::to_string(error);
}

} // namespace tunersim
