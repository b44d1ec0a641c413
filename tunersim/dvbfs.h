// SPDX-License-Identifier: MIT
// The emulated devices as a FUSE file system. Its tree:
//   /dvb/adapterA/frontendF, /dvb/adapter0/demux0            (bound on /dev/dvb)
//   /proc/stb/frontend/N/bscan_{start,status,results,stop}   (/proc/stb)
//   /proc/.host                                              (real procfs mounted here)
//   /proc/NAME -> .host/NAME for every other name the host's /proc has
// /proc is bound on the command's /proc, so the blind-scan files sit beside
// a /proc that still works, per-process directories included. Every call on
// a device or driver file is answered from the scenario and written to the
// call log under the path the program sees.
#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 14)
#include <fuse3/fuse.h>

#include "bscan.h"
#include "calllog.h"
#include "demux.h"
#include "frontend.h"
#include "scenario.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tunersim {

class DvbFs {
  public:
    // host_proc: a directory descriptor of the host's /proc, for listing it.
    DvbFs(Scenario scenario, const CallLog &log, int host_proc);
    // Frees the handles of polls still waiting when the file system goes.
    ~DvbFs();
    DvbFs(const DvbFs &) = delete;
    DvbFs &operator=(const DvbFs &) = delete;

    // Callbacks for fuse_new; private_data must point at this object.
    static const fuse_operations &operations();

    // When a waiting poll(2) may have to be woken, if ever; the server calls
    // wake_pollers() then, on the thread that serves the requests.
    std::optional<Time> next_wakeup();
    void wake_pollers();

  private:
    enum class Kind { directory, frontend, demux, bscan_start, bscan_status, bscan_results, bscan_stop };

    struct Node {
        Kind kind = Kind::directory;
        std::size_t index = 0; // into scenario_.frontends or scenario_.bscans
        std::vector<std::string> children;
    };

    struct OpenFile {
        const Node *node = nullptr;
        int flags = 0;
        TextAnswer text;           // blind-scan file content fixed at open
        bool poll_waiting = false; // the last call was a waiting poll answered "never"
        std::optional<DemuxFilter> filter;        // a demux descriptor's own filter
        fuse_pollhandle *poll_handle = nullptr;   // a waiting poll(2) to wake
    };

    struct BscanState {
        long long selected = 0; // result index last written, -1 when not a number
    };

    static DvbFs &self();
    void add_node(const std::string &path, Kind kind, std::size_t index);
    const Node *find(const char *path) const;
    static std::string shown_path(const char *path);
    // The name of a /proc entry served as a symlink into /proc/.host, or "".
    std::string proc_link_name(const char *path) const;
    OpenFile *open_file(const fuse_file_info *fi);
    // open_file for any call but poll: it ends a poll wait.
    OpenFile *use_file(const fuse_file_info *fi);

    int getattr(const char *path, struct stat *st);
    int readdir(const char *path, void *buf, fuse_fill_dir_t filler);
    int readlink(const char *path, char *buf, std::size_t size);
    int open(const char *path, fuse_file_info *fi);
    int create(const char *path);
    int read(const char *path, char *buf, std::size_t size, off_t offset, fuse_file_info *fi);
    int write(const char *path, const char *buf, std::size_t size, off_t offset, fuse_file_info *fi);
    int truncate(const char *path, off_t size);
    int flush(const char *path);
    int release(const char *path, fuse_file_info *fi);
    int ioctl(const char *path, unsigned int cmd, void *arg, void *data, fuse_file_info *fi);
    int poll(const char *path, fuse_file_info *fi, fuse_pollhandle *ph, unsigned *reventsp);

    int frontend_ioctl(std::size_t index, const OpenFile &file, LogLine &line, unsigned int cmd, const void *arg,
                       void *data);
    int frontend_info(Frontend &fe, const FrontendModel &model, LogLine &line, void *data);
    int frontend_tune(Frontend &fe, FrontendModel &model, LogLine &line, const void *data, Time now);
    // A frontend request that reads one word: scripted, or the model's value.
    template <typename Word>
    int read_word(LogLine &line, const char *key, Sequence<Answer> &script, Word modelled, void *data);
    int demux_ioctl(OpenFile &file, LogLine &line, unsigned int cmd, void *arg, void *data);
    int demux_read(OpenFile &file, LogLine &line, char *buf, std::size_t size);
    unsigned demux_poll(OpenFile &file, fuse_pollhandle *ph);
    // What the demux receives: from frontend 0 of adapter 0, or the first
    // frontend of adapter 0.
    Reception demux_reception() const;
    // Brings every demux descriptor up to now, before a tune changes what
    // they receive.
    void advance_filters();
    int finish(const LogLine &line, long long result) const;

    Scenario scenario_;
    CallLog log_;
    int host_proc_;
    std::map<std::string, Node> nodes_;
    std::map<std::uint64_t, OpenFile> open_files_;
    std::vector<BscanState> bscan_states_;
    std::vector<FrontendModel> frontend_models_;
    std::vector<BscanModel> bscan_models_;
    Time epoch_ = Clock::now();
    std::uint64_t next_handle_ = 1;
    timespec mount_time_{};
};

// Text of open flags, e.g. "O_RDWR|O_NONBLOCK" (O_LARGEFILE, which the kernel
// adds on its own, is left out).
std::string open_flags_text(int flags);
// Text of poll event bits, e.g. "POLLIN|POLLPRI", "0" for none.
std::string poll_events_text(unsigned events);

} // namespace tunersim
