#include "runner.h"

#include "calllog.h"
#include "dvbfs.h"
#include "scenario.h"

#include <fuse3/fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace tunersim {

namespace {

// Where the FUSE file system is mounted while its directories are bound to
// their places; unmounted again before the command starts.
constexpr const char *staging_dir = "/dev/.tunersim-fs";

class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CommandError : public std::runtime_error {
  public:
    CommandError(int exit_status, const std::string &message) : std::runtime_error(message), status(exit_status) {}
    int status;
};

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
            const std::string candidate = dir + "/" + name;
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

bool is_number(const std::string &name) { return name.find_first_not_of("0123456789") == std::string::npos; }

// Procfs cannot hold new directories, so /proc becomes a read-only tmpfs with
// "stb" and a symlink into the real procfs (kept at /proc/.host) for every
// other top-level name; "self" -> ".host/self" still resolves per process.
void cover_proc(int host_proc_tree, bool with_stb) {
    mount_tmpfs("/proc", "mode=555", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    check(mkdir("/proc/.host", 0555), "creating /proc/.host");
    check(move_mount(host_proc_tree, "", AT_FDCWD, "/proc/.host", MOVE_MOUNT_F_EMPTY_PATH),
          "moving procfs to /proc/.host");
    Fd host(open("/proc/.host", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    check(host.get(), "opening /proc/.host");
    for_each_entry(host.get(), [&](const std::string &name) {
        if (name == "stb" || is_number(name))
            return;
        check(symlink((".host/" + name).c_str(), ("/proc/" + name).c_str()), "creating /proc/" + name);
    });
    if (with_stb) {
        check(mkdir("/proc/stb", 0555), "creating /proc/stb");
        bind_mount(std::string(staging_dir) + "/stb", "/proc/stb", false);
    }
    check(mount(nullptr, "/proc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr),
          "making /proc read-only");
}

// Serves the file system on a thread of its own; the runner's other thread
// never touches the mount while it could be waiting for this one.
class FuseServer {
  public:
    FuseServer(DvbFs &fs, Fd fuse_fd) {
        fuse_args args = FUSE_ARGS_INIT(0, nullptr);
        fuse_opt_add_arg(&args, "tunersim");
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
        while (!fuse_session_exited(session)) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents != 0)
                break;
            const int res = fuse_session_receive_buf(session, &buf);
            if (res == -EINTR || res == -EAGAIN)
                continue;
            if (res <= 0)
                break;
            fuse_session_process_buf(session, &buf);
        }
        std::free(buf.mem);
    }

    fuse *fuse_ = nullptr;
    Fd stop_;
    std::thread thread_;
};

// The private mount layout: /dev, /tmp and /proc covered, the emulated files
// bound at /dev/dvb and /proc/stb. Must run inside a private mount namespace.
class Sandbox {
  public:
    Sandbox(DvbFs &fs, int tmp_dir_fd) {
        Fd fuse_fd(open("/dev/fuse", O_RDWR | O_CLOEXEC));
        check(fuse_fd.get(), "opening /dev/fuse");
        Fd old_dev(open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        check(old_dev.get(), "opening /dev");
        Fd host_proc(open_tree(AT_FDCWD, "/proc", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
        check(host_proc.get(), "cloning /proc");

        mount_tmpfs("/dev", "mode=755", MS_NOSUID);
        rebuild_dev(old_dev.get());

        check(mkdir(staging_dir, 0700), std::string("creating ") + staging_dir);
        const std::string options = "fd=" + std::to_string(fuse_fd.get()) + ",rootmode=40000,user_id=" +
                                    std::to_string(getuid()) + ",group_id=" + std::to_string(getgid()) +
                                    ",allow_other";
        check(mount("tunersim", staging_dir, "fuse.tunersim", MS_NOSUID | MS_NODEV, options.c_str()),
              "mounting the FUSE file system");
        server_ = std::make_unique<FuseServer>(fs, std::move(fuse_fd));

        if (fs.has_dvb()) {
            check(mkdir("/dev/dvb", 0755), "creating /dev/dvb");
            bind_mount(std::string(staging_dir) + "/dvb", "/dev/dvb", false);
        }
        if (tmp_dir_fd >= 0)
            bind_mount(fd_path(tmp_dir_fd), "/tmp", true);
        else
            mount_tmpfs("/tmp", "mode=1777", MS_NOSUID | MS_NODEV);
        cover_proc(host_proc.get(), fs.has_stb());

        check(umount2(staging_dir, MNT_DETACH), std::string("unmounting ") + staging_dir);
        check(rmdir(staging_dir), std::string("removing ") + staging_dir);
    }

  private:
    std::unique_ptr<FuseServer> server_;
};

const int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct ChildExit {
    int raw_status;
    int exit_status;
};

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_command(const Executable &exe, char *const argv[], const sigset_t &mask, pid_t parent) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(exit_setup);
    struct stat now {};
    if (stat(exe.path.c_str(), &now) == 0 && now.st_dev == exe.st.st_dev && now.st_ino == exe.st.st_ino)
        execve(exe.path.c_str(), argv, environ);
    else
        execveat(exe.fd.get(), "", argv, environ, AT_EMPTY_PATH);
    if (errno == ENOENT) {
        // A script run through its descriptor needs the descriptor to stay open.
        fcntl(exe.fd.get(), F_SETFD, 0);
        execveat(exe.fd.get(), "", argv, environ, AT_EMPTY_PATH);
    }
    const int error = errno;
    const char *text = std::strerror(error);
    const char prefix[] = "tunersim: cannot execute ";
    (void)!::write(2, prefix, sizeof prefix - 1);
    (void)!::write(2, exe.path.data(), exe.path.size());
    (void)!::write(2, ": ", 2);
    (void)!::write(2, text, std::strlen(text));
    (void)!::write(2, "\n", 1);
    _exit(error == ENOENT ? exit_not_found : exit_not_runnable);
}

// Waits for the child, passing on the signals that would end the runner.
ChildExit wait_for(pid_t child, const sigset_t &waited) {
    for (;;) {
        siginfo_t info{};
        const int sig = sigwaitinfo(&waited, &info);
        if (sig < 0)
            continue;
        if (sig != SIGCHLD) {
            kill(child, sig);
            continue;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            if (WIFSIGNALED(status))
                return {status, 128 + WTERMSIG(status)};
            return {status, WEXITSTATUS(status)};
        }
    }
}

int run_in_sandbox(const RunOptions &options, Scenario scenario, const Executable &exe, const CallLog &log) {
    sigset_t waited, previous;
    sigemptyset(&waited);
    for (const int sig : forwarded_signals)
        sigaddset(&waited, sig);
    sigaddset(&waited, SIGCHLD);
    // Blocked before any thread starts, so only sigwaitinfo below sees them.
    pthread_sigmask(SIG_BLOCK, &waited, &previous);

    check(unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)");
    check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "making the mount tree private");

    // Opened after unshare: a bind source must belong to this namespace.
    Fd tmp_dir;
    if (!options.tmp_dir.empty()) {
        tmp_dir.reset(open(options.tmp_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        check(tmp_dir.get(), "opening " + options.tmp_dir);
    }
    DvbFs fs(std::move(scenario), log);
    Sandbox sandbox(fs, tmp_dir.get());

    std::vector<char *> argv;
    for (const std::string &arg : options.command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    LogLine start("-", "start");
    const pid_t parent = getpid();
    const pid_t child = fork();
    check(child, "fork");
    if (child == 0)
        exec_command(exe, argv.data(), previous, parent);
    log.write(start.field("pid", child).field("command", exe.path).finish(0));

    const ChildExit done = wait_for(child, waited);
    LogLine exit_line("-", "exit");
    exit_line.field("pid", child);
    if (WIFSIGNALED(done.raw_status))
        exit_line.field("signal", WTERMSIG(done.raw_status));
    else
        exit_line.field("code", done.exit_status);
    log.write(exit_line.finish(done.exit_status));
    return done.exit_status;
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
        return run_in_sandbox(options, std::move(scenario), exe, CallLog(log_fd.get()));
    } catch (const CommandError &e) {
        std::fprintf(stderr, "tunersim: %s\n", e.what());
        return e.status;
    } catch (const SetupError &e) {
        std::fprintf(stderr, "tunersim: %s\n", e.what());
        return exit_setup;
    }
}

} // namespace tunersim
