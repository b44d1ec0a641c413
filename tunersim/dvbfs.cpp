// SPDX-License-Identifier: MIT
#include "dvbfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace tunersim {

namespace {

// A modelled or scripted "ready" demux reports exactly these bits.
constexpr unsigned demux_ready_events = POLLIN | POLLRDNORM | POLLPRI;
// Text files under /proc are always reported as readable and writable.
constexpr unsigned plain_file_events = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;

// The process ID of whoever made the FUSE request being served, which is logged as "caller".
long long caller_pid() { return fuse_get_context()->pid; }

// Two lowercase hex digits per byte with no separators, so the bytes 0x42 and 0x0f become "420f".
std::string hex_bytes(const std::uint8_t *bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The frontend type the scenario gives first; it selects how tuning
// parameters are decoded and checked.
std::uint32_t declared_type(const Frontend &fe) {
    // Skips answers that script an error. With no usable answer the type falls back to FE_OFDM.
    for (std::size_t i = 0; i < fe.get_info.size(); ++i)
        if (fe.get_info.at(i).error == 0)
            return fe.get_info.at(i).value;
    return FE_OFDM;
}

// Names of the tuning enumerations of linux/dvb/frontend.h, indexed by value.
constexpr const char *inversion_names[] = {"OFF", "ON", "AUTO"};
constexpr const char *bandwidth_names[] = {"8MHz", "7MHz", "6MHz", "AUTO", "5MHz", "10MHz", "1.712MHz"};
constexpr const char *code_rate_names[] = {"NONE", "1/2", "2/3", "3/4", "4/5", "5/6", "6/7",
                                           "7/8",  "8/9", "AUTO", "3/5", "9/10", "2/5"};
constexpr const char *modulation_names[] = {"QPSK",   "QAM_16", "QAM_32",  "QAM_64",  "QAM_128", "QAM_256", "QAM_AUTO",
                                            "VSB_8",  "VSB_16", "PSK_8",   "APSK_16", "APSK_32", "DQPSK",   "QAM_4_NR"};
constexpr const char *transmission_mode_names[] = {"2K", "8K", "AUTO", "4K", "1K", "16K", "32K", "C1", "C3780"};
constexpr const char *guard_interval_names[] = {"1/32",   "1/16",   "1/8",   "1/4",   "AUTO", "1/128",
                                                "19/128", "19/256", "PN420", "PN595", "PN945"};
constexpr const char *hierarchy_names[] = {"NONE", "1", "2", "4", "AUTO"};

// NAME(RAW): the enumerator's name for readers, the number for tools.
template <std::size_t N> std::string named_value(const char *const (&names)[N], std::uint32_t value) {
    // An index inside the table gives, for example, "AUTO(2)" for inversion 2; a value past the
    // table gives "unknown(7)".
    return std::string(value < N ? names[value] : "unknown") + "(" + std::to_string(value) + ")";
}

// The union member is read according to the declared frontend type. Every type other than QPSK,
// QAM and ATSC, FE_OFDM included, is logged with the OFDM fields.
void log_tuning(LogLine &line, const dvb_frontend_parameters &p, std::uint32_t type) {
    line.field("frequency", p.frequency).field("inversion", named_value(inversion_names, p.inversion));
    switch (type) {
    case FE_QPSK:
        line.field("symbol_rate", p.u.qpsk.symbol_rate)
            .field("fec_inner", named_value(code_rate_names, p.u.qpsk.fec_inner));
        break;
    case FE_QAM:
        line.field("symbol_rate", p.u.qam.symbol_rate)
            .field("fec_inner", named_value(code_rate_names, p.u.qam.fec_inner))
            .field("modulation", named_value(modulation_names, p.u.qam.modulation));
        break;
    case FE_ATSC:
        line.field("modulation", named_value(modulation_names, p.u.vsb.modulation));
        break;
    default:
        line.field("bandwidth", named_value(bandwidth_names, p.u.ofdm.bandwidth))
            .field("code_rate_HP", named_value(code_rate_names, p.u.ofdm.code_rate_HP))
            .field("code_rate_LP", named_value(code_rate_names, p.u.ofdm.code_rate_LP))
            .field("constellation", named_value(modulation_names, p.u.ofdm.constellation))
            .field("transmission_mode", named_value(transmission_mode_names, p.u.ofdm.transmission_mode))
            .field("guard_interval", named_value(guard_interval_names, p.u.ofdm.guard_interval))
            .field("hierarchy_information", named_value(hierarchy_names, p.u.ofdm.hierarchy_information));
    }
}

// The kernel marks every open by a 64-bit process with its own O_LARGEFILE
// bit, which 64-bit C libraries define as 0; the program never asked for it.
#if defined(__aarch64__) || defined(__arm__)
constexpr int kernel_largefile_flag = 0400000;
#elif defined(__powerpc__)
constexpr int kernel_largefile_flag = 0200000;
#elif defined(__mips__)
constexpr int kernel_largefile_flag = 0x2000;
#else
constexpr int kernel_largefile_flag = 0100000;
#endif

struct FlagName {
    int flag;
    const char *name;
};

void append_flag(std::string &text, const char *name) {
    if (!text.empty())
        text += '|';
    text += name;
}

// Each entry whose bits are all set is named and its bits cleared, so a later entry contained in
// it is not named again. Leftover bits are appended in hex. `text` seeds the result, and an empty
// result becomes "0".
std::string join_flags(unsigned bits, const FlagName *names, std::size_t count, std::string text) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned flag = static_cast<unsigned>(names[i].flag);
        if ((bits & flag) == flag) {
            append_flag(text, names[i].name);
            bits &= ~flag;
        }
    }
    if (bits != 0) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%x", bits);
        append_flag(text, rest);
    }
    return text.empty() ? "0" : text;
}

// Null marks any request this frontend does not serve.
const char *frontend_request_name(unsigned int cmd) {
    switch (cmd) {
    case FE_GET_INFO: return "FE_GET_INFO";
    case FE_SET_FRONTEND: return "FE_SET_FRONTEND";
    case FE_GET_FRONTEND: return "FE_GET_FRONTEND";
    case FE_READ_STATUS: return "FE_READ_STATUS";
    case FE_READ_SNR: return "FE_READ_SNR";
    case FE_READ_SIGNAL_STRENGTH: return "FE_READ_SIGNAL_STRENGTH";
    case FE_READ_BER: return "FE_READ_BER";
    case FE_READ_UNCORRECTED_BLOCKS: return "FE_READ_UNCORRECTED_BLOCKS";
    default: return nullptr;
    }
}

// A request's scripted answer when the scenario gives one; an empty script
// leaves the request to the device model.
const Answer *scripted(Sequence<Answer> &script) { return script.empty() ? nullptr : &script.next(); }

} // namespace

// Yields text such as "O_RDWR|O_NONBLOCK|O_CLOEXEC", with the access mode always first.
std::string open_flags_text(int flags) {
    // O_SYNC contains the O_DSYNC bit, so it is matched first.
    static const FlagName names[] = {
        {O_CREAT, "O_CREAT"},         {O_EXCL, "O_EXCL"},         {O_NOCTTY, "O_NOCTTY"},
        {O_TRUNC, "O_TRUNC"},         {O_APPEND, "O_APPEND"},     {O_NONBLOCK, "O_NONBLOCK"},
        {O_SYNC, "O_SYNC"},           {O_DSYNC, "O_DSYNC"},       {O_ASYNC, "O_ASYNC"},
        {O_DIRECT, "O_DIRECT"},       {O_DIRECTORY, "O_DIRECTORY"}, {O_NOFOLLOW, "O_NOFOLLOW"},
        {O_NOATIME, "O_NOATIME"},     {O_CLOEXEC, "O_CLOEXEC"},
    };
    const int access = flags & O_ACCMODE;
    const std::string mode = access == O_RDONLY   ? "O_RDONLY"
                             : access == O_WRONLY ? "O_WRONLY"
                             : access == O_RDWR   ? "O_RDWR"
                                                  : "O_ACCMODE";
    // The access mode is already named, and both large-file bits are dropped so that logs read the
    // same on 32-bit and 64-bit callers.
    const unsigned rest = static_cast<unsigned>(flags & ~(O_ACCMODE | O_LARGEFILE | kernel_largefile_flag));
    return join_flags(rest, names, std::size(names), mode);
}

std::string poll_events_text(unsigned events) {
    static const FlagName names[] = {
        {POLLIN, "POLLIN"},         {POLLPRI, "POLLPRI"},       {POLLOUT, "POLLOUT"},
        {POLLERR, "POLLERR"},       {POLLHUP, "POLLHUP"},       {POLLNVAL, "POLLNVAL"},
        {POLLRDNORM, "POLLRDNORM"}, {POLLRDBAND, "POLLRDBAND"}, {POLLWRNORM, "POLLWRNORM"},
        {POLLWRBAND, "POLLWRBAND"}, {POLLMSG, "POLLMSG"},       {POLLRDHUP, "POLLRDHUP"},
    };
    // Starts from empty text, so an event set of 0 is logged as "0".
    return join_flags(events, names, std::size(names), "");
}

// Builds the whole tree up front. Each node's index points into the matching scenario list, and
// frontend_models_, bscan_models_ and bscan_states_ are kept in that same order.
DvbFs::DvbFs(Scenario scenario, const CallLog &log, int host_proc)
    : scenario_(std::move(scenario)), log_(log), host_proc_(host_proc) {
    clock_gettime(CLOCK_REALTIME, &mount_time_);
    // The root must exist before add_node runs, because that is where its recursion over parents
    // stops.
    nodes_["/"] = Node{};
    // The symlinks under /proc point to ".host/<name>", which resolves inside this directory.
    add_node("/proc/.host", Kind::directory, 0);
    for (std::size_t i = 0; i < scenario_.frontends.size(); ++i) {
        const Frontend &fe = scenario_.frontends[i];
        add_node("/dvb/adapter" + std::to_string(fe.adapter) + "/frontend" + std::to_string(fe.number),
                 Kind::frontend, i);
    }
    if (scenario_.demux)
        add_node("/dvb/adapter0/demux0", Kind::demux, 0);
    static constexpr Kind bscan_kinds[] = {Kind::bscan_start, Kind::bscan_status, Kind::bscan_results,
                                           Kind::bscan_stop};
    for (std::size_t i = 0; i < scenario_.bscans.size(); ++i) {
        const Bscan &bscan = scenario_.bscans[i];
        const std::string dir = "/proc/stb/frontend/" + std::to_string(bscan.frontend);
        add_node(dir, Kind::directory, 0);
        // A file listed as missing is not created, so looking it up fails as a logged lookup with
        // ENOENT.
        for (std::size_t f = 0; f < std::size(bscan_file_names); ++f)
            if (!bscan.missing_files.contains(bscan_file_names[f]))
                add_node(dir + "/" + bscan_file_names[f], bscan_kinds[f], i);
    }
    bscan_states_.resize(scenario_.bscans.size());
    // Null when the scenario has no world.
    const World *const world = scenario_.world ? &*scenario_.world : nullptr;
    std::transform(scenario_.frontends.begin(), scenario_.frontends.end(), std::back_inserter(frontend_models_),
                   [world](const Frontend &fe) { return FrontendModel(fe, world); });
    std::transform(scenario_.bscans.begin(), scenario_.bscans.end(), std::back_inserter(bscan_models_),
                   [](const Bscan &bscan) { return BscanModel(bscan); });
}

DvbFs::~DvbFs() {
    for (auto &[handle, file] : open_files_)
        if (file.poll_handle != nullptr)
            fuse_pollhandle_destroy(file.poll_handle);
}

// The demux sees the frontend numbered 0 on adapter 0 if there is one, otherwise the first
// adapter-0 frontend listed. With no adapter-0 frontend it gets an empty Reception.
Reception DvbFs::demux_reception() const {
    const FrontendModel *source = nullptr;
    for (std::size_t i = 0; i < scenario_.frontends.size(); ++i) {
        const Frontend &fe = scenario_.frontends[i];
        if (fe.adapter == 0 && (source == nullptr || fe.number == 0))
            source = &frontend_models_[i];
    }
    return source == nullptr ? Reception{} : source->reception();
}

// Brings every open demux filter up to now under the reception as it stands. frontend_tune calls
// this before retuning, so sections already due arrive from the old multiplex.
void DvbFs::advance_filters() {
    const Time now = Clock::now();
    const Reception reception = demux_reception();
    for (auto &[handle, file] : open_files_)
        if (file.filter)
            file.filter->advance(now, reception);
}

// Only files that hold a poll handle count. The earliest of their filters' next events is when
// wake_pollers must run again.
std::optional<Time> DvbFs::next_wakeup() {
    const Reception reception = demux_reception();
    std::optional<Time> wakeup;
    for (auto &[handle, file] : open_files_) {
        if (file.poll_handle == nullptr || !file.filter)
            continue;
        const std::optional<Time> event = file.filter->next_event(reception);
        if (event && (!wakeup || *event < *wakeup))
            wakeup = event;
    }
    return wakeup;
}

// A handle is notified and released as soon as its filter reports something. Handles with nothing
// ready stay held for a later call.
void DvbFs::wake_pollers() {
    const Time now = Clock::now();
    const Reception reception = demux_reception();
    for (auto &[handle, file] : open_files_) {
        if (file.poll_handle == nullptr || !file.filter)
            continue;
        file.filter->advance(now, reception);
        if (file.filter->poll_events() != 0) {
            fuse_notify_poll(file.poll_handle);
            fuse_pollhandle_destroy(file.poll_handle);
            file.poll_handle = nullptr;
        }
    }
}

// Missing parents are created first, so "/dvb/adapter0/frontend0" also makes "/dvb" and
// "/dvb/adapter0". A path that already exists is left as it is, with its kind and index unchanged.
void DvbFs::add_node(const std::string &path, Kind kind, std::size_t index) {
    if (nodes_.contains(path))
        return;
    const std::size_t slash = path.rfind('/');
    // A slash at position 0 means the parent is the root itself.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    add_node(parent, Kind::directory, 0);
    nodes_[parent].children.push_back(path.substr(slash + 1));
    nodes_[path] = Node{kind, index, {}};
}

// The DvbFs handed to FUSE as private data; init returns it so that it stays the context for every
// request.
DvbFs &DvbFs::self() { return *static_cast<DvbFs *>(fuse_get_context()->private_data); }

const DvbFs::Node *DvbFs::find(const char *path) const {
    const auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Device nodes are logged under their /dev name, so "/dvb/adapter0/demux0" becomes
// "/dev/dvb/adapter0/demux0".
std::string DvbFs::shown_path(const char *path) {
    const std::string p(path);
    return p.rfind("/dvb", 0) == 0 ? "/dev" + p : p;
}

// Only a single name directly under /proc that is not in the tree, is not "stb", and exists in the
// host's proc without following links becomes a link. "/proc/1/status" gives nothing, and the
// empty result means "not a link".
std::string DvbFs::proc_link_name(const char *path) const {
    const std::string p(path);
    if (p.rfind("/proc/", 0) != 0 || find(path) != nullptr)
        return {};
    std::string name = p.substr(6);
    struct stat st {};
    if (name.find('/') != std::string::npos || name == "stb" ||
        fstatat(host_proc_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return name;
}

DvbFs::OpenFile *DvbFs::open_file(const fuse_file_info *fi) {
    const auto it = open_files_.find(fi->fh);
    return it == open_files_.end() ? nullptr : &it->second;
}

// Any request other than poll clears poll_waiting, so the next poll takes a fresh scripted answer
// rather than repeating "never".
DvbFs::OpenFile *DvbFs::use_file(const fuse_file_info *fi) {
    OpenFile *file = open_file(fi);
    if (file != nullptr)
        file->poll_waiting = false;
    return file;
}

// The log line is written with the result before that result goes back to FUSE.
int DvbFs::finish(const LogLine &line, long long result) const {
    log_.write(line.finish(result));
    return static_cast<int>(result);
}

int DvbFs::getattr(const char *path, struct stat *st) {
    *st = {};
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atim = st->st_mtim = st->st_ctim = mount_time_;
    const Node *node = find(path);
    if (node == nullptr) {
        const std::string name = proc_link_name(path);
        if (name.empty()) {
            // A name that is not there (a missing driver file, a frontend not
            // declared) fails here, before any open: logged as a lookup.
            LogLine line(shown_path(path), "lookup");
            line.field("caller", caller_pid());
            return finish(line, -ENOENT);
        }
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        // A symlink's size is the length of its target, ".host/" plus the name, which is the text
        // readlink writes.
        st->st_size = static_cast<off_t>(std::strlen(".host/") + name.size());
        return 0;
    }
    switch (node->kind) {
    case Kind::directory: st->st_mode = S_IFDIR | 0755; st->st_nlink = 2; return 0;
    case Kind::frontend:
    case Kind::demux: st->st_mode = S_IFREG | 0660; break;
    case Kind::bscan_status: st->st_mode = S_IFREG | 0444; break;
    case Kind::bscan_results: st->st_mode = S_IFREG | 0644; break;
    case Kind::bscan_start:
    case Kind::bscan_stop: st->st_mode = S_IFREG | 0200; break;
    }
    st->st_nlink = 1;
    return 0;
}

// The tree's own entries are listed first. For /proc the host's entries follow, with "stb" left
// out because the tree supplies it when there are bscans.
int DvbFs::readdir(const char *path, void *buf, fuse_fill_dir_t filler) {
    const Node *node = find(path);
    if (node == nullptr)
        return -ENOENT;
    if (node->kind != Kind::directory)
        return -ENOTDIR;
    filler(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    filler(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const std::string &child : node->children)
        filler(buf, child.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    if (std::strcmp(path, "/proc") == 0) {
        // fdopendir takes ownership of the duplicate, so the closedir below closes it and leaves
        // host_proc_ open.
        DIR *host = fdopendir(fcntl(host_proc_, F_DUPFD_CLOEXEC, 0));
        if (host == nullptr)
            return -errno;
        rewinddir(host); // the duplicate shares its offset with host_proc_
        // cppcheck-suppress readdirCalled ; readdir is safe on a stream of one thread, readdir_r is deprecated
        while (const dirent *entry = ::readdir(host)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "stb")
                filler(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
        }
        closedir(host);
    }
    return 0;
}

int DvbFs::readlink(const char *path, char *buf, std::size_t size) {
    const std::string name = proc_link_name(path);
    if (name.empty())
        return -ENOENT;
    // snprintf cuts the target to fit the caller's buffer and always ends it with a NUL, which is
    // what FUSE expects from readlink along with the 0 result.
    std::snprintf(buf, size, ".host/%s", name.c_str());
    return 0;
}

// Unknown paths and directories fail before anything is logged, because getattr has already logged
// unknown paths as lookups. Everything after this is logged as an open.
int DvbFs::open(const char *path, fuse_file_info *fi) {
    const Node *node = find(path);
    if (node == nullptr)
        return -ENOENT;
    if (node->kind == Kind::directory)
        return -EISDIR;
    LogLine line(shown_path(path), "open");
    line.field("caller", caller_pid()).field("flags", open_flags_text(fi->flags));
    OpenFile file;
    file.node = node;
    file.flags = fi->flags;
    const bool reading = (fi->flags & O_ACCMODE) != O_WRONLY;
    const Time now = Clock::now();
    switch (node->kind) {
    case Kind::frontend: {
        const Answer *const answer = scripted(scenario_.frontends[node->index].open);
        // A scripted error fails the open before the model sees it. A scripted success falls
        // through to the model, which may still refuse.
        if (answer != nullptr && answer->error != 0)
            return finish(line, -answer->error);
        const int result = frontend_models_[node->index].open(fi->flags);
        if (result != 0)
            return finish(line, result);
        break;
    }
    case Kind::demux: {
        const Answer *const answer = scripted(scenario_.demux->open);
        if (answer != nullptr && answer->error != 0)
            return finish(line, -answer->error);
        // Each open of the demux gets its own filter. All filters share epoch_, so they see the
        // same repetition cycle.
        file.filter.emplace(epoch_);
        break;
    }
    case Kind::bscan_status:
        if (reading) {
            Sequence<TextAnswer> &script = scenario_.bscans[node->index].status;
            // Status text is fixed when the file is opened; every read of this handle sees that
            // one snapshot.
            file.text = script.empty() ? TextAnswer{0, bscan_models_[node->index].status(now)} : script.next();
        }
        break;
    case Kind::bscan_results:
        if (reading) {
            const Bscan &bscan = scenario_.bscans[node->index];
            const long long selected = bscan_states_[node->index].selected;
            line.field("index", selected);
            // When status is modelled, results are modelled too. Otherwise the scripted result at
            // the selected index is used, and an index of -1 or past the end leaves the text
            // empty.
            if (bscan.status.empty())
                file.text.content = bscan_models_[node->index].result(selected, now);
            else if (selected >= 0 && static_cast<std::size_t>(selected) < bscan.results.size())
                file.text = bscan.results[static_cast<std::size_t>(selected)];
        }
        break;
    default:
        break;
    }
    // Every open gets a fresh handle from the counter, and every later request finds its state in
    // open_files_ through it.
    fi->fh = next_handle_++;
    // Direct I/O sends every read and write to this code with the caller's own size. Device nodes
    // are non-seekable, as their kernel counterparts are.
    fi->direct_io = 1;
    fi->nonseekable = node->kind == Kind::frontend || node->kind == Kind::demux;
    open_files_[fi->fh] = std::move(file);
    return finish(line, 0);
}

// Creating files is always refused, but the attempt is still logged.
int DvbFs::create(const char *path) {
    LogLine line(shown_path(path), "create");
    line.field("caller", caller_pid());
    return finish(line, -EACCES);
}

int DvbFs::read(const char *path, char *buf, std::size_t size, off_t offset, fuse_file_info *fi) {
    OpenFile *file = use_file(fi);
    if (file == nullptr)
        return -EBADF;
    LogLine line(shown_path(path), "read");
    line.field("caller", caller_pid()).field("size", static_cast<long long>(size));
    switch (file->node->kind) {
    case Kind::frontend:
        return finish(line, -EINVAL);
    case Kind::demux:
        return demux_read(*file, line, buf, size);
    default: {
        line.field("offset", static_cast<long long>(offset));
        if (file->text.error != 0)
            return finish(line, -file->text.error);
        const std::string &content = file->text.content;
        // The offset is clamped to the text's end, so reading "abc" at offset 5 returns 0 bytes,
        // which means end of file.
        const std::size_t start = std::min(static_cast<std::size_t>(offset), content.size());
        const std::size_t count = std::min(size, content.size() - start);
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(start), count, buf);
        line.field("text", std::string_view(content).substr(start, count));
        return finish(line, static_cast<long long>(count));
    }
    }
}

// Only the scan control files accept writes, and an accepted write always reports its whole size
// as written.
int DvbFs::write(const char *path, const char *buf, std::size_t size, off_t offset, fuse_file_info *fi) {
    OpenFile *file = use_file(fi);
    if (file == nullptr)
        return -EBADF;
    const std::string text(buf, size);
    LogLine line(shown_path(path), "write");
    line.field("caller", caller_pid())
        .field("size", static_cast<long long>(size))
        .field("offset", static_cast<long long>(offset))
        .field("text", text);
    const std::size_t index = file->node->index;
    switch (file->node->kind) {
    case Kind::bscan_start:
        // A new scan: the status sequence and the result selection start over.
        scenario_.bscans[index].status.restart();
        bscan_states_[index].selected = 0;
        bscan_models_[index].start(text, Clock::now());
        break;
    case Kind::bscan_results: {
        char *end = nullptr;
        const long long selected = std::strtoll(text.c_str(), &end, 10);
        // Text with no leading number, such as "x", selects -1, so the next open of results finds
        // no scripted entry. "2\n" selects entry 2.
        bscan_states_[index].selected = end == text.c_str() ? -1 : selected;
        break;
    }
    case Kind::bscan_stop:
        bscan_models_[index].stop(Clock::now());
        break;
    default:
        return finish(line, -EINVAL);
    }
    return finish(line, static_cast<long long>(size));
}

// Truncating a text file is logged and accepted without changing it; device nodes and directories
// give EINVAL.
int DvbFs::truncate(const char *path, off_t size) {
    const Node *node = find(path);
    if (node == nullptr)
        return -ENOENT;
    LogLine line(shown_path(path), "truncate");
    line.field("caller", caller_pid()).field("size", static_cast<long long>(size));
    const bool text_file = node->kind != Kind::frontend && node->kind != Kind::demux && node->kind != Kind::directory;
    return finish(line, text_file ? 0 : -EINVAL);
}

int DvbFs::flush(const char *path) {
    LogLine line(shown_path(path), "flush");
    line.field("caller", caller_pid());
    return finish(line, 0);
}

// The frontend model learns the open's flags again on release. Any held poll handle is freed
// before the handle's state is erased.
int DvbFs::release(const char *path, fuse_file_info *fi) {
    if (OpenFile *file = open_file(fi)) {
        if (file->node->kind == Kind::frontend)
            frontend_models_[file->node->index].release(file->flags);
        if (file->poll_handle != nullptr)
            fuse_pollhandle_destroy(file->poll_handle);
    }
    open_files_.erase(fi->fh);
    LogLine line(shown_path(path), "release");
    return finish(line, 0);
}

// Text files and unknown handles answer every request with ENOTTY, logged with the raw request
// number in hex.
int DvbFs::ioctl(const char *path, unsigned int cmd, void *arg, void *data, fuse_file_info *fi) {
    LogLine line(shown_path(path), "ioctl");
    line.field("caller", caller_pid());
    OpenFile *file = use_file(fi);
    if (file != nullptr && file->node->kind == Kind::frontend)
        return frontend_ioctl(file->node->index, *file, line, cmd, arg, data);
    if (file != nullptr && file->node->kind == Kind::demux)
        return demux_ioctl(*file, line, cmd, arg, data);
    line.hex_field("req", cmd);
    return finish(line, -ENOTTY);
}

// The checks run in a fixed order: unknown request, then null argument, then permission by open
// mode. Only then do scripted answers or the model come in, so a script never overrides these
// failures.
int DvbFs::frontend_ioctl(std::size_t index, const OpenFile &file, LogLine &line, unsigned int cmd,
                          const void *arg, void *data) {
    const char *const name = frontend_request_name(cmd);
    if (name == nullptr) {
        // The kernel's frontend answers other requests with its own ENOTSUPP,
        // which FUSE cannot carry; EOPNOTSUPP is the nearest.
        line.hex_field("req", cmd);
        return finish(line, -EOPNOTSUPP);
    }
    line.field("req", name);
    // The kernel fails a request whose argument it cannot reach before
    // anything else. FUSE copies a request's input before asking (so a bad
    // input pointer never gets here) and its output after the answer: a
    // NULL output pointer is the one case seen here.
    if (arg == nullptr)
        return finish(line, -EFAULT);
    if (!FrontendModel::permitted(file.flags, cmd))
        return finish(line, -EPERM);
    Frontend &fe = scenario_.frontends[index];
    FrontendModel &model = frontend_models_[index];
    const Time now = Clock::now();
    switch (cmd) {
    case FE_GET_INFO:
        return frontend_info(fe, model, line, data);
    case FE_SET_FRONTEND:
        return frontend_tune(fe, model, line, data, now);
    case FE_GET_FRONTEND: {
        // The tuning parameters always come from the model; they cannot be scripted.
        const dvb_frontend_parameters params = model.parameters();
        std::memcpy(data, &params, sizeof params);
        log_tuning(line, params, declared_type(fe));
        return finish(line, 0);
    }
    case FE_READ_STATUS:
        return read_word<std::uint32_t>(line, "status", fe.read_status, model.status(now), data);
    case FE_READ_SNR:
        return read_word<std::uint16_t>(line, "snr", fe.read_snr, model.snr(now), data);
    case FE_READ_SIGNAL_STRENGTH:
        return read_word<std::uint16_t>(line, "strength", fe.read_signal_strength, model.signal_strength(now), data);
    case FE_READ_BER:
        // Bit error rate and uncorrected blocks read 0 unless scripted.
        return read_word<std::uint32_t>(line, "ber", fe.read_ber, 0, data);
    default:
        // Only FE_READ_UNCORRECTED_BLOCKS gets here, since frontend_request_name has already
        // turned away every request outside its list.
        return read_word<std::uint32_t>(line, "blocks", fe.read_uncorrected_blocks, 0, data);
    }
}

int DvbFs::frontend_info(Frontend &fe, const FrontendModel &model, LogLine &line, void *data) {
    const Answer *const answer = scripted(fe.get_info);
    if (answer != nullptr && answer->error != 0)
        return finish(line, -answer->error);
    // A scripted value is the reported frontend type. This consumes one get_info answer, while
    // declared_type only looks at the list.
    const std::uint32_t type = answer != nullptr ? answer->value : declared_type(fe);
    const dvb_frontend_info info = model.info(type);
    std::memcpy(data, &info, sizeof info);
    line.field("type", type);
    return finish(line, 0);
}

// The parameters are logged by the declared type before any script is consulted, so a scripted
// failure still records what was asked for.
int DvbFs::frontend_tune(Frontend &fe, FrontendModel &model, LogLine &line, const void *data, Time now) {
    dvb_frontend_parameters params{};
    std::memcpy(&params, data, sizeof params);
    log_tuning(line, params, declared_type(fe));
    const Answer *const answer = scripted(fe.set_frontend);
    if (answer != nullptr && answer->error != 0)
        return finish(line, -answer->error);
    // Filters are brought up to now before the tune, so sections due until now are taken from the
    // multiplex tuned before it.
    advance_filters();
    // The model is told whether the tune came without a scripted answer.
    return finish(line, model.tune(params, declared_type(fe), answer == nullptr, now));
}

template <typename Word>
int DvbFs::read_word(LogLine &line, const char *key, Sequence<Answer> &script, Word modelled, void *data) {
    const Answer *const answer = scripted(script);
    if (answer != nullptr && answer->error != 0)
        return finish(line, -answer->error);
    const Word value = answer != nullptr ? static_cast<Word>(answer->value) : modelled;
    std::memcpy(data, &value, sizeof value);
    // Status is a bit set, so it is logged in hex; the other values are logged as numbers.
    if (std::strcmp(key, "status") == 0)
        line.hex_field(key, value);
    else
        line.field(key, value);
    return finish(line, 0);
}

int DvbFs::demux_ioctl(OpenFile &file, LogLine &line, unsigned int cmd, void *arg, void *data) {
    Demux &dmx = *scenario_.demux;
    DemuxFilter &filter = *file.filter;
    const Time now = Clock::now();
    // Sections due before the request reach the filter under its old settings before a set, start
    // or stop changes them.
    filter.advance(now, demux_reception());
    switch (cmd) {
    case DMX_SET_FILTER: {
        line.field("req", "DMX_SET_FILTER");
        dmx_sct_filter_params params{};
        std::memcpy(&params, data, sizeof params);
        line.field("pid", params.pid)
            .field("filter", hex_bytes(params.filter.filter, DMX_FILTER_SIZE))
            .field("mask", hex_bytes(params.filter.mask, DMX_FILTER_SIZE))
            .field("mode", hex_bytes(params.filter.mode, DMX_FILTER_SIZE))
            .field("timeout", params.timeout)
            .field("flags", params.flags);
        const Answer *const answer = scripted(dmx.set_filter);
        if (answer != nullptr && answer->error != 0)
            return finish(line, -answer->error);
        const int result = filter.set_filter(params, now);
        // A scripted success still applies the request to the filter, but the answer reported is 0
        // whatever the filter returned.
        return finish(line, answer != nullptr ? 0 : result);
    }
    case DMX_START: {
        line.field("req", "DMX_START");
        const Answer *const answer = scripted(dmx.start);
        if (answer != nullptr && answer->error != 0)
            return finish(line, -answer->error);
        const int result = filter.start(now);
        return finish(line, answer != nullptr ? 0 : result);
    }
    case DMX_STOP: {
        line.field("req", "DMX_STOP");
        const Answer *const answer = scripted(dmx.stop);
        if (answer != nullptr && answer->error != 0)
            return finish(line, -answer->error);
        return finish(line, filter.stop());
    }
    case DMX_SET_BUFFER_SIZE: {
        // The size is the argument itself, not a pointer.
        const auto size = reinterpret_cast<std::uintptr_t>(arg);
        line.field("req", "DMX_SET_BUFFER_SIZE").field("size", static_cast<long long>(size));
        // Resizing is never scripted; the filter refuses it with EBUSY while running.
        return finish(line, filter.set_buffer_size(size));
    }
    default:
        line.hex_field("req", cmd);
        return finish(line, -ENOTTY);
    }
}

int DvbFs::demux_read(OpenFile &file, LogLine &line, char *buf, std::size_t size) {
    Sequence<ReadAnswer> &script = scenario_.demux->read;
    if (!script.empty()) {
        const ReadAnswer &answer = script.next();
        if (answer.error != 0)
            return finish(line, -answer.error);
        // A scripted read gives at most `size` bytes; the rest of that answer is dropped. For
        // example, 100 scripted bytes read with size 64 give 64 bytes.
        const std::size_t count = std::min(size, answer.bytes.size());
        std::copy_n(answer.bytes.begin(), count, buf);
        return finish(line, static_cast<long long>(count));
    }
    DemuxFilter &filter = *file.filter;
    auto *const out = reinterpret_cast<std::uint8_t *>(buf);
    // Blocking follows only the flags given at open.
    const bool blocking = (file.flags & O_NONBLOCK) == 0;
    for (;;) {
        const Reception reception = demux_reception();
        filter.advance(Clock::now(), reception);
        const long result = filter.read(out, size);
        // Data, errors, and EAGAIN on a non-blocking descriptor return at once.
        if (result != -EAGAIN || !blocking)
            return finish(line, result);
        // A blocking read waits here, on the serving thread, for the next
        // section or the time-out; when nothing will ever come it fails with
        // EAGAIN instead of hanging the whole file system.
        const std::optional<Time> event = filter.next_event(reception);
        if (!event)
            return finish(line, result);
        // After the sleep the loop advances the filter again, so the section or time-out that was
        // due is what the next read finds.
        std::this_thread::sleep_until(*event);
    }
}

int DvbFs::poll(const char *path, fuse_file_info *fi, fuse_pollhandle *ph, unsigned *reventsp) {
    // Scripted answers notify nothing: a waiting caller sleeps until its own
    // time-out. A modelled demux keeps the handle until a section arrives or
    // its filter times out.
    const bool waiting = ph != nullptr;
    OpenFile *file = open_file(fi);
    // Only a modelled demux keeps the handle. For all other files, and for a scripted demux, it is
    // freed here and the request answers without waiting.
    if (file == nullptr || file->node->kind != Kind::demux || !scenario_.demux->poll.empty()) {
        if (waiting)
            fuse_pollhandle_destroy(ph);
        ph = nullptr;
    }
    if (file == nullptr)
        return -EBADF;
    LogLine line(shown_path(path), "poll");
    // The kernel adds POLLERR and POLLHUP to whatever the caller asked for.
    line.field("caller", caller_pid())
        .field("events", poll_events_text(fi->poll_events & ~static_cast<unsigned>(POLLERR | POLLHUP)))
        .field("wait", waiting ? 1 : 0);
    unsigned revents = 0;
    switch (file->node->kind) {
    case Kind::frontend:
        // A frontend reports no events.
        break;
    case Kind::demux: {
        if (scenario_.demux->poll.empty()) {
            revents = demux_poll(*file, ph);
            break;
        }
        // A waiting poll(2) asks again when its time-out ends; that second
        // request, straight after a "never", repeats it instead of taking
        // the next answer.
        const bool recheck = waiting && file->poll_waiting;
        // For example, with answers [never, ready], the first waiting poll takes never and the
        // same wait's second request repeats never. A poll after any other request takes ready.
        const PollAnswer answer = recheck ? PollAnswer{PollKind::never, 0} : scenario_.demux->poll.next();
        // The flag is set only by a fresh "never" on a waiting poll, so a repeated "never" does
        // not arm a third repeat.
        file->poll_waiting = waiting && !recheck && answer.kind == PollKind::never;
        line.field("recheck", recheck ? 1 : 0);
        // A scripted error ends the poll with that error and no events.
        if (answer.kind == PollKind::error)
            return finish(line.field("answer", "error"), -answer.error);
        line.field("answer", answer.kind == PollKind::ready ? "ready" : "never");
        if (answer.kind == PollKind::ready)
            revents = demux_ready_events;
        break;
    }
    default:
        revents = plain_file_events;
    }
    *reventsp = revents;
    line.field("revents", poll_events_text(revents));
    return finish(line, 0);
}

// At most one handle is held per file, and a newer poll replaces the older handle. The handle is
// kept only when nothing is ready, for wake_pollers to notify later; when something is ready it is
// freed, because the answer is given now.
unsigned DvbFs::demux_poll(OpenFile &file, fuse_pollhandle *ph) {
    file.filter->advance(Clock::now(), demux_reception());
    const unsigned revents = file.filter->poll_events();
    if (ph != nullptr) {
        if (file.poll_handle != nullptr)
            fuse_pollhandle_destroy(file.poll_handle);
        file.poll_handle = nullptr;
        if (revents == 0)
            file.poll_handle = ph;
        else
            fuse_pollhandle_destroy(ph);
    }
    return revents;
}

const fuse_operations &DvbFs::operations() {
    // The table is built once and shared. Each callback forwards to the DvbFs found through the
    // FUSE context.
    static const fuse_operations ops = [] {
        fuse_operations o{};
        o.init = [](fuse_conn_info *conn, fuse_config *cfg) -> void * {
            // O_TRUNC reaches open (and the log) instead of a separate setattr.
            conn->want |= FUSE_CAP_ATOMIC_O_TRUNC & conn->capable;
            cfg->direct_io = 1;
            // With no caching of entries or attributes, every lookup reaches getattr, so each one
            // is logged and sees the tree as it is now.
            cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
            return fuse_get_context()->private_data;
        };
        o.getattr = [](const char *path, struct stat *st, fuse_file_info *) { return self().getattr(path, st); };
        o.readdir = [](const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *,
                       fuse_readdir_flags) { return self().readdir(path, buf, filler); };
        o.readlink = [](const char *path, char *buf, std::size_t size) { return self().readlink(path, buf, size); };
        o.open = [](const char *path, fuse_file_info *fi) { return self().open(path, fi); };
        o.create = [](const char *path, mode_t, fuse_file_info *) { return self().create(path); };
        o.read = [](const char *path, char *buf, std::size_t size, off_t offset, fuse_file_info *fi) {
            return self().read(path, buf, size, offset, fi);
        };
        o.write = [](const char *path, const char *buf, std::size_t size, off_t offset, fuse_file_info *fi) {
            return self().write(path, buf, size, offset, fi);
        };
        o.truncate = [](const char *path, off_t size, fuse_file_info *) { return self().truncate(path, size); };
        o.flush = [](const char *path, fuse_file_info *) { return self().flush(path); };
        o.release = [](const char *path, fuse_file_info *fi) { return self().release(path, fi); };
        // `arg` is the caller's raw argument, a pointer or a value such as a buffer size, and
        // `data` is FUSE's copy of the data it points to.
        o.ioctl = [](const char *path, unsigned int cmd, void *arg, fuse_file_info *fi, unsigned int, void *data) {
            return self().ioctl(path, cmd, arg, data, fi);
        };
        o.poll = [](const char *path, fuse_file_info *fi, fuse_pollhandle *ph, unsigned *reventsp) {
            return self().poll(path, fi, ph, reventsp);
        };
        return o;
    }();
    return ops;
}

} // namespace tunersim
