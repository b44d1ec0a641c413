// SPDX-License-Identifier: MIT
#include "sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace simtest {

namespace {

// The program at `built`, unless the environment variable names another one.
std::string program_path(const char *variable, const char *built) {
    // An unset or empty variable falls back to the built path.
    const char *path = std::getenv(variable);
    return path != nullptr && *path != '\0' ? path : built;
}

} // namespace

// tunersim itself has no environment override, unlike the two programs below.
std::string tunersim_path() { return TUNERSIM_PATH; }
std::string chanprobe_path() { return program_path("SIMTEST_CHANPROBE", CHANPROBE_PATH); }
std::string satsweep_path() { return program_path("SIMTEST_SATSWEEP", SATSWEEP_PATH); }
std::string samples_dir() { return SAMPLES_DIR; }

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, which read_tmp relies on for missing
    // files.
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string make_work_dir() {
    const char *base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, which is why the pattern is passed as writable data
    // and returned afterwards.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/simtest.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return {};
    }
    return pattern;
}

// Reads a value in the log's quoting: bare up to a space, or "..." with escapes.
bool read_value(const std::string &line, std::size_t &pos, std::string &value) {
    // pos starts at the value's first character and is left just past it: after the closing quote,
    // or at the space or the line end after a bare value.
    value.clear();
    if (pos < line.size() && line[pos] == '"') {
        for (++pos; pos < line.size(); ++pos) {
            char c = line[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            // An escape takes the next character; n, r, t and xHH are translated, and any other,
            // such as a quote or a backslash, stands for itself.
            if (c == '\\' && ++pos < line.size()) {
                switch (line[pos]) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'x':
                    // \x needs two hex digits and still a closing quote after them, so fewer than
                    // three characters left fail the value.
                    if (pos + 2 >= line.size())
                        return false;
                    c = static_cast<char>(std::stoi(line.substr(pos + 1, 2), nullptr, 16));
                    pos += 2;
                    break;
                default: c = line[pos];
                }
            }
            value += c;
        }
        // Reaching the line end without a closing quote fails the value.
        return false;
    }
    const std::size_t end = line.find(' ', pos);
    value = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    return true;
}

// Runs argv with stdin from /dev/null and stdout/stderr into files; calls
// `while_running` (when set) about every 20 ms until it ends.
ProcessResult spawn(const std::vector<std::string> &argv, const std::string &out_path, const std::string &err_path,
                    double timeout_seconds, const std::function<void()> &while_running = {}) {
    ProcessResult result;
    // args points into the strings of argv, which stay alive until execv, and ends with the null
    // pointer execv requires.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // The child sets up its own streams, truncating the output files. It exits 125 when a
        // redirect fails and 127 when exec fails, so these statuses tell a setup failure apart
        // from the command's own.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(125);
        // The command's first open gets descriptor 3, as in a fresh shell.
        close_range(3, ~0U, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd wait_fd{pidfd, POLLIN, 0};
    const double deadline = monotonic_now() + timeout_seconds;
    constexpr int watch_interval_ms = 20;
    int ready = 0;
    for (double left = timeout_seconds; left > 0; left = deadline - monotonic_now()) {
        // The added millisecond keeps a fraction of a millisecond left from becoming a zero
        // timeout that returns at once; 0.0004 s left gives 1 ms.
        const int left_ms = static_cast<int>(left * 1000) + 1;
        // With a watcher the wait is cut into slices of at most 20 ms, and the watcher runs after
        // each slice that ends without the child exiting.
        ready = poll(&wait_fd, 1, while_running ? std::min(left_ms, watch_interval_ms) : left_ms);
        if (ready > 0)
            break;
        if (ready == 0 && while_running)
            while_running();
    }
    // A poll error (ready < 0) is handled like a timeout: the child is killed, so waitpid below
    // reaps it instead of waiting on a running process.
    if (ready <= 0) {
        result.timed_out = true;
        kill(pid, SIGKILL);
    }
    close(pidfd);
    int status = 0;
    // Retried on EINTR so that a signal cannot leave status unset.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal becomes 128 plus its number, as a shell reports it: SIGKILL after a timeout gives
    // 137.
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    // The output files are read only after the child is reaped, so they hold all it wrote.
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// The words of SIMTEST_WRAPPER, split on white space; none when unset.
std::vector<std::string> wrapper_words() {
    const char *wrapper = std::getenv("SIMTEST_WRAPPER");
    std::istringstream in(wrapper != nullptr ? wrapper : "");
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

bool CallEntry::has(const std::string &key) const {
    // When a line repeats a key, the first field with that key wins, here and in field().
    for (const auto &[k, v] : fields)
        if (k == key)
            return true;
    return false;
}

std::string CallEntry::field(const std::string &key) const {
    for (const auto &[k, v] : fields)
        if (k == key)
            return v;
    return {};
}

long long CallEntry::number(const std::string &key) const {
    if (!has(key)) {
        ADD_FAILURE() << "no field " << key << " in: " << line;
        return -1;
    }
    // A decoded value, NAME(RAW), gives its raw number.
    const std::string value = field(key);
    // For "NAME(0x1f)" the text between the last parenthesis and the closing one, "0x1f", is
    // parsed. Base 0 takes decimal, 0x hex and leading-zero octal, and stoll throws on anything
    // else.
    const std::size_t open = value.rfind('(');
    if (!value.empty() && value.back() == ')' && open != std::string::npos)
        return std::stoll(value.substr(open + 1, value.size() - open - 2), nullptr, 0);
    return std::stoll(value, nullptr, 0);
}

long long CallEntry::result_value() const {
    if (failed()) {
        // The name after the minus is matched against glibc's errno names by trying every number
        // from 1 to 4095, so "-EIO" gives -5.
        const std::string name = result.substr(1);
        for (int error = 1; error < 4096; ++error) {
            const char *known = strerrorname_np(error);
            if (known != nullptr && name == known)
                return -error;
        }
        ADD_FAILURE() << "unknown errno name in: " << line;
        return -1;
    }
    return std::stoll(result);
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end - pos));
        // A last line without a line feed is still returned, and a final line feed adds no empty
        // line: "a\n\nb\n" gives "a", "", "b".
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::optional<CallEntry> parse_call_line(const std::string &line) {
    CallEntry entry;
    entry.line = line;
    // The result is what follows the last " -> ", so an arrow inside an earlier value does not cut
    // the line there.
    const std::size_t arrow = line.rfind(" -> ");
    const std::size_t after_time = line.find(' ');
    const std::size_t after_path = line.find(' ', after_time + 1);
    // Time, path and op must all lie before the arrow; a line that starts with a space, or has
    // fewer than three words before the arrow, is rejected.
    if (arrow == std::string::npos || after_time == 0 || after_path == std::string::npos || after_path >= arrow)
        return std::nullopt;
    // pos ends the op; with no fields it is the space that opens " -> ", so pos equals arrow and
    // the field loop is skipped.
    std::size_t pos = line.find(' ', after_path + 1);
    if (pos > arrow)
        return std::nullopt;
    try {
        // stod throws on a time that is not a number, which rejects the line.
        entry.time = std::stod(line.substr(0, after_time));
    } catch (const std::exception &) {
        return std::nullopt;
    }
    entry.path = line.substr(after_time + 1, after_path - after_time - 1);
    entry.op = line.substr(after_path + 1, pos - after_path - 1);
    entry.result = line.substr(arrow + 4);
    while (pos < arrow) {
        // ++pos steps over the space before each key.
        const std::size_t equals = line.find('=', ++pos);
        if (equals == std::string::npos || equals > arrow)
            return std::nullopt;
        const std::string key = line.substr(pos, equals - pos);
        pos = equals + 1;
        std::string value;
        // Each value must end at the arrow or at a space before the next key. "1.5 /dev/x ioctl
        // req=A -> 0" parses to time 1.5, path /dev/x, op ioctl, field req=A and result "0".
        if (!read_value(line, pos, value) || pos > arrow || (pos < arrow && line[pos] != ' '))
            return std::nullopt;
        entry.fields.emplace_back(key, value);
    }
    return entry;
}

std::vector<CallEntry> parse_call_log(const std::string &text) {
    std::vector<CallEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A line out of grammar fails the test but is skipped, so the other entries still reach
        // the caller.
        if (auto entry = parse_call_line(line))
            entries.push_back(std::move(*entry));
        else
            ADD_FAILURE() << "call log line out of grammar: " << line;
    }
    return entries;
}

// The members are default-initialized first, and move assignment then takes over the other
// object's state.
SimRun::SimRun(SimRun &&other) noexcept { *this = std::move(other); }

SimRun &SimRun::operator=(SimRun &&other) noexcept {
    status = other.status;
    timed_out = other.timed_out;
    out = std::move(other.out);
    err = std::move(other.err);
    calls = std::move(other.calls);
    dir = std::move(other.dir);
    tmp_dir = std::move(other.tmp_dir);
    // Cleared because a moved-from string is not guaranteed empty; otherwise both objects would
    // remove the same directory when destroyed.
    other.dir.clear();
    return *this;
}

SimRun::~SimRun() {
    // SIMTEST_KEEP set to any value, even an empty one, keeps the directory for inspection.
    if (!dir.empty() && std::getenv("SIMTEST_KEEP") == nullptr) {
        std::error_code ignored;
        // The error_code overload lets a failed removal pass silently instead of throwing out of
        // the destructor.
        std::filesystem::remove_all(dir, ignored);
    }
}

std::vector<CallEntry> SimRun::find(const std::string &path, const std::string &op) const {
    std::vector<CallEntry> found;
    for (const CallEntry &entry : calls)
        if ((path.empty() || entry.path == path) && (op.empty() || entry.op == op))
            found.push_back(entry);
    return found;
}

std::vector<CallEntry> SimRun::ioctls(const std::string &path, const std::string &request) const {
    std::vector<CallEntry> found;
    // Requests are matched on the text of the req field as logged, such as "FE_READ_STATUS".
    for (const CallEntry &entry : find(path, "ioctl"))
        if (entry.field("req") == request)
            found.push_back(entry);
    return found;
}

// The pointer points into calls and stays valid while this SimRun lives and calls is not changed.
const CallEntry *SimRun::first(const std::string &path, const std::string &op) const {
    for (const CallEntry &entry : calls)
        if ((path.empty() || entry.path == path) && (op.empty() || entry.op == op))
            return &entry;
    return nullptr;
}

double SimRun::start_time() const {
    // "-" and "start" are the path and op of the runner's own start line.
    const CallEntry *start = first("-", "start");
    if (start == nullptr) {
        ADD_FAILURE() << "no start line in the call log";
        // Without a start line the test fails and 0 is returned, so since_start then gives the raw
        // clock time.
        return 0;
    }
    return start->time;
}

std::string SimRun::read_tmp(const std::string &name) const { return read_file(tmp_dir + "/" + name); }

namespace {

// SIMTEST_TIMEOUT_SCALE as a positive number; 1 when unset or not one.
double timeout_scale() {
    const char *text = std::getenv("SIMTEST_TIMEOUT_SCALE");
    if (text == nullptr)
        return 1;
    char *end = nullptr;
    const double scale = std::strtod(text, &end);
    // Only a whole positive number counts: "2" gives 2, while "2x", "0" and "-1" each give 1.
    return end != text && *end == '\0' && scale > 0 ? scale : 1;
}

// run_sim without the wrapper: `command` is run as given.
SimRun run_sim_command(const std::string &scenario_text, const std::vector<std::string> &command,
                       const SimOptions &options) {
    SimRun run;
    run.dir = make_work_dir();
    if (run.dir.empty())
        return run;
    // A caller's tmp_dir is used as it is; only a fresh one is created and opened up.
    run.tmp_dir = options.tmp_dir.empty() ? run.dir + "/tmp" : options.tmp_dir;
    if (options.tmp_dir.empty()) {
        mkdir(run.tmp_dir.c_str(), 0700);
        // chmod follows mkdir because mkdir's mode is cut by the umask; 01777 makes the directory
        // world-writable with the sticky bit, as /tmp is.
        chmod(run.tmp_dir.c_str(), 01777);
    }
    std::string text = scenario_text;
    // 9 is the length of "@SAMPLES@"; every occurrence is replaced, and the search goes on from
    // where the replacement starts.
    for (std::size_t at = text.find("@SAMPLES@"); at != std::string::npos; at = text.find("@SAMPLES@", at))
        text.replace(at, 9, samples_dir());
    const std::string scenario = run.dir + "/scenario.scn";
    const std::string calls = run.dir + "/calls.log";
    write_file(scenario, text);
    // prepare runs after the scenario is written and before tunersim starts, so the files it makes
    // are in /tmp before the command's first call.
    if (options.prepare)
        options.prepare(run.tmp_dir);
    std::vector<std::string> runner = {tunersim_path(), "run", "--calls", calls, "--tmp", run.tmp_dir, scenario, "--"};
    runner.insert(runner.end(), command.begin(), command.end());
    // The call log as written so far: complete lines only.
    std::vector<CallEntry> calls_so_far;
    std::string unread;
    std::ifstream log;
    const auto watch = [&] {
        // The log is opened lazily, and the open is tried again on each pass until it works,
        // because tunersim may not have created the file when the first slice ends.
        if (!log.is_open())
            log.open(calls, std::ios::binary);
        // clear() resets the end-of-file state of the previous pass, so reading resumes where it
        // stopped and picks up the lines written since.
        log.clear();
        unread.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        // Only text up to a line feed is parsed, and a partly written last line waits in unread
        // for the next pass. Lines out of grammar are dropped silently here; the full parse after
        // the run reports them.
        for (std::size_t end = unread.find('\n'); end != std::string::npos; end = unread.find('\n')) {
            if (auto entry = parse_call_line(unread.substr(0, end)))
                calls_so_far.push_back(std::move(*entry));
            unread.erase(0, end + 1);
        }
        options.watch(calls_so_far);
    };
    // The watcher is passed only when options.watch is set; without it spawn waits in one poll for
    // the whole time left.
    ProcessResult result = spawn(runner, run.dir + "/stdout", run.dir + "/stderr", options.timeout_seconds,
                                 options.watch ? std::function<void()>(watch) : std::function<void()>());
    run.status = result.status;
    run.timed_out = result.timed_out;
    run.out = std::move(result.out);
    run.err = std::move(result.err);
    // calls is parsed again from the whole file after the run, apart from calls_so_far, so every
    // line is checked against the grammar once.
    run.calls = parse_call_log(read_file(calls));
    return run;
}

} // namespace

SimRun run_sim(const std::string &scenario_text, const std::vector<std::string> &argv, const SimOptions &options) {
    // The command is the launcher words, then the wrapper words, then argv, so the launcher is
    // never wrapped.
    std::vector<std::string> command = options.launcher;
    const std::vector<std::string> wrapper = wrapper_words();
    command.insert(command.end(), wrapper.begin(), wrapper.end());
    command.insert(command.end(), argv.begin(), argv.end());
    SimOptions scaled = options;
    // The scale is applied to a copy, so the caller's options stay unchanged.
    scaled.timeout_seconds *= timeout_scale();
    return run_sim_command(scenario_text, command, scaled);
}

double monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ProcessResult run_process(const std::vector<std::string> &argv, double timeout_seconds) {
    const std::string dir = make_work_dir();
    // The work directory holds only the two output files and is removed once they are read into
    // result.
    ProcessResult result = spawn(argv, dir + "/stdout", dir + "/stderr", timeout_seconds);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

bool sim_available(std::string *why) {
    // The lambda runs once, at the first call, as a static local initializer; every later call,
    // whatever `why` is, gets the stored reason.
    static const std::string reason = [] () -> std::string {
        if (tunersim_path().empty())
            return "tunersim is not part of this build";
        // Root is not needed: without it tunersim runs in a user namespace,
        // and the trial run below tells when the system allows neither.
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("tunersim needs read and write access to /dev/fuse: ") + std::strerror(errno);
        SimOptions options;
        options.timeout_seconds = 30;
        // Without the wrapper: this checks the runner, not the wrapper.
        const SimRun trial = run_sim_command("# nothing\n", {"/bin/true"}, options);
        // The scenario does nothing and the command is /bin/true, so a non-zero status means the
        // runner itself failed, and its standard error becomes the reason.
        if (trial.status != 0)
            return "tunersim cannot run here: " + trial.err;
        return {};
    }();
    if (why != nullptr)
        *why = reason;
    // An empty reason means tunersim is available.
    return reason.empty();
}

bool host_has_tunersim_mount() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    // In mountinfo the file system type follows the " - " separator, so this matches only a mount
    // whose type is fuse.tunersim.
    while (std::getline(mounts, line))
        if (line.find(" - fuse.tunersim ") != std::string::npos)
            return true;
    return false;
}

} // namespace simtest
