// SPDX-License-Identifier: MIT
// tunersim: an emulated DVB adapter, demux and blind-scan driver for running
// and testing the set-top-box tools on an ordinary Linux PC.
#include "runner.h"
#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Printed after every usage error on stderr, and alone on stdout for --help.
constexpr const char *usage_text =
    "Usage: tunersim run [--calls FILE] [--tmp DIR] SCENARIO -- COMMAND [ARGS...]\n"
    "       tunersim check SCENARIO\n"
    "\n"
    "run    serves SCENARIO as /dev/dvb/adapterA/frontendF, /dev/dvb/adapter0/demux0 and\n"
    "       /proc/stb/frontend/N/bscan_* in a private mount namespace (without root: in a\n"
    "       user namespace too) and runs COMMAND there; exits with COMMAND's status.\n"
    "       --calls FILE  writes one line per device call to FILE\n"
    "       --tmp DIR     shows DIR as /tmp to COMMAND (default: the host's /tmp)\n"
    "check  parses SCENARIO and reports the first error.\n";

int usage_error(const char *message) {
    std::fprintf(stderr, "tunersim: %s\n%s", message, usage_text);
    return tunersim::exit_usage;
}

int check_command(int argc, char **argv) {
    // argv holds exactly the program, "check" and the scenario path.
    if (argc != 3)
        return usage_error("check takes one scenario file");
    // Only ScenarioError is caught here. It gives exit_usage, the same status as a bad command
    // line.
    try {
        const tunersim::Scenario scenario = tunersim::load_scenario(argv[2]);
        std::printf("%s: ok, %zu frontend(s), %s, %zu blind-scan frontend(s)\n", argv[2], scenario.frontends.size(),
                    scenario.demux ? "demux" : "no demux", scenario.bscans.size());
        return 0;
    } catch (const tunersim::ScenarioError &e) {
        std::fprintf(stderr, "tunersim: %s\n", e.what());
        return tunersim::exit_usage;
    }
}

int run_command(int argc, char **argv) {
    tunersim::RunOptions options;
    int i = 2;
    // Options are read in pairs from argv[2] while an argument starts with "--" but is not "--"
    // itself. "run --calls c.log s.scn -- ls" takes --calls c.log and stops at s.scn with i = 4.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i], "--") != 0; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage_error(("option " + option + " needs a value").c_str());
        if (option == "--calls")
            options.calls_path = argv[i + 1];
        else if (option == "--tmp")
            options.tmp_dir = argv[i + 1];
        else
            return usage_error(("unknown option " + option).c_str());
    }
    // A "--" right after the options means the scenario path was left out.
    if (i >= argc || std::strcmp(argv[i], "--") == 0)
        return usage_error("run needs a scenario file");
    options.scenario_path = argv[i++];
    if (i >= argc || std::strcmp(argv[i], "--") != 0)
        return usage_error("expected -- between the scenario and the command");
    // Everything after "--" is passed on unparsed, even arguments that look like options.
    for (++i; i < argc; ++i)
        options.command.emplace_back(argv[i]);
    if (options.command.empty())
        return usage_error("run needs a command after --");
    return tunersim::run(options);
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        return run_command(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0)
        return check_command(argc, argv);
    // "--help" and "-h" count only when they stand alone. Anything else, no arguments included, is
    // a usage error.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    return usage_error("expected run or check");
}
