// SPDX-License-Identifier: MIT
// dvbpoke: makes DVB device calls one step at a time and prints one line per
// step, so tests can drive a DVB adapter through real system calls: the
// emulated one under tunersim, or the kernel's (tests/kernel runs it, linked
// statically, on the vidtv driver in QEMU and compares the two).
//
//   dvbpoke STEP...
//   open PATH MODE       MODE: rdwr, rdonly or wronly, optionally ",nonblock";
//                        the new descriptor is the current one
//   use FD               makes the descriptor FD of an earlier open current
//   close                closes the current descriptor
//   info                 FE_GET_INFO, every field
//   tune FREQ BW_CODE    FE_SET_FRONTEND (DVB-T, all else auto)
//   params               FE_GET_FRONTEND: frequency and bandwidth code
//   status / snr / ber / strength / ublocks
//                        FE_READ_STATUS / _SNR / _BER / _SIGNAL_STRENGTH / _UNCORRECTED_BLOCKS
//   filter PID TIMEOUT FLAGS [match=HEX] [mask=HEX] [mode=HEX]
//                        DMX_SET_FILTER. FLAGS: a number, or names joined by
//                        ',': crc, oneshot, immediate (0 for none). The filter
//                        bytes default to table_id 0x40 (match=40 mask=ff);
//                        "mask=" alone matches every section
//   bufsize BYTES        DMX_SET_BUFFER_SIZE
//   start / stop         DMX_START / DMX_STOP
//   poll TIMEOUT_MS      POLLIN|POLLPRI, printing the returned events
//   read SIZE [head=N]   read, printing the bytes in hex (only the first N with head=,
//                        for sections whose later bytes change, such as an EIT's start time)
//   sleep MS             waits
//   nullarg REQUEST      REQUEST (info, tune, params, status, snr, filter) with a NULL argument
//
// Output lines: "<step> <result> [key=value...]", errno as its name (its
// number when the C library has no name for it). The words an ioctl fills
// start as 0xdeadbeef (0xbeef for 16 bits), so a failed call that leaves them
// alone shows.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int fd = -1;

std::string errno_name(int error) {
    const char *name = strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

void report(const std::string &step, long result, const std::string &extra = {}) {
    if (result < 0)
        std::printf("%s %ld errno=%s%s\n", step.c_str(), result, errno_name(errno).c_str(), extra.c_str());
    else
        std::printf("%s %ld%s\n", step.c_str(), result, extra.c_str());
}

std::string hex(const unsigned char *bytes, long count) {
    std::string text;
    for (long i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr, "dvbpoke: %s\n", message.c_str());
    std::exit(2);
}

int open_mode(const std::string &mode) {
    int flags = mode.rfind("rdonly", 0) == 0 ? O_RDONLY : mode.rfind("wronly", 0) == 0 ? O_WRONLY : O_RDWR;
    if (mode.find(",nonblock") != std::string::npos)
        flags |= O_NONBLOCK;
    return flags;
}

unsigned long number(const std::string &text) { return std::strtoul(text.c_str(), nullptr, 0); }

__u32 filter_flags(const std::string &text) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return static_cast<__u32>(number(text));
    __u32 flags = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "crc")
            flags |= DMX_CHECK_CRC;
        else if (name == "oneshot")
            flags |= DMX_ONESHOT;
        else if (name == "immediate")
            flags |= DMX_IMMEDIATE_START;
        else
            usage_error("unknown filter flag '" + std::string(name) + "'");
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return flags;
}

// Fills up to DMX_FILTER_SIZE bytes from hex text; the rest stays zero.
void filter_bytes(const std::string &text, __u8 (&bytes)[DMX_FILTER_SIZE]) {
    std::memset(bytes, 0, sizeof bytes);
    if (text.size() % 2 != 0 || text.size() > 2 * DMX_FILTER_SIZE)
        usage_error("filter bytes '" + text + "' are not up to 16 hex pairs");
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes[i / 2] = static_cast<__u8>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
}

// The requests that "nullarg" may send; all of them take a pointer.
struct NamedRequest {
    const char *step;
    const char *name;
    unsigned long request;
};
constexpr NamedRequest pointer_requests[] = {
    {"info", "FE_GET_INFO", FE_GET_INFO},          {"tune", "FE_SET_FRONTEND", FE_SET_FRONTEND},
    {"params", "FE_GET_FRONTEND", FE_GET_FRONTEND}, {"status", "FE_READ_STATUS", FE_READ_STATUS},
    {"snr", "FE_READ_SNR", FE_READ_SNR},            {"filter", "DMX_SET_FILTER", DMX_SET_FILTER},
};

template <typename Word> void read_word(const char *name, unsigned long request, Word initial) {
    Word value = initial;
    const int rc = ioctl(fd, request, &value);
    report(name, rc, " value=" + std::to_string(value));
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &step = args[i];
        auto arg = [&](std::size_t k) -> const std::string & {
            if (i + k >= args.size())
                usage_error(step + " needs " + std::to_string(k) + " argument(s)");
            return args[i + k];
        };
        if (step == "open") {
            fd = open(arg(1).c_str(), open_mode(arg(2)));
            report("open", fd);
            i += 2;
        } else if (step == "use") {
            fd = static_cast<int>(number(arg(1)));
            report("use", fd);
            i += 1;
        } else if (step == "close") {
            report("close", close(fd));
        } else if (step == "info") {
            dvb_frontend_info info{};
            const int rc = ioctl(fd, FE_GET_INFO, &info);
            char fields[256] = "";
            if (rc == 0)
                std::snprintf(fields, sizeof fields,
                              " type=%d fmin=%u fmax=%u fstep=%u ftol=%u srmin=%u srmax=%u srtol=%u caps=0x%x",
                              info.type, info.frequency_min, info.frequency_max, info.frequency_stepsize,
                              info.frequency_tolerance, info.symbol_rate_min, info.symbol_rate_max,
                              info.symbol_rate_tolerance, static_cast<unsigned>(info.caps));
            report("FE_GET_INFO", rc, rc == 0 ? std::string(fields) + " name=" + info.name : "");
        } else if (step == "tune") {
            dvb_frontend_parameters p{};
            p.frequency = static_cast<__u32>(number(arg(1)));
            p.inversion = INVERSION_AUTO;
            p.u.ofdm.bandwidth = static_cast<fe_bandwidth_t>(number(arg(2)));
            p.u.ofdm.code_rate_HP = FEC_AUTO;
            p.u.ofdm.code_rate_LP = FEC_AUTO;
            p.u.ofdm.constellation = QPSK;
            p.u.ofdm.transmission_mode = TRANSMISSION_MODE_AUTO;
            p.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
            p.u.ofdm.hierarchy_information = HIERARCHY_AUTO;
            report("FE_SET_FRONTEND", ioctl(fd, FE_SET_FRONTEND, &p));
            i += 2;
        } else if (step == "params") {
            dvb_frontend_parameters p{};
            p.frequency = 0xdeadbeef;
            const int rc = ioctl(fd, FE_GET_FRONTEND, &p);
            report("FE_GET_FRONTEND", rc,
                   " frequency=" + std::to_string(p.frequency) + " bandwidth=" + std::to_string(p.u.ofdm.bandwidth));
        } else if (step == "status") {
            unsigned status = 0xdeadbeef;
            const int rc = ioctl(fd, FE_READ_STATUS, &status);
            char extra[32];
            std::snprintf(extra, sizeof extra, " status=0x%x", status);
            report("FE_READ_STATUS", rc, extra);
        } else if (step == "snr") {
            __u16 snr = 0xbeef;
            const int rc = ioctl(fd, FE_READ_SNR, &snr);
            report("FE_READ_SNR", rc, " snr=" + std::to_string(snr));
        } else if (step == "ber") {
            read_word<__u32>("FE_READ_BER", FE_READ_BER, 0xdeadbeef);
        } else if (step == "strength") {
            read_word<__u16>("FE_READ_SIGNAL_STRENGTH", FE_READ_SIGNAL_STRENGTH, 0xbeef);
        } else if (step == "ublocks") {
            read_word<__u32>("FE_READ_UNCORRECTED_BLOCKS", FE_READ_UNCORRECTED_BLOCKS, 0xdeadbeef);
        } else if (step == "filter") {
            dmx_sct_filter_params f{};
            f.pid = static_cast<__u16>(number(arg(1)));
            f.filter.filter[0] = 0x40;
            f.filter.mask[0] = 0xff;
            f.timeout = static_cast<__u32>(number(arg(2)));
            f.flags = filter_flags(arg(3));
            i += 3;
            for (; i + 1 < args.size() && args[i + 1].find('=') != std::string::npos; ++i) {
                const std::string &option = args[i + 1];
                const std::string value = option.substr(option.find('=') + 1);
                if (option.rfind("match=", 0) == 0)
                    filter_bytes(value, f.filter.filter);
                else if (option.rfind("mask=", 0) == 0)
                    filter_bytes(value, f.filter.mask);
                else if (option.rfind("mode=", 0) == 0)
                    filter_bytes(value, f.filter.mode);
                else
                    usage_error("unknown filter option '" + option + "'");
            }
            report("DMX_SET_FILTER", ioctl(fd, DMX_SET_FILTER, &f));
        } else if (step == "bufsize") {
            report("DMX_SET_BUFFER_SIZE", ioctl(fd, DMX_SET_BUFFER_SIZE, number(arg(1))));
            i += 1;
        } else if (step == "start") {
            report("DMX_START", ioctl(fd, DMX_START));
        } else if (step == "stop") {
            report("DMX_STOP", ioctl(fd, DMX_STOP));
        } else if (step == "poll") {
            pollfd p{fd, POLLIN | POLLPRI, 0};
            const int rc = poll(&p, 1, static_cast<int>(number(arg(1))));
            char extra[32];
            std::snprintf(extra, sizeof extra, " revents=0x%x", static_cast<unsigned>(p.revents));
            report("poll", rc, extra);
            i += 1;
        } else if (step == "read") {
            std::vector<unsigned char> buf(number(arg(1)));
            i += 1;
            long shown = static_cast<long>(buf.size());
            if (i + 1 < args.size() && args[i + 1].rfind("head=", 0) == 0) {
                shown = static_cast<long>(number(args[i + 1].substr(5)));
                i += 1;
            }
            const long rc = read(fd, buf.data(), buf.size());
            report("read", rc, rc > 0 ? " data=" + hex(buf.data(), std::min(rc, shown)) : "");
        } else if (step == "sleep") {
            const unsigned long ms = number(arg(1));
            report("sleep", usleep(static_cast<useconds_t>(ms * 1000)));
            i += 1;
        } else if (step == "nullarg") {
            const NamedRequest *found = nullptr;
            for (const NamedRequest &r : pointer_requests)
                if (arg(1) == r.step)
                    found = &r;
            if (found == nullptr)
                usage_error("nullarg: no request '" + arg(1) + "'");
            report(std::string(found->name) + "(NULL)", ioctl(fd, found->request, nullptr));
            i += 1;
        } else {
            usage_error("unknown step '" + step + "'");
        }
        std::fflush(stdout);
    }
    return 0;
}
