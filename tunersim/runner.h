// SPDX-License-Identifier: MIT
// `tunersim run`: serves a scenario through FUSE and runs one command in a
// private mount namespace where the emulated files appear at their real paths;
// without the right to mount, inside a user namespace of its own.
#pragma once

#include <string>
#include <vector>

namespace tunersim {

// Exit statuses of the runner itself (the command's own status passes through).
inline constexpr int exit_usage = 2;        // bad command line or scenario
inline constexpr int exit_setup = 125;      // namespace, mount or FUSE failure
inline constexpr int exit_not_runnable = 126;
inline constexpr int exit_not_found = 127;

struct RunOptions {
    std::string scenario_path;
    std::string calls_path; // empty: no call log
    std::string tmp_dir;    // bound on /tmp; empty: the host's /tmp stays
    std::vector<std::string> command;
};

// Returns the command's exit status (128 + signal number when it was killed),
// or one of the runner's own statuses above after printing why on stderr.
int run(const RunOptions &options);

} // namespace tunersim
