// SPDX-License-Identifier: MIT
// `tunersim run` itself: exit status, what the command sees of /dev, /proc
// and /tmp, what the host does not see, paths under the host's /tmp, and
// clean-up when the command or the runner is killed.
#include "sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// A tunersim run in the background, so the test can act while it runs.
class Background {
  public:
    Background(const std::string &scenario, const std::vector<std::string> &command) {
        dir.write("scenario.scn", scenario);
        std::vector<std::string> args = {simtest::tunersim_path(), "run", "--calls", calls(),
                                         dir.path + "/scenario.scn", "--"};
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

TEST(TunersimRunner, KillingTheRunnerKillsTheCommand) {
    SIM_REQUIRE();
    Background run("frontend 0 0\ndemux\n", {"/bin/sleep", "30"});
    const auto start = run.wait_for("start");
    ASSERT_TRUE(start.has_value());
    kill(run.pid, SIGKILL);
    EXPECT_EQ(run.wait_exit(), 128 + SIGKILL);
    EXPECT_TRUE(wait_until_ended(start->number("pid")));
    EXPECT_FALSE(simtest::host_has_tunersim_mount());
}

} // namespace
