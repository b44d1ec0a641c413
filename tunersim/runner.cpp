// SPDX-License-Identifier: MIT
#include "runner.h"

#include "calllog.h"
#include "dvbfs.h"
#include "scenario.h"

#include <fuse3/fuse_lowlevel.h>
#include <linux/capability.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tunersim {

namespace {

// Where the FUSE file system is mounted while its directories are bound to
// their places; unmounted again before the command starts.
constexpr const char *staging_dir = "/dev/.tunersim-fs";

// A set-up step that failed: what failed and, where the cause is one the
// user can act on, the cause and what to do about it.
class SetupError : public std::runtime_error {
  public:
    explicit SetupError(const std::string &what, std::string remedy_text = {})
        : std::runtime_error(what), remedy(std::move(remedy_text)) {}
    std::string remedy;
};

class CommandError : public std::runtime_error {
  public:
    CommandError(int exit_status, const std::string &message) : std::runtime_error(message), status(exit_status) {}
    int status;
};

void report(const SetupError &e) {
    std::fprintf(stderr, "tunersim: %s\n", e.what());
    if (!e.remedy.empty())
        std::fprintf(stderr, "tunersim: %s\n", e.remedy.c_str());
}

void check(long rc, const std::string &what) {
    if (rc < 0)
        throw SetupError(what + ": " + std::strerror(errno));
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

std::string fd_path(int fd, const std::string &name = {}) {
    return "/proc/self/fd/" + std::to_string(fd) + (name.empty() ? "" : "/" + name);
}

// Descriptors 0 to 2 must be taken, or files the runner opens would land
// there and reach the command as its standard streams.
void ensure_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) < 0)
            throw SetupError(std::string("cannot open /dev/null: ") + std::strerror(errno));
}

struct Executable {
    Fd fd; // kept open so the command runs even if its directory is covered
    std::string path;
    struct stat st {};
};

Executable find_executable(const std::string &name) {
    std::string path;
    if (name.find('/') != std::string::npos) {
        path = name;
    } else {
        const char *search = std::getenv("PATH");
        std::string dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
        std::size_t pos = 0;
        while (path.empty() && pos <= dirs.size()) {
            std::size_t end = dirs.find(':', pos);
            if (end == std::string::npos)
                end = dirs.size();
            const std::string dir = end > pos ? dirs.substr(pos, end - pos) : ".";
            std::string candidate = dir;
            candidate.append("/").append(name);
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                path = candidate;
            pos = end + 1;
        }
        if (path.empty())
            throw CommandError(exit_not_found, name + ": command not found");
    }
    Executable exe;
    exe.path = path;
    exe.fd.reset(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (exe.fd.get() < 0)
        throw CommandError(errno == ENOENT ? exit_not_found : exit_not_runnable, path + ": " + std::strerror(errno));
    if (fstat(exe.fd.get(), &exe.st) < 0 || !S_ISREG(exe.st.st_mode) || access(path.c_str(), X_OK) != 0)
        throw CommandError(exit_not_runnable, path + ": not an executable file");
    return exe;
}

// A setting under /proc/sys as text without its newline, "" when unreadable.
std::string read_setting(const char *path) {
    const Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    char text[64];
    const ssize_t n = fd.get() >= 0 ? ::read(fd.get(), text, sizeof text) : -1;
    if (n <= 0)
        return {};
    std::string value(text, static_cast<std::size_t>(n));
    if (value.back() == '\n')
        value.pop_back();
    return value;
}

void write_setting(const std::string &path, const std::string &text, const std::string &remedy) {
    const Fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::write(fd.get(), text.data(), text.size()) < 0)
        throw SetupError("writing " + path + ": " + std::strerror(errno), remedy);
}

// The remedy where a container's set-up is the likely cause.
std::string in_a_container() {
    return "in a container, run tunersim as root with --cap-add SYS_ADMIN --device /dev/fuse "
           "--security-opt apparmor=unconfined (or --privileged)";
}

// Why this system gives an ordinary user no working user namespace, and what
// to change; `error` is unshare's, or 0 when a later step failed.
std::string user_namespace_blocker(int error) {
    const std::string or_root = " or run tunersim as root";
    if (read_setting("/proc/sys/kernel/unprivileged_userns_clone") == "0")
        return "unprivileged user namespaces are switched off (kernel.unprivileged_userns_clone = 0): allow them "
               "as root ('sysctl -w kernel.unprivileged_userns_clone=1')" + or_root;
    const std::string limit = read_setting("/proc/sys/user/max_user_namespaces");
    if (limit == "0")
        return "user namespaces are switched off (user.max_user_namespaces = 0): allow them as root "
               "('sysctl -w user.max_user_namespaces=10000')" + or_root;
    if (error == ENOSPC || error == EUSERS)
        return "no more user namespaces are allowed (user.max_user_namespaces = " + limit +
               "): raise the limit as root ('sysctl -w user.max_user_namespaces=...')" + or_root;
    if (read_setting("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == "1")
        return "AppArmor keeps unprivileged user namespaces from mounting "
               "(kernel.apparmor_restrict_unprivileged_userns = 1): run tunersim as root";
    return "a security policy (seccomp, AppArmor, SELinux) refuses user namespaces to this process: run tunersim "
           "as root; " + in_a_container();
}

// Whether this process may mount in its own mount namespace (CAP_SYS_ADMIN),
// as root normally may and an ordinary user may not.
bool may_mount() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> caps{};
    if (syscall(SYS_capget, &header, caps.data()) < 0)
        return geteuid() == 0;
    return (caps.at(CAP_TO_INDEX(CAP_SYS_ADMIN)).effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

// Gives the sandbox child a mount namespace of its own. A process that may
// not mount first gets a user namespace in which its user is root: there it
// may mount a tmpfs, bind mounts and (Linux 4.18 and later) FUSE in the
// mount namespace it owns, with no more rights on the host than before.
void enter_namespaces(bool own_user_namespace) {
    if (!own_user_namespace) {
        if (unshare(CLONE_NEWNS) < 0)
            throw SetupError(std::string("creating a mount namespace: ") + std::strerror(errno),
                             "a security policy refuses mount namespaces to this process; " + in_a_container());
        return;
    }
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0) {
        const int error = errno;
        throw SetupError(std::string("creating a user namespace: ") + std::strerror(error),
                         "needs root or a user namespace of its own, and " + user_namespace_blocker(error));
    }
    const std::string remedy = "cannot set up its user namespace: " + user_namespace_blocker(0);
    write_setting("/proc/self/setgroups", "deny", remedy); // the kernel's condition for a gid map
    write_setting("/proc/self/uid_map", "0 " + uid + " 1", remedy);
    write_setting("/proc/self/gid_map", "0 " + gid + " 1", remedy);
}

// The namespace's first mount, where a policy that forbids mounting shows.
void make_mounts_private(bool own_user_namespace) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return;
    const int error = errno;
    std::string remedy;
    if (error == EPERM)
        remedy = own_user_namespace ? "may not mount in its user namespace: " + user_namespace_blocker(0)
                                    : "a security policy forbids mounting; " + in_a_container();
    throw SetupError(std::string("making the mount tree private: ") + std::strerror(error), remedy);
}

Fd open_fuse_device() {
    Fd fd(open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (fd.get() >= 0)
        return fd;
    const int error = errno;
    std::string remedy;
    if (error == ENOENT || error == ENXIO || error == ENODEV)
        remedy = "no FUSE device: load the module as root ('modprobe fuse', package fuse3); in a container, pass "
                 "the device in (--device /dev/fuse)";
    else if (error == EACCES)
        remedy = "this user may not open /dev/fuse: as root, 'chmod 0666 /dev/fuse' (as a normal Debian install "
                 "has it), or add the user to the group owning it ('usermod -aG GROUP USER', GROUP from "
                 "'ls -l /dev/fuse', then log in again); or run tunersim as root";
    else if (error == EPERM)
        remedy = "/dev/fuse is not allowed to this process: in a container, pass it in (--device /dev/fuse)";
    throw SetupError(std::string("opening /dev/fuse: ") + std::strerror(error), remedy);
}

// "character device 1:3", "a regular file", ...: what stands at a device path.
std::string describe_file(const struct stat &st) {
    const std::string numbers = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (S_ISCHR(st.st_mode))
        return "character device " + numbers;
    if (S_ISBLK(st.st_mode))
        return "block device " + numbers;
    return S_ISREG(st.st_mode) ? "a regular file" : "another kind of file";
}

void mount_fuse(int fuse_fd, bool own_user_namespace) {
    const std::string options = "fd=" + std::to_string(fuse_fd) + ",rootmode=40000,user_id=" +
                                std::to_string(getuid()) + ",group_id=" + std::to_string(getgid()) + ",allow_other";
    if (mount("tunersim", staging_dir, "fuse.tunersim", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        return;
    const int error = errno;
    std::string remedy;
    constexpr unsigned fuse_major = 10; // the kernel's fixed numbers for /dev/fuse
    constexpr unsigned fuse_minor = 229;
    struct stat st {};
    if (error == EINVAL && fstat(fuse_fd, &st) == 0 &&
        (!S_ISCHR(st.st_mode) || major(st.st_rdev) != fuse_major || minor(st.st_rdev) != fuse_minor))
        remedy = "/dev/fuse is " + describe_file(st) + ", not the FUSE device (character device 10:229): replace it "
                 "as root ('rm /dev/fuse && mknod -m 0666 /dev/fuse c 10 229')";
    else if (error == ENODEV)
        remedy = "the kernel has no FUSE file system: load it as root ('modprobe fuse', package fuse3)";
    else if (error == EPERM && own_user_namespace)
        remedy = "this kernel refuses FUSE mounts in a user namespace (Linux 4.18 and later allow them): run "
                 "tunersim as root";
    throw SetupError(std::string("mounting the FUSE file system: ") + std::strerror(error), remedy);
}

void mount_tmpfs(const char *target, const char *options, unsigned long flags) {
    check(mount("tmpfs", target, "tmpfs", flags, options), std::string("mounting a tmpfs on ") + target);
}

void bind_mount(const std::string &source, const std::string &target, bool recursive) {
    check(mount(source.c_str(), target.c_str(), nullptr, MS_BIND | (recursive ? MS_REC : 0), nullptr),
          "binding " + target);
}

template <typename Visit> void for_each_entry(int dir_fd, Visit visit) {
    DIR *dir = fdopendir(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr)
        throw SetupError(std::string("cannot list a directory: ") + std::strerror(errno));
    rewinddir(dir); // the duplicate shares its offset with dir_fd
    // cppcheck-suppress readdirCalled ; readdir is safe on a stream of one thread, readdir_r is deprecated
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            visit(name);
    }
    closedir(dir);
}

// Fills the fresh tmpfs on /dev with the host's entries (bound from the old
// directory, reached through its descriptor) except any real "dvb".
void rebuild_dev(int old_dev) {
    for_each_entry(old_dev, [&](const std::string &name) {
        if (name == "dvb" || "/dev/" + name == staging_dir)
            return;
        struct stat st {};
        if (fstatat(old_dev, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
            return;
        const std::string target = "/dev/" + name;
        if (S_ISLNK(st.st_mode)) {
            char link[PATH_MAX];
            const ssize_t n = readlinkat(old_dev, name.c_str(), link, sizeof link);
            check(n, "reading /dev/" + name);
            check(symlink(std::string(link, static_cast<std::size_t>(n)).c_str(), target.c_str()),
                  "creating " + target);
        } else if (S_ISDIR(st.st_mode)) {
            check(mkdir(target.c_str(), st.st_mode & 07777), "creating " + target);
            bind_mount(fd_path(old_dev, name), target, true);
        } else {
            Fd placeholder(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            check(placeholder.get(), "creating " + target);
            bind_mount(fd_path(old_dev, name), target, false);
        }
    });
}

// Serves the file system on a thread of the runner, which stays in the
// host's mount namespace and so can never wait on its own mount.
class FuseServer {
  public:
    FuseServer(DvbFs &fs, Fd fuse_fd) : fs_(fs) {
        fuse_args args = FUSE_ARGS_INIT(0, nullptr);
        fuse_opt_add_arg(&args, "tunersim");
        // The files belong to the command's root. The kernel reads these ids
        // in the mount's user namespace: without root, the runner's own user
        // does not exist there, and files of unknown owners cannot be written.
        fuse_opt_add_arg(&args, "-ouid=0,gid=0");
        fuse_ = fuse_new(&args, &DvbFs::operations(), sizeof(fuse_operations), &fs);
        fuse_opt_free_args(&args);
        if (fuse_ == nullptr)
            throw SetupError("fuse_new failed");
        // libfuse takes an already mounted /dev/fuse descriptor as "/dev/fd/N".
        const std::string device = "/dev/fd/" + std::to_string(fuse_fd.get());
        if (fuse_mount(fuse_, device.c_str()) != 0) {
            fuse_destroy(fuse_);
            throw SetupError("fuse_mount failed");
        }
        fuse_fd.release();
        stop_.reset(eventfd(0, EFD_CLOEXEC));
        if (stop_.get() < 0) {
            fuse_destroy(fuse_);
            throw SetupError(std::string("eventfd: ") + std::strerror(errno));
        }
        thread_ = std::thread([this] { serve(); });
    }
    FuseServer(const FuseServer &) = delete;
    FuseServer &operator=(const FuseServer &) = delete;

    ~FuseServer() {
        const std::uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) < 0)
            std::perror("tunersim: stopping the file system");
        thread_.join();
        fuse_unmount(fuse_);
        fuse_destroy(fuse_); // closes /dev/fuse, which ends the connection
    }

  private:
    void serve() {
        fuse_session *session = fuse_get_session(fuse_);
        fuse_buf buf{};
        pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        while (fuse_session_exited(session) == 0) {
            // Wake in time for the next section or filter time-out a
            // waiting poll(2) is owed.
            const std::optional<Time> wakeup = fs_.next_wakeup();
            int timeout_ms = -1;
            if (wakeup) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeup - Clock::now());
                timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
            }
            const int ready = ::poll(fds, 2, timeout_ms);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready == 0) {
                fs_.wake_pollers();
                continue;
            }
            if (fds[1].revents != 0) {
                serve_queued(session, buf);
                break;
            }
            if (!serve_one(session, buf))
                break;
        }
        std::free(buf.mem);
    }

    // Serves the next request; false when the connection has ended.
    static bool serve_one(fuse_session *session, fuse_buf &buf) {
        const int res = fuse_session_receive_buf(session, &buf);
        if (res == -EINTR || res == -EAGAIN)
            return true;
        if (res <= 0)
            return false;
        fuse_session_process_buf(session, &buf);
        return true;
    }

    // The kernel queues the release of a file that a process closed as it
    // exited without waiting for the answer: serve what is queued when the
    // command has ended, so that its last calls reach the call log too.
    static void serve_queued(fuse_session *session, fuse_buf &buf) {
        pollfd queued{fuse_session_fd(session), POLLIN, 0};
        while (::poll(&queued, 1, 0) > 0 && (queued.revents & POLLIN) != 0)
            if (!serve_one(session, buf))
                return;
    }

    DvbFs &fs_;
    fuse *fuse_ = nullptr;
    Fd stop_;
    std::thread thread_;
};

// Messages from the sandbox child to the runner over a socket pair.
constexpr char message_fuse_fd = 'F'; // carries the mounted /dev/fuse descriptor
constexpr char message_ready = 'R';   // carries the time stamp taken just before exec

void send_message(int sock, char kind, const std::string &payload, int fd = -1) {
    std::string data(1, kind);
    data += payload;
    iovec iov{data.data(), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    }
    check(sendmsg(sock, &msg, MSG_NOSIGNAL), "talking to the runner");
}

struct Message {
    char kind = 0; // 0: the other side closed the socket
    std::string payload;
    Fd fd;
};

Message receive_message(int sock) {
    char data[128];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    Message message;
    if (n <= 0)
        return message;
    message.kind = data[0];
    message.payload.assign(data + 1, static_cast<std::size_t>(n - 1));
    for (cmsghdr *cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
            message.fd.reset(fd);
        }
    }
    return message;
}

struct Layout {
    bool dvb = false; // any frontend or the demux
    bool stb = false; // any blind-scan frontend
};

// Sets up the private mount layout in the sandbox child, which is already in
// its own mount namespace. The runner serves the file system meanwhile.
void build_sandbox(const Layout &layout, bool own_user_namespace, int tmp_dir_fd, int sock) {
    // Opened inside the namespaces: the kernel mounts FUSE only for a
    // descriptor opened in the user namespace that mounts it.
    const Fd fuse_fd = open_fuse_device();
    Fd old_dev(open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    check(old_dev.get(), "opening /dev");
    Fd host_proc(open_tree(AT_FDCWD, "/proc", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    check(host_proc.get(), "cloning /proc");

    mount_tmpfs("/dev", "mode=755", MS_NOSUID);
    rebuild_dev(old_dev.get());

    check(mkdir(staging_dir, 0700), std::string("creating ") + staging_dir);
    mount_fuse(fuse_fd.get(), own_user_namespace);
    send_message(sock, message_fuse_fd, {}, fuse_fd.get());
    const std::string fs_root = staging_dir;

    if (layout.dvb) {
        check(mkdir("/dev/dvb", 0755), "creating /dev/dvb");
        bind_mount(fs_root + "/dvb", "/dev/dvb", false);
    }
    if (tmp_dir_fd >= 0)
        bind_mount(fd_path(tmp_dir_fd), "/tmp", true);

    // The served /proc covers the real one, which moves to /proc/.host below
    // it; /proc/stb gets a mount of its own so that it stays writable when
    // /proc becomes read-only.
    bind_mount(fs_root + "/proc", "/proc", false);
    check(move_mount(host_proc.get(), "", AT_FDCWD, "/proc/.host", MOVE_MOUNT_F_EMPTY_PATH),
          "moving procfs to /proc/.host");
    if (layout.stb)
        bind_mount(fs_root + "/proc/stb", "/proc/stb", false);
    check(mount(nullptr, "/proc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr),
          "making /proc read-only");

    check(umount2(staging_dir, MNT_DETACH), std::string("unmounting ") + staging_dir);
    check(rmdir(staging_dir), std::string("removing ") + staging_dir);
}

// The sandbox child: builds the mount namespace, reports ready, waits for
// the runner to log the start, then becomes the command.
[[noreturn]] void sandbox_child(const RunOptions &options, const Layout &layout, const Executable &exe, int sock,
                                const sigset_t &mask, pid_t parent) {
    try {
        const bool own_user_namespace = !may_mount();
        enter_namespaces(own_user_namespace);
        // Set after entering a user namespace, whose new credentials may
        // clear it; a runner gone before that is caught by the check.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(exit_setup);
        make_mounts_private(own_user_namespace);
        // Opened after unshare: a bind source must belong to this namespace.
        Fd tmp_dir;
        if (!options.tmp_dir.empty()) {
            tmp_dir.reset(open(options.tmp_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            check(tmp_dir.get(), "opening " + options.tmp_dir);
        }
        build_sandbox(layout, own_user_namespace, tmp_dir.get(), sock);
        send_message(sock, message_ready, monotonic_stamp());
        if (receive_message(sock).kind != message_ready)
            _exit(exit_setup);
    } catch (const SetupError &e) {
        report(e);
        _exit(exit_setup);
    }

    std::vector<char *> argv(options.command.size() + 1, nullptr); // ends with a null pointer
    std::transform(options.command.begin(), options.command.end(), argv.begin(),
                   [](const std::string &arg) { return const_cast<char *>(arg.c_str()); });
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    struct stat now {};
    if (stat(exe.path.c_str(), &now) == 0 && now.st_dev == exe.st.st_dev && now.st_ino == exe.st.st_ino)
        execve(exe.path.c_str(), argv.data(), environ);
    else
        execveat(exe.fd.get(), "", argv.data(), environ, AT_EMPTY_PATH);
    if (errno == ENOENT) {
        // A script run through its descriptor needs the descriptor to stay open.
        fcntl(exe.fd.get(), F_SETFD, 0);
        execveat(exe.fd.get(), "", argv.data(), environ, AT_EMPTY_PATH);
    }
    const int error = errno;
    std::fprintf(stderr, "tunersim: cannot execute %s: %s\n", exe.path.c_str(), std::strerror(error));
    _exit(error == ENOENT ? exit_not_found : exit_not_runnable);
}

int exit_status(int raw_status) {
    return WIFSIGNALED(raw_status) ? 128 + WTERMSIG(raw_status) : WEXITSTATUS(raw_status);
}

// The runner's side: serves the file system once the child has mounted it,
// logs the command's start and exit, and passes on signals until the child
// (the command, once it has started) is gone.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one event loop, a branch per event it waits for
int serve_until_exit(pid_t child, Fd sock, DvbFs &fs, const Executable &exe, const CallLog &log,
                     const sigset_t &waited) {
    Fd signals(signalfd(-1, &waited, SFD_CLOEXEC));
    check(signals.get(), "signalfd");
    std::unique_ptr<FuseServer> server;
    bool started = false;
    for (;;) {
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {sock.get(), POLLIN, 0}};
        if (::poll(fds, sock.get() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            check(-1, "poll");
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            if (::read(signals.get(), &info, sizeof info) != sizeof info)
                continue;
            if (info.ssi_signo != SIGCHLD) {
                kill(child, static_cast<int>(info.ssi_signo));
                continue;
            }
            int raw = 0;
            if (waitpid(child, &raw, WNOHANG) != child)
                continue;
            const int status = exit_status(raw);
            if (started) {
                LogLine line("-", "exit");
                line.field("pid", child);
                if (WIFSIGNALED(raw))
                    line.field("signal", WTERMSIG(raw));
                else
                    line.field("code", WEXITSTATUS(raw));
                log.write(line.finish(status));
            }
            return status;
        }
        if (sock.get() >= 0 && fds[1].revents != 0) {
            Message message = receive_message(sock.get());
            if (message.kind == message_fuse_fd && message.fd.get() >= 0) {
                server = std::make_unique<FuseServer>(fs, std::move(message.fd));
            } else if (message.kind == message_ready) {
                LogLine line(message.payload, "-", "start");
                log.write(line.field("pid", child).field("command", exe.path).finish(0));
                started = true;
                send_message(sock.get(), message_ready, {});
            } else {
                sock.reset(-1); // the child has exec'd or died; SIGCHLD tells which
            }
        }
    }
}

Layout layout_of(const Scenario &scenario) {
    return Layout{!scenario.frontends.empty() || scenario.demux.has_value(), !scenario.bscans.empty()};
}

} // namespace

int run(const RunOptions &options) {
    Scenario scenario;
    try {
        scenario = load_scenario(options.scenario_path);
    } catch (const ScenarioError &e) {
        std::fprintf(stderr, "tunersim: %s\n", e.what());
        return exit_usage;
    }
    try {
        ensure_standard_fds();
        Fd log_fd;
        if (!options.calls_path.empty()) {
            log_fd.reset(open(options.calls_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
            check(log_fd.get(), "opening " + options.calls_path);
        }
        const Executable exe = find_executable(options.command.at(0));
        const CallLog log(log_fd.get());
        Fd host_proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        check(host_proc.get(), "opening /proc");
        int socks[2];
        check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socks), "socketpair");
        Fd runner_sock(socks[0]);
        Fd child_sock(socks[1]);

        sigset_t waited;
        sigset_t previous;
        sigemptyset(&waited);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            sigaddset(&waited, sig);
        // Blocked before the server thread exists, so only the signalfd sees them.
        sigprocmask(SIG_BLOCK, &waited, &previous);

        const Layout layout = layout_of(scenario);
        const pid_t parent = getpid();
        const pid_t child = fork();
        check(child, "fork");
        if (child == 0) {
            runner_sock.reset(-1);
            sandbox_child(options, layout, exe, child_sock.get(), previous, parent);
        }
        child_sock.reset(-1);
        DvbFs fs(std::move(scenario), log, host_proc.get());
        return serve_until_exit(child, std::move(runner_sock), fs, exe, log, waited);
    } catch (const CommandError &e) {
        std::fprintf(stderr, "tunersim: %s\n", e.what());
        return e.status;
    } catch (const SetupError &e) {
        report(e);
        return exit_setup;
    }
}

} // namespace tunersim
