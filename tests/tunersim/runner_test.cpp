// SPDX-License-Identifier: MIT
// `tunersim run` itself: exit status, what the command sees of /dev, /proc
// and /tmp, what the host does not see, paths under the host's /tmp,
// clean-up when the command or the runner is killed, runs without root (in
// a user namespace) and the set-up failures' messages.
#include "sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A directory under the host's /tmp (whatever TMPDIR says), removed at the end.
class HostTmpDir {
  public:
    HostTmpDir() {
        std::string pattern = "/tmp/tunersim-test.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~HostTmpDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    void write(const std::string &name, const std::string &content, fs::perms perms = fs::perms(0644)) const {
        std::ofstream(path + "/" + name, std::ios::binary) << content;
        fs::permissions(path + "/" + name, perms);
    }
    std::string path;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A tunersim run in the background, so the test can act while it runs;
// `wrapper` (which must exec tunersim in its own process) goes before it.
class Background {
  public:
    Background(const std::string &scenario, const std::vector<std::string> &command,
               const std::vector<std::string> &wrapper = {}) {
        dir.write("scenario.scn", scenario);
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {simtest::tunersim_path(), "run", "--calls", calls(), dir.path + "/scenario.scn", "--"});
        args.insert(args.end(), command.begin(), command.end());
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Background() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string calls() const { return dir.path + "/calls.log"; }

    // The runner's line with `op` once written, within a few seconds.
    std::optional<simtest::CallEntry> wait_for(const std::string &op) const {
        for (int i = 0; i < 1000; ++i) {
            for (const simtest::CallEntry &entry : simtest::parse_call_log(read_file(calls())))
                if (entry.path == "-" && entry.op == op)
                    return entry;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    int wait_exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    HostTmpDir dir;
    pid_t pid = -1;
};

// Gone or a zombie: either way it runs no more.
bool process_ended(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

bool wait_until_ended(long long pid) {
    for (int i = 0; i < 500; ++i) {
        if (process_ended(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(TunersimRunner, ExitStatusIsTheCommands) {
    SIM_REQUIRE();
    const simtest::SimRun exited = simtest::run_sim("# none\n", {"/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(exited.status, 7);
    const simtest::CallEntry *exit_line = exited.first("-", "exit");
    ASSERT_NE(exit_line, nullptr);
    EXPECT_EQ(exit_line->number("code"), 7);
    EXPECT_EQ(exit_line->result, "7");
    EXPECT_EQ(exit_line->number("pid"), exited.first("-", "start")->number("pid"));

    const simtest::SimRun killed = simtest::run_sim("# none\n", {"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.status, 137);
    ASSERT_NE(killed.first("-", "exit"), nullptr);
    EXPECT_EQ(killed.first("-", "exit")->number("signal"), 9);

    const simtest::SimRun missing = simtest::run_sim("# none\n", {"no-such-command-here"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("no-such-command-here: command not found"), std::string::npos) << missing.err;

    const simtest::SimRun not_executable = simtest::run_sim("# none\n", {"/etc/hostname"});
    EXPECT_EQ(not_executable.status, 126);
}

TEST(TunersimRunner, BadScenarioStopsBeforeTheCommand) {
    SIM_REQUIRE();
    const simtest::SimRun run = simtest::run_sim("frontend 0 0\nFE_READ_STATUS locked\n", {"/bin/touch", "/tmp/ran"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("scenario.scn:2: bad value 'locked'"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(run.tmp_dir + "/ran"));
    EXPECT_TRUE(run.calls.empty());
}

TEST(TunersimRunner, CommandSeesWorkingDevAndProcWhileTheHostSeesNothing) {
    SIM_REQUIRE();
    const bool host_had_dvb = fs::exists("/dev/dvb");
    const std::string made = "/dev/tunersim-test-" + std::to_string(getpid());
    const simtest::SimRun run = simtest::run_sim(
        "frontend 0 0\nbscan 1\n",
        {"/bin/sh", "-c",
         "echo hi > /dev/null && echo null-ok\n"
         "echo fd-ok | cat /dev/fd/0\n"
         "readlink /proc/self/exe\n"
         "grep -q tunersim /proc/self/mountinfo && echo mounts-visible\n"
         "test -d /proc/$$/task && echo pid-dir\n"
         "ls /proc/stb/frontend; ls /dev/dvb/adapter0\n"
         "touch /tmp/made-inside && echo tmp-ok\n"
         "mkdir " + made + " && echo dev-writable\n"
         "mkdir /proc/nope 2>/dev/null || echo proc-read-only\n"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string exe_line = "/readlink\n"; // /proc/self resolves to the reading process
    const std::size_t exe_end = run.out.find(exe_line);
    ASSERT_NE(exe_end, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(0, 14), "null-ok\nfd-ok\n");
    EXPECT_EQ(run.out.substr(exe_end + exe_line.size()),
              "mounts-visible\npid-dir\n1\nfrontend0\ntmp-ok\ndev-writable\nproc-read-only\n");
    EXPECT_TRUE(fs::exists(run.tmp_dir + "/made-inside")); // --tmp binds that directory on /tmp
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(fs::exists("/proc/stb"));
    EXPECT_EQ(fs::exists("/dev/dvb"), host_had_dvb);
    EXPECT_FALSE(simtest::host_has_tunersim_mount());
}

// Without --tmp the command shares the host's /tmp: a program and its files
// there are reachable however they are named (here through a shell, which
// looks the path up only inside), and what the command leaves stays. With
// --tmp DIR, /tmp is DIR alone.
TEST(TunersimRunner, TheHostsTmpStaysUnlessTmpOptionGiven) {
    SIM_REQUIRE();
    HostTmpDir dir;
    dir.write("scenario.scn", "# none\n");
    dir.write("host-file", "from the host\n");
    dir.write("prog", "#!/bin/sh\ncat \"$1\"; echo left > \"$2\"\n", fs::perms(0755));
    const std::string command = dir.path + "/prog " + dir.path + "/host-file " + dir.path + "/left-behind";
    const simtest::ProcessResult shared = simtest::run_process(
        {simtest::tunersim_path(), "run", dir.path + "/scenario.scn", "--", "/bin/sh", "-c", command});
    ASSERT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(shared.out, "from the host\n");
    EXPECT_EQ(read_file(dir.path + "/left-behind"), "left\n");

    fs::create_directory(dir.path + "/private");
    std::ofstream(dir.path + "/private/mine") << "in DIR\n";
    const simtest::ProcessResult replaced = simtest::run_process(
        {simtest::tunersim_path(), "run", "--tmp", dir.path + "/private", dir.path + "/scenario.scn", "--", "/bin/sh",
         "-c", "ls /tmp; test -e " + dir.path + " || echo host-tmp-hidden"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "mine\nhost-tmp-hidden\n");
}

struct CoveredCommand {
    const char *name;
    bool script;
};

class TunersimCoveredPaths : public testing::TestWithParam<CoveredCommand> {};

// Scenario, call log, --tmp directory and command all lie under the host's
// /tmp, which the command's namespace covers.
TEST_P(TunersimCoveredPaths, StillWork) {
    SIM_REQUIRE();
    HostTmpDir dir;
    dir.write("scenario.scn", "frontend 0 0\n");
    fs::create_directory(dir.path + "/tmp");
    if (GetParam().script)
        dir.write("command", "#!/bin/sh\n/bin/ls /dev/dvb/adapter0\n", fs::perms(0755));
    else
        fs::copy_file(DVBPOKE_PATH, dir.path + "/command");
    const std::vector<std::string> args = {"open", "/dev/dvb/adapter0/frontend0", "rdwr"};
    std::vector<std::string> command = {simtest::tunersim_path(), "run",          "--calls",  dir.path + "/calls.log",
                                        "--tmp",                  dir.path + "/tmp", dir.path + "/scenario.scn", "--",
                                        dir.path + "/command"};
    if (!GetParam().script)
        command.insert(command.end(), args.begin(), args.end());
    const simtest::ProcessResult run = simtest::run_process(command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().script ? "frontend0\n" : "open 3\n");
    EXPECT_NE(read_file(dir.path + "/calls.log").find(" - exit "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, TunersimCoveredPaths,
                         testing::Values(CoveredCommand{"Program", false}, CoveredCommand{"Script", true}),
                         [](const auto &param) { return std::string(param.param.name); });

// A work directory under the host's /tmp that any user may read, holding
// copies of the built programs: the build tree may lie where only root gets.
class SharedWorkDir : public HostTmpDir {
  public:
    SharedWorkDir() {
        fs::permissions(path, fs::perms(0755));
        for (const std::string &program :
             {simtest::tunersim_path(), simtest::chanprobe_path(), simtest::satsweep_path()})
            fs::copy_file(program, path + "/" + fs::path(program).filename().string());
        fs::copy_file(simtest::samples_dir() + "/nit-single.bin", path + "/nit-single.bin");
    }
    std::string tunersim() const { return path + "/tunersim"; }
};

// The set-up failures met most often, each provoked for real around the
// runner (as root, in namespaces of the test's own), with the message that
// names cause and remedy. Each wrapper ends in `exec "$@"` with the runner's
// command line.
struct SetupFailure {
    const char *name;
    std::vector<std::string> wrapper;
    const char *err;
};

std::vector<std::string> in_mount_namespace(const std::string &script) {
    return {"/usr/bin/unshare", "--mount", "sh", "-c", script + " && exec \"$@\"", "sh"};
}

class TunersimSetupFailures : public testing::TestWithParam<SetupFailure> {};

TEST_P(TunersimSetupFailures, NameTheCauseAndTheRemedy) {
    SIM_REQUIRE();
    SharedWorkDir dir;
    dir.write("scenario.scn", "frontend 0 0\n");
    std::vector<std::string> command = GetParam().wrapper;
    command.insert(command.end(), {dir.tunersim(), "run", dir.path + "/scenario.scn", "--", "/bin/echo", "ran"});
    const simtest::ProcessResult run = simtest::run_process(command);
    EXPECT_EQ(run.status, 125);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunersimSetupFailures,
    testing::Values(
        SetupFailure{"NoFuseDevice", in_mount_namespace("mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3"),
                     "tunersim: opening /dev/fuse: No such file or directory\n"
                     "tunersim: no FUSE device: load the module as root ('modprobe fuse', package fuse3); in a "
                     "container, pass the device in (--device /dev/fuse)\n"},
        SetupFailure{"NotTheFuseDevice", in_mount_namespace("mount --bind /dev/null /dev/fuse"),
                     "tunersim: mounting the FUSE file system: Invalid argument\n"
                     "tunersim: /dev/fuse is character device 1:3, not the FUSE device (character device 10:229): "
                     "replace it as root ('rm /dev/fuse && mknod -m 0666 /dev/fuse c 10 229')\n"},
        // An ordinary user (any uid) where /dev/fuse is root's alone.
        SetupFailure{"NoAccessToTheFuseDevice",
                     in_mount_namespace("dev=\"$(dirname \"$1\")/dev\" && mkdir \"$dev\" && "
                                        "mount -t tmpfs tmpfs \"$dev\" && mknod -m 600 \"$dev/fuse\" c 10 229 && "
                                        "mount --bind \"$dev/fuse\" /dev/fuse && "
                                        "set -- setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\""),
                     "tunersim: opening /dev/fuse: Permission denied\n"
                     "tunersim: this user may not open /dev/fuse: as root, 'chmod 0666 /dev/fuse' (as a normal "
                     "Debian install has it), or add the user to the group owning it ('usermod -aG GROUP USER', "
                     "GROUP from 'ls -l /dev/fuse', then log in again); or run tunersim as root\n"},
        // Without CAP_SYS_ADMIN the runner needs a user namespace; the
        // test's own user namespace allows none below it.
        SetupFailure{"NoUserNamespaces",
                     {"/usr/bin/unshare", "--user", "--map-root-user", "sh", "-c",
                      "echo 0 > /proc/sys/user/max_user_namespaces && "
                      "exec setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin \"$@\"",
                      "sh"},
                     "tunersim: creating a user namespace: No space left on device\n"
                     "tunersim: needs root or a user namespace of its own, and user namespaces are switched off "
                     "(user.max_user_namespaces = 0): allow them as root ('sysctl -w "
                     "user.max_user_namespaces=10000') or run tunersim as root\n"}),
    [](const auto &param) { return std::string(param.param.name); });

// Root without CAP_SYS_ADMIN (as in a default container) may not mount, so
// the runner takes the user namespace, where root stays root.
TEST(TunersimRunner, WithoutTheRightToMountRunsInAUserNamespace) {
    SIM_REQUIRE();
    HostTmpDir dir;
    dir.write("scenario.scn", "frontend 0 0\n");
    const simtest::ProcessResult run = simtest::run_process(
        {"/usr/bin/setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin", simtest::tunersim_path(), "run",
         dir.path + "/scenario.scn", "--", "/bin/sh", "-c",
         "awk '{ print $1, $2, $3 }' /proc/self/uid_map && exec " DVBPOKE_PATH " open /dev/dvb/adapter0/frontend0 rdwr"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0 0 1\nopen 3\n");
}

// tunersim as a front-end developer runs it: as an ordinary user, the one
// that SIMTEST_USER names (scripts/test.sh creates one and lets it use
// /dev/fuse, as a normal Debian install lets every user). The programs and
// their files lie under the host's /tmp, in a directory of that user.
class TunersimAsUser : public testing::Test {
  protected:
    void SetUp() override {
        SIM_REQUIRE(); // root, to become the user
        const char *name = std::getenv("SIMTEST_USER");
        if (name == nullptr || *name == '\0')
            GTEST_SKIP() << "no ordinary user to run tunersim as: SIMTEST_USER is not set (scripts/test.sh sets it)";
        const passwd *user = getpwnam(name);
        if (user == nullptr || user->pw_uid == 0)
            GTEST_SKIP() << "SIMTEST_USER=" << name << " is no ordinary user of this system";
        uid = user->pw_uid;
        as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(user->pw_gid),
                   "--init-groups", "--reset-env"};
        if (run_as_user({"/usr/bin/test", "-r", "/dev/fuse", "-a", "-w", "/dev/fuse"}).status != 0)
            GTEST_SKIP() << "user " << name << " may not use /dev/fuse (scripts/test.sh makes it 0666)";
        ASSERT_EQ(chown(dir.path.c_str(), user->pw_uid, user->pw_gid), 0);
    }

    simtest::ProcessResult run_as_user(const std::vector<std::string> &argv) const {
        std::vector<std::string> command = as_user;
        command.insert(command.end(), argv.begin(), argv.end());
        return simtest::run_process(command);
    }

    // `tunersim run --calls calls.log OPTIONS scenario.scn -- COMMAND` as the user.
    simtest::ProcessResult run_sim_as_user(const std::string &scenario, const std::vector<std::string> &options,
                                           const std::vector<std::string> &command) const {
        dir.write("scenario.scn", scenario);
        std::vector<std::string> argv = {dir.tunersim(), "run", "--calls", calls_path()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {dir.path + "/scenario.scn", "--"});
        argv.insert(argv.end(), command.begin(), command.end());
        return run_as_user(argv);
    }

    std::string calls_path() const { return dir.path + "/calls.log"; }
    std::vector<simtest::CallEntry> calls() const { return simtest::parse_call_log(read_file(calls_path())); }

    SharedWorkDir dir;
    uid_t uid = 0;
    std::vector<std::string> as_user;
};

uid_t owner_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST_F(TunersimAsUser, ChanprobeTunesCapturesAndLogs) {
    const std::string tmp = dir.path + "/tmp";
    fs::create_directory(tmp);
    ASSERT_EQ(chown(tmp.c_str(), uid, static_cast<gid_t>(-1)), 0);
    const simtest::ProcessResult run = run_sim_as_user(
        "frontend 0 0\nFE_READ_STATUS 0x03 0x1f\nFE_READ_SNR 200\ndemux\nread file:nit-single.bin\n",
        {"--tmp", tmp}, {dir.path + "/chanprobe", "474000000", "8", "0", "0", "--debug"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "eeee0000:3a01:0101:0101:00001:00000200\n"
                       "eeee0000:3a01:0101:0102:00002:00000200\n"
                       "eeee0000:3a01:0101:0103:00003:00000200\n");
    EXPECT_EQ(run.err, "Freq: 474000000, Band: 8, Prov: 'Tunersim Network', Lcn: 3\n");
    std::vector<std::string> device_calls;
    for (const simtest::CallEntry &entry : calls())
        if (entry.path != "-")
            device_calls.push_back(entry.path.substr(entry.path.rfind('/') + 1) + " " + entry.op + " " +
                                   entry.field("req") + " " + entry.result);
    EXPECT_EQ(device_calls, (std::vector<std::string>{
                                "frontend0 open  0", "frontend0 ioctl FE_SET_FRONTEND 0",
                                "frontend0 ioctl FE_READ_STATUS 0", "frontend0 ioctl FE_READ_STATUS 0",
                                "frontend0 ioctl FE_READ_SNR 0", "demux0 open  0", "demux0 ioctl DMX_SET_FILTER 0",
                                "demux0 ioctl DMX_START 0", "demux0 poll  0", "demux0 read  65",
                                "demux0 ioctl DMX_STOP 0", "demux0 flush  0", "demux0 release  0",
                                "frontend0 flush  0", "frontend0 release  0"}));
    // The debug log went to DIR, as the user's file; the call log is the user's too.
    EXPECT_NE(read_file(tmp + "/chanprobe.log").find("Lcn: 3"), std::string::npos);
    EXPECT_EQ(owner_of(tmp + "/chanprobe.log"), uid);
    EXPECT_EQ(owner_of(calls_path()), uid);
}

TEST_F(TunersimAsUser, SatsweepRunsTheDriversBlindScan) {
    const simtest::ProcessResult run =
        run_sim_as_user("bscan 0\nstatus 0 0\nstatus 1 2\nresult 1200000 27500000 0\nresult 1362000 22000000 1\n", {},
                        {dir.path + "/satsweep", "950", "2150", "2", "45", "1", "0", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "OK VERTICAL 10950000 27500000 DVB-S INVERSION_AUTO PILOT_OFF FEC_3_4 QPSK ROLLOFF_35\n"
                       "OK VERTICAL 11112000 22000000 DVB-S2 INVERSION_AUTO PILOT_OFF FEC_3_4 8PSK ROLLOFF_35\n");
    std::vector<std::string> writes;
    for (const simtest::CallEntry &entry : calls())
        if (entry.op == "write")
            writes.push_back(entry.path + " <- " + entry.field("text"));
    EXPECT_EQ(writes, (std::vector<std::string>{"/proc/stb/frontend/0/bscan_start <- 950000 2150000 2000000 45000000\n",
                                                "/proc/stb/frontend/0/bscan_results <- 0\n",
                                                "/proc/stb/frontend/0/bscan_results <- 1\n",
                                                "/proc/stb/frontend/0/bscan_stop <- 1\n"}));
}

// Root in its namespace, the user on the host: the command can do no more
// there than the user could.
TEST_F(TunersimAsUser, TheCommandIsRootOnlyInItsNamespace) {
    const simtest::ProcessResult run = run_sim_as_user(
        "frontend 0 0\n", {},
        {"/bin/sh", "-c",
         "id -u; awk '{ print $1, $2, $3 }' /proc/self/uid_map; "
         "touch /etc/tunersim-test 2>/dev/null || echo host-files-refused"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n0 " + std::to_string(uid) + " 1\nhost-files-refused\n");
    EXPECT_FALSE(fs::exists("/etc/tunersim-test"));
    EXPECT_FALSE(simtest::host_has_tunersim_mount());
}

TEST(TunersimRunner, SignalToTheRunnerReachesTheCommandAndLeavesNothing) {
    SIM_REQUIRE();
    Background run("frontend 0 0\nbscan 0\n", {"/bin/sleep", "30"});
    const auto start = run.wait_for("start");
    ASSERT_TRUE(start.has_value());
    // While it runs, the host sees none of its mounts.
    EXPECT_FALSE(simtest::host_has_tunersim_mount());
    EXPECT_FALSE(fs::exists("/proc/stb"));

    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait_exit(), 128 + SIGTERM);
    const auto exit_line = run.wait_for("exit");
    ASSERT_TRUE(exit_line.has_value());
    EXPECT_EQ(exit_line->number("signal"), SIGTERM);
    EXPECT_TRUE(process_ended(start->number("pid")));
    EXPECT_FALSE(simtest::host_has_tunersim_mount());
}

// Also from a user namespace (root without CAP_SYS_ADMIN takes one), whose
// entry changes the command's credentials.
TEST(TunersimRunner, KillingTheRunnerKillsTheCommand) {
    SIM_REQUIRE();
    for (const std::vector<std::string> &wrapper :
         {std::vector<std::string>{}, {"/usr/bin/setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin"}}) {
        SCOPED_TRACE(wrapper.empty() ? "as root" : "in a user namespace");
        Background run("frontend 0 0\ndemux\n", {"/bin/sleep", "30"}, wrapper);
        const auto start = run.wait_for("start");
        ASSERT_TRUE(start.has_value());
        kill(run.pid, SIGKILL);
        EXPECT_EQ(run.wait_exit(), 128 + SIGKILL);
        EXPECT_TRUE(wait_until_ended(start->number("pid")));
        EXPECT_FALSE(simtest::host_has_tunersim_mount());
    }
}

} // namespace
