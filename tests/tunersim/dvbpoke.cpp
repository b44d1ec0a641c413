// SPDX-License-Identifier: MIT
// dvbpoke: makes DVB device calls one step at a time and prints one line per
// step, so tests can drive the emulated adapter through real system calls.
//
//   dvbpoke STEP...
//   open PATH MODE     MODE: rdwr, rdonly or wronly, optionally ",nonblock"
//   info               FE_GET_INFO              tune FREQ BANDWIDTH_CODE   FE_SET_FRONTEND (DVB-T, all else auto)
//   status             FE_READ_STATUS           snr                        FE_READ_SNR
//   filter PID TIMEOUT FLAGS                    DMX_SET_FILTER (filter bytes 0x40, mask 0xff in byte 0)
//   start / stop       DMX_START / DMX_STOP     poll TIMEOUT_MS            POLLIN|POLLPRI
//   read SIZE          read, printing the bytes in hex
//   close              closes the descriptor of the last open
//
// Output lines: "<step> <result> [key=value...]", errno as its name. The
// status and SNR words start as 0xdeadbeef and 0xbeef, so a failed read that
// leaves them alone shows.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fd = -1;

void report(const char *step, long result, const std::string &extra = {}) {
    if (result < 0)
        std::printf("%s %ld errno=%s%s\n", step, result, strerrorname_np(errno), extra.c_str());
    else
        std::printf("%s %ld%s\n", step, result, extra.c_str());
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

int open_mode(const std::string &mode) {
    int flags = mode.rfind("rdonly", 0) == 0 ? O_RDONLY : mode.rfind("wronly", 0) == 0 ? O_WRONLY : O_RDWR;
    if (mode.find(",nonblock") != std::string::npos)
        flags |= O_NONBLOCK;
    return flags;
}

unsigned long number(const char *text) { return std::strtoul(text, nullptr, 0); }

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &step = args[i];
        auto arg = [&](std::size_t k) {
            if (i + k >= args.size()) {
                std::fprintf(stderr, "dvbpoke: %s needs %zu argument(s)\n", step.c_str(), k);
                std::exit(2);
            }
            return argv[1 + i + k];
        };
        if (step == "open") {
            const char *path = arg(1);
            fd = open(path, open_mode(arg(2)));
            report("open", fd);
            i += 2;
        } else if (step == "info") {
            dvb_frontend_info info{};
            const int rc = ioctl(fd, FE_GET_INFO, &info);
            report("FE_GET_INFO", rc, rc < 0 ? "" : " type=" + std::to_string(info.type) + " name=" + info.name);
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
        } else if (step == "filter") {
            dmx_sct_filter_params f{};
            f.pid = static_cast<__u16>(number(arg(1)));
            f.filter.filter[0] = 0x40;
            f.filter.mask[0] = 0xff;
            f.timeout = static_cast<__u32>(number(arg(2)));
            f.flags = static_cast<__u32>(number(arg(3)));
            report("DMX_SET_FILTER", ioctl(fd, DMX_SET_FILTER, &f));
            i += 3;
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
            const long rc = read(fd, buf.data(), buf.size());
            report("read", rc, rc > 0 ? " data=" + hex(buf.data(), rc) : "");
            i += 1;
        } else if (step == "close") {
            report("close", close(fd));
        } else {
            std::fprintf(stderr, "dvbpoke: unknown step '%s'\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
