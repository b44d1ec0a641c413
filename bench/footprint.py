#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Footprint benchmark of chanprobe and satsweep, run by hand (as root).

Builds the programs for the host and the cross presets into build/bench-*,
measures stripped sizes, and runs the host build under tunersim to measure
peak resident memory, heap allocations (Valgrind memcheck), instructions
(Valgrind callgrind) and wall time above the waits the programs mandate.
Debian's own DVB tools are run on the same emulated adapter where they can.
Prints the tables and writes them, with the commands used, to BENCHMARKS.md.

This is a measurement, not a test: nothing here fails on a missed target.
"""
import argparse
import ctypes
import json
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = REPO / "build"
SCRATCH = BUILD / "bench-scratch"
PROGRAMS = ("chanprobe", "satsweep")
NIT_SAMPLE = REPO / "tunersim" / "samples" / "nit-single.bin"

SIZE_TARGET = 24 * 1024          # bytes, stripped, dynamically linked
RSS_TARGET_KIB = 2 * 1024        # peak resident memory
CHANPROBE_EXTRA_TARGET_MS = 5.0  # wall time above the mandated waits
SATSWEEP_PER_RESULT_TARGET_MS = 5.0

CHANPROBE_ARGS = ["474000000", "8", "0", "0"]
SATSWEEP_ARGS = ["950", "2150", "2", "45", "1", "0", "0"]
SATSWEEP_RESULTS = 257
CHANPROBE_STATUS_WAIT_S = 0.2
SATSWEEP_START_WAIT_S = 3.0
SATSWEEP_POLL_WAIT_S = 1.0


class Config:
    """One build of the two programs: architecture, linkage and how to make it."""

    def __init__(self, arch, linkage, preset, triplet, extra=()):
        self.arch = arch
        self.linkage = linkage
        self.preset = preset
        self.triplet = triplet
        self.extra = list(extra)

    @property
    def name(self):
        return f"{self.arch}-{self.linkage}"

    @property
    def build_dir(self):
        return BUILD / f"bench-{self.preset}"

    @property
    def strip(self):
        return f"{self.triplet}-strip" if self.triplet else "strip"

    def program(self, name):
        return self.build_dir / name / name


CONFIGS = [
    Config("x86_64", "dynamic", "release", None),
    Config("x86_64", "static", "musl-x86_64", "x86_64-linux-gnu"),
    Config("armhf", "dynamic", "armhf", "arm-linux-gnueabihf"),
    Config("armhf", "static", "musl-armhf", "arm-linux-gnueabihf"),
    Config("arm64", "dynamic", "arm64", "aarch64-linux-gnu"),
    Config("arm64", "static", "musl-arm64", "aarch64-linux-gnu"),
    Config("mipsel", "dynamic", "mipsel", "mipsel-linux-gnu"),
    Config("mipsel", "static", "musl-mipsel", "mipsel-linux-gnu"),
]
HOST = CONFIGS[0]

# Size-reducing flags tried on top of the presets, dynamic builds only; the
# project's build files stay as they are. Each entry: label, the flags that
# replace the Release optimisation, extra compile flags, extra link flags.
# The optimisation-preserving ones come first so a trial directory only
# relinks until the compile flags change.
RELEASE_FLAGS = "-O3 -DNDEBUG"
NO_UNWIND = "-fno-asynchronous-unwind-tables -fno-unwind-tables"
PROPOSED_LINK = "-Wl,-z,noseparate-code -Wl,-z,max-page-size=4096 -Wl,--build-id=none -Wl,--hash-style=gnu"
FLAG_TRIALS = [
    ("-z noseparate-code", RELEASE_FLAGS, "", "-Wl,-z,noseparate-code"),
    ("-z norelro", RELEASE_FLAGS, "", "-Wl,-z,norelro"),
    ("-z max-page-size=4096", RELEASE_FLAGS, "", "-Wl,-z,max-page-size=4096"),
    ("--build-id=none", RELEASE_FLAGS, "", "-Wl,--build-id=none"),
    ("--hash-style=gnu", RELEASE_FLAGS, "", "-Wl,--hash-style=gnu"),
    ("-z noseparate-code -z max-page-size=4096 --build-id=none --hash-style=gnu (P)", RELEASE_FLAGS, "",
     PROPOSED_LINK),
    ("P + -z norelro", RELEASE_FLAGS, "", PROPOSED_LINK + " -Wl,-z,norelro"),
    ("P + -Os", "-Os -DNDEBUG", "", PROPOSED_LINK),
    ("P + -Os -fno-asynchronous-unwind-tables -fno-unwind-tables", "-Os -DNDEBUG", NO_UNWIND, PROPOSED_LINK),
]

# Allocation entry points; a program that imports or defines none of them
# cannot allocate on the heap by itself.
ALLOCATORS = {"malloc", "calloc", "realloc", "reallocarray", "free", "posix_memalign", "aligned_alloc",
              "memalign", "valloc", "pvalloc", "strdup", "strndup", "asprintf", "vasprintf",
              "_Znwm", "_Znam", "_Znwj", "_Znaj", "_ZdlPv", "_ZdaPv", "_ZdlPvm", "_ZdlPvj"}

# What the functions that call malloc inside libc allocate.
ALLOCATION_KINDS = {
    "_IO_file_doallocate": "stdio stream buffer",
    "popen": "popen stream object",
    "_IO_new_popen": "popen stream object",
    "__posix_spawn_file_actions_realloc": "popen's posix_spawn file actions",
}

# DVB requests (x86_64 numbers) that tunersim serves, and others that DVB
# tools use; a tool's binary is searched for these numbers.
SERVED_REQUESTS = {0x80a86f3d: "FE_GET_INFO", 0x40246f4c: "FE_SET_FRONTEND", 0x80046f45: "FE_READ_STATUS",
                   0x80026f48: "FE_READ_SNR", 0x403c6f2b: "DMX_SET_FILTER", 0x6f29: "DMX_START",
                   0x6f2a: "DMX_STOP"}
OTHER_REQUESTS = {0x80106f53: "FE_GET_PROPERTY", 0x40106f52: "FE_SET_PROPERTY",
                  0x80246f4d: "FE_GET_FRONTEND", 0x80046f46: "FE_READ_BER",
                  0x80026f47: "FE_READ_SIGNAL_STRENGTH", 0x80046f49: "FE_READ_UNCORRECTED_BLOCKS",
                  0x40146f2c: "DMX_SET_PES_FILTER", 0x6f2d: "DMX_SET_BUFFER_SIZE",
                  0x40076f3f: "FE_DISEQC_SEND_MASTER_CMD", 0x6f41: "FE_DISEQC_SEND_BURST",
                  0x6f42: "FE_SET_TONE", 0x6f43: "FE_SET_VOLTAGE", 0x80286f46: "FE_READ_BER",
                  0x6f3e: "FE_DISEQC_RESET_OVERLOAD", 0x40086f51: "FE_SET_FRONTEND_TUNE_MODE"}

# How timed runs are scheduled: as any other job, or at SCHED_FIFO priority 50.
SCHEDULING = {"normal": [], "fifo": ["chrt", "-f", "50"]}
SCHEDULING_LABEL = {"normal": "normal scheduling", "fifo": "SCHED_FIFO"}

COMMANDS = {}  # kind of measurement -> one command line used for it


def note_command(kind, cmd):
    words = ["python3" if str(c) == sys.executable else str(c) for c in cmd]
    COMMANDS.setdefault(kind, " ".join(shlex.quote(w) for w in words))


def run(cmd, **kwargs):
    return subprocess.run([str(c) for c in cmd], check=True, **kwargs)


def run_quiet(cmd, log):
    with open(log, "w") as out:
        result = subprocess.run([str(c) for c in cmd], stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(map(str, cmd))} failed, see {log}")


def kib(n):
    return f"{n / 1024:.1f} KiB"


def verdict(ok):
    return "yes" if ok else "**no**"


def rel(path):
    path = Path(path)
    return str(path.relative_to(REPO)) if path.is_relative_to(REPO) else str(path)


# ---------------------------------------------------------------- inside tunersim

def peak_rss_main(out_path, scope, argv):
    """Runs argv traced and reads its VmHWM at its exit stop; with scope
    "children" also that of every process it starts."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    libc.ptrace.restype = ctypes.c_long
    traceme, cont, setoptions = 0, 7, 0x4200
    options = 0x40 | 0x100000  # exit, exitkill
    if scope == "children":
        options |= 0x2 | 0x4 | 0x8 | 0x10  # fork, vfork, clone, exec
    event_exit = 6
    wall = 0x40000000

    pid = os.fork()
    if pid == 0:
        libc.ptrace(traceme, 0, None, None)
        os.execvp(argv[0], argv)
    os.waitpid(pid, 0)  # stop at exec
    libc.ptrace(setoptions, pid, None, ctypes.c_void_p(options))
    libc.ptrace(cont, pid, None, None)

    processes = []
    status_code = 1
    live = {pid}
    while live:
        stopped, status = os.waitpid(-1, wall)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            live.discard(stopped)
            if stopped == pid:
                status_code = os.waitstatus_to_exitcode(status)
            continue
        live.add(stopped)
        sig = os.WSTOPSIG(status)
        event = status >> 16
        if event == event_exit:
            fields = {}
            with open(f"/proc/{stopped}/status") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
            kib_of = lambda key: int(fields.get(key, "0 kB").split()[0])
            processes.append({"pid": stopped, "name": fields.get("Name", "?"), "hwm_kib": kib_of("VmHWM"),
                              "anon_kib": kib_of("RssAnon"), "file_kib": kib_of("RssFile"),
                              "program": stopped == pid})
        if event or sig in (signal.SIGTRAP, signal.SIGSTOP):
            sig = 0
        libc.ptrace(cont, stopped, None, ctypes.c_void_p(sig))
    with open(out_path, "w") as f:
        json.dump(processes, f)
    return status_code


def launch_main(out_path, argv):
    """Starts argv and records, on CLOCK_MONOTONIC, the time right before the
    spawn and the time its exit is seen, then its scheduler statistics (CPU
    time, time spent waiting for a CPU) and the CPU time of it and its children."""
    started = time.clock_gettime(time.CLOCK_MONOTONIC)
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    ended = time.clock_gettime(time.CLOCK_MONOTONIC)
    with open(f"/proc/{pid}/schedstat") as f:
        cpu_ns, run_delay_ns = (int(v) for v in f.read().split()[:2])
    _, status, usage = os.wait4(pid, 0)
    with open(out_path, "w") as f:
        json.dump({"start": started, "end": ended, "cpu": cpu_ns / 1e9, "run_delay": run_delay_ns / 1e9,
                   "cpu_with_children": usage.ru_utime + usage.ru_stime}, f)
    os._exit(os.waitstatus_to_exitcode(status))


# ---------------------------------------------------------------- setup and builds

def missing_packages(packages):
    missing = []
    for p in packages:
        q = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
        if "ok installed" not in q.stdout:
            missing.append(p)
    return missing


def apt_install(packages, allowed):
    missing = missing_packages(packages)
    if not missing:
        return True
    if not allowed:
        print(f"bench: missing {' '.join(missing)} (--no-install given)", file=sys.stderr)
        return False
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], env=env, check=True)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing], env=env, check=True)
    return True


def prepare_tools(args):
    if os.geteuid() != 0:
        sys.exit("bench: run as root (tunersim mounts a FUSE file system)")
    if not args.no_install:
        run([REPO / "scripts" / "install-cross.sh"])
    if not apt_install(["valgrind"], not args.no_install):
        sys.exit("bench: valgrind is needed")


def build(config, log_dir, build_dir=None, cache=(), sim=False):
    build_dir = build_dir or config.build_dir
    cmd = ["cmake", "--preset", config.preset, "-B", build_dir, "-DBUILD_TESTING=OFF", *config.extra, *cache]
    if not sim:
        cmd.append("-DSTB_BUILD_SIM=OFF")
    note_command("configure" if not cache else "configure-trial", cmd)
    run_quiet(cmd, log_dir / f"configure-{Path(build_dir).name}.log")
    targets = list(PROGRAMS) + (["tunersim"] if sim else [])
    cmd = ["cmake", "--build", build_dir, "-j2", "--target", *targets]
    note_command("build", cmd)
    run_quiet(cmd, log_dir / f"build-{Path(build_dir).name}.log")


# ---------------------------------------------------------------- sizes

def stripped(binary, strip_tool, out):
    cmd = [strip_tool, "-o", out, binary]
    note_command("strip", cmd)
    run(cmd)
    return out.stat().st_size


def berkeley_size(path):
    out = subprocess.run(["size", str(path)], capture_output=True, text=True, check=True).stdout.splitlines()
    text, data, bss = out[-1].split()[:3]
    return int(text), int(data), int(bss)


def needed_libraries(path):
    out = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", out)


def measure_sizes(configs):
    sizes = {}
    for config in configs:
        for prog in PROGRAMS:
            out = SCRATCH / "stripped" / f"{prog}-{config.name}"
            out.parent.mkdir(parents=True, exist_ok=True)
            size = stripped(config.program(prog), config.strip, out)
            sizes[(prog, config.arch, config.linkage)] = {
                "bytes": size, "sections": berkeley_size(out), "needed": needed_libraries(out)}
    return sizes


def flag_trial_sizes(log_dir):
    trials = {}
    for config in CONFIGS:
        if config.linkage != "dynamic":
            continue
        build_dir = BUILD / f"bench-trial-{config.arch}"
        for index, (label, release_flags, cxx_flags, linker_flags) in enumerate(FLAG_TRIALS):
            cache = [f"-DCMAKE_CXX_FLAGS_RELEASE={release_flags}", f"-DCMAKE_CXX_FLAGS={cxx_flags}",
                     f"-DCMAKE_EXE_LINKER_FLAGS={linker_flags}"]
            build(config, log_dir, build_dir, cache)
            for prog in PROGRAMS:
                out = SCRATCH / "stripped" / f"{prog}-{config.arch}-trial{index + 1}"
                trials[(label, prog, config.arch)] = (stripped(build_dir / prog / prog, config.strip, out),
                                                      berkeley_size(out)[0])
    return trials


# ---------------------------------------------------------------- scenarios and runs

def write_scenarios():
    scn = SCRATCH / "scenarios"
    scn.mkdir(parents=True, exist_ok=True)
    # Locks on the first status read; the first poll finds the section, later
    # ones never do, so a tool with several section filters waits for its own
    # time-outs instead of reading the same section again and again.
    (scn / "lock-first.scn").write_text(
        "frontend 0 0\nFE_GET_INFO OFDM\nFE_READ_STATUS 0x1f\nFE_READ_SNR 200\n\n"
        f"demux\npoll ready never\nread file:{NIT_SAMPLE}\n")
    lines = ["bscan 0", f"status 1 {SATSWEEP_RESULTS}"]
    for i in range(SATSWEEP_RESULTS):
        frequency = 950000 + i * 4600          # spread over the IF range, kHz
        symbol_rate = (22000000, 27500000, 30000000)[i % 3]
        lines.append(f"result {frequency} {symbol_rate} {i % 2}")
    (scn / f"bscan-{SATSWEEP_RESULTS}.scn").write_text("\n".join(lines) + "\n")
    return scn / "lock-first.scn", scn / f"bscan-{SATSWEEP_RESULTS}.scn"


class Sim:
    def __init__(self, tunersim):
        self.tunersim = tunersim
        self.count = 0

    def run(self, kind, scenario, command, tmp=None, expect_rc=0, mode="normal"):
        """Runs command under tunersim; returns (stdout, stderr, call log lines).
        In mode "fifo" tunersim, the command and its children run at real-time
        priority, so other jobs on the machine do not preempt them."""
        self.count += 1
        calls = SCRATCH / "runs" / f"{self.count:03d}-{kind}.calls"
        calls.parent.mkdir(parents=True, exist_ok=True)
        cmd = SCHEDULING[mode] + [self.tunersim, "run", "--calls", calls]
        if tmp:
            cmd += ["--tmp", tmp]
        cmd += [scenario, "--", *command]
        note_command(f"{kind} ({mode})" if mode != "normal" else kind, cmd)
        result = subprocess.run([str(c) for c in cmd], capture_output=True, text=True)
        if expect_rc is not None and result.returncode != expect_rc:
            sys.exit(f"bench: {kind} run exited {result.returncode}:\n{result.stderr[-2000:]}")
        return result.stdout, result.stderr, calls.read_text().splitlines()


CALL_FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


def parse_calls(lines):
    calls = []
    for line in lines:
        head, _, result = line.rpartition(" -> ")
        parts = head.split(" ", 3)
        fields = dict(CALL_FIELD.findall(parts[3])) if len(parts) > 3 else {}
        calls.append({"t": float(parts[0]), "path": parts[1], "op": parts[2], "fields": fields,
                      "result": result})
    return calls


def runner_line(calls, op):
    return next(c for c in calls if c["path"] == "-" and c["op"] == op)


def program_command(prog):
    return [HOST.program(prog)] + (CHANPROBE_ARGS if prog == "chanprobe" else SATSWEEP_ARGS)


def check_output(prog, stdout):
    expected = 3 if prog == "chanprobe" else SATSWEEP_RESULTS
    got = len(stdout.splitlines())
    if got != expected:
        sys.exit(f"bench: {prog} printed {got} lines, expected {expected}")


# ---------------------------------------------------------------- peak memory

def peak_rss(sim, kind, scenario, command, tmp=None, scope="children"):
    out = SCRATCH / "runs" / f"rss-{kind}.json"
    helper = [sys.executable, Path(__file__).resolve(), "peak-rss", out, scope, "--"]
    stdout, _, _ = sim.run(f"rss-{kind}", scenario, helper + command, tmp=tmp, expect_rc=None)
    processes = json.loads(out.read_text())
    own = next(p for p in processes if p["program"])
    children = [p for p in processes if not p["program"]]
    by_name = {}
    for p in children:
        entry = by_name.setdefault(p["name"], {"count": 0, "max_kib": 0})
        entry["count"] += 1
        entry["max_kib"] = max(entry["max_kib"], p["hwm_kib"])
    return {"own_kib": own["hwm_kib"], "anon_kib": own["anon_kib"], "file_kib": own["file_kib"],
            "children": by_name,
            "children_max_kib": max((p["hwm_kib"] for p in children), default=0)}, stdout


# ---------------------------------------------------------------- heap (memcheck + xtree)

def program_symbols(binary):
    out = subprocess.run(["nm", "-C", "--defined-only", str(binary)], capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            names.add(parts[2])
    return names


def allocator_links(binary):
    imported = subprocess.run(["nm", "-D", "--undefined-only", str(binary)], capture_output=True,
                              text=True).stdout.split()
    defined = subprocess.run(["nm", "--defined-only", str(binary)], capture_output=True, text=True).stdout.split()
    strip_version = lambda name: name.split("@")[0]
    return (sorted({strip_version(n) for n in imported} & ALLOCATORS),
            sorted({strip_version(n) for n in defined} & ALLOCATORS))


def parse_xtree(path):
    """Allocation stacks (outermost first) with their allocated blocks and bytes."""
    names = {}
    events = []
    stacks = []
    stack = []
    fn = None
    pending_call = None

    def name_of(field):
        m = re.match(r"\((\d+)\)(?: (.*))?", field)
        if not m:
            return field
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "?")

    for line in Path(path).read_text().splitlines():
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("fn="):
            fn = name_of(line[3:])
            if not stack or stack[-1] != fn:
                stack = [fn]
        elif line.startswith("cfn="):
            pending_call = name_of(line[4:])
        elif line.startswith("calls="):
            pass
        elif line and (line[0].isdigit() or line[0] in "+-*"):
            values = line.split()[1:]
            if pending_call is not None:
                stack.append(pending_call)
                pending_call = None
            elif values:
                cost = dict(zip(events, map(int, values)))
                if cost.get("totBk", 0) > 0:
                    stacks.append((list(stack), cost["totBk"], cost["totB"]))
                stack = []
    return stacks


def short_name(name):
    name = name.split("@")[0]
    depth = 0
    for i, ch in enumerate(name):
        if ch == "(" and i > 0 and depth == 0 and not name.startswith("(anonymous", i):
            return name[:i].replace("(anonymous namespace)::", "")
        depth += ch == "<"
        depth -= ch == ">"
    return name.replace("(anonymous namespace)::", "")


def attribute(stacks, own_symbols):
    """Groups allocations by the program function, the libc function it called and the allocating function."""
    rows = {}
    own_allocs = 0
    for stack, blocks, size in stacks:
        own_frames = [i for i, f in enumerate(stack) if f in own_symbols]
        leaf = stack[-1]
        if leaf in own_symbols:
            own_allocs += blocks
        if own_frames:
            last = own_frames[-1]
            caller = short_name(stack[last])
            entry = short_name(stack[last + 1]) if last + 1 < len(stack) else "(itself)"
        else:
            caller, entry = "(no program frame)", short_name(stack[0])
        key = (caller, entry, short_name(leaf))
        row = rows.setdefault(key, [0, 0])
        row[0] += blocks
        row[1] += size
    return own_allocs, rows


def heap_usage(sim, kind, scenario, command, binary, tmp=None):
    log = SCRATCH / "runs" / f"memcheck-{kind}.log"
    xtree = SCRATCH / "runs" / f"memcheck-{kind}.xtree"
    vg = ["valgrind", "--tool=memcheck", "--trace-children=no", f"--log-file={log}",
          "--xtree-memory=full", f"--xtree-memory-file={xtree}"]
    sim.run(f"memcheck-{kind}", scenario, vg + command, tmp=tmp, expect_rc=None)
    m = re.search(r"total heap usage: ([\d,]+) allocs, ([\d,]+) frees, ([\d,]+) bytes allocated", log.read_text())
    allocs, frees, total = (int(g.replace(",", "")) for g in m.groups())
    result = {"allocs": allocs, "frees": frees, "bytes": total}
    if binary is not None:
        own, rows = attribute(parse_xtree(xtree), program_symbols(binary))
        result["own_allocs"] = own
        result["rows"] = rows
        result["imports"], result["defines"] = allocator_links(binary)
    return result


# ---------------------------------------------------------------- instructions (callgrind)

def parse_callgrind(path, own_object):
    objects = {}
    current = None
    skip_next = False
    total = 0
    per_object = {}
    for line in Path(path).read_text().splitlines():
        m = re.match(r"(c?ob)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                objects[m.group(2)] = m.group(3)
            if m.group(1) == "ob":
                current = objects.get(m.group(2), "?")
            continue
        if line.startswith("calls="):
            skip_next = True
        elif line.startswith("totals:") or line.startswith("summary:"):
            total = int(line.split()[1])
        elif line and (line[0].isdigit() or line[0] in "+-*"):
            if skip_next:
                skip_next = False
                continue
            fields = line.split()
            if len(fields) > 1:
                per_object[current] = per_object.get(current, 0) + int(fields[1])
    groups = {"program": 0, "libc": 0, "ld.so": 0, "other": 0}
    for obj, ir in per_object.items():
        base = os.path.basename(obj or "?")
        if obj == str(own_object):
            groups["program"] += ir
        elif base.startswith("libc.so"):
            groups["libc"] += ir
        elif base.startswith("ld-linux"):
            groups["ld.so"] += ir
        else:
            groups["other"] += ir
    groups["total"] = total
    return groups


def instructions(sim, kind, scenario, command, tmp=None):
    out = SCRATCH / "runs" / f"callgrind-{kind}.out"
    vg = ["valgrind", "--tool=callgrind", "--trace-children=no", f"--callgrind-out-file={out}",
          f"--log-file={SCRATCH / 'runs' / f'callgrind-{kind}.log'}"]
    sim.run(f"callgrind-{kind}", scenario, vg + command, tmp=tmp, expect_rc=None)
    return parse_callgrind(out, Path(command[0]).resolve())


# ---------------------------------------------------------------- wall time

def launched(sim, kind, scenario, command, mode, index):
    """Runs command through the launcher; returns (launch record, calls, stdout)."""
    record = SCRATCH / "runs" / f"launch-{kind}-{mode}-{index}.json"
    launcher = [sys.executable, Path(__file__).resolve(), "launch", record, "--"]
    stdout, _, lines = sim.run(f"time-{kind}", scenario, launcher + command, mode=mode)
    return json.loads(record.read_text()), parse_calls(lines), stdout


def timed_runs(sim, prog, scenario, runs, mode):
    samples = []
    for i in range(runs):
        launch, calls, stdout = launched(sim, prog, scenario, program_command(prog), mode, i)
        check_output(prog, stdout)
        wall = launch["end"] - launch["start"]
        sample = {"wall": wall, "cpu": launch["cpu"], "run_delay": launch["run_delay"],
                  "cpu_with_children": launch["cpu_with_children"]}
        if prog == "chanprobe":
            own = [c for c in calls if "caller" in c["fields"]]
            reads = sum(1 for c in own if c["op"] == "ioctl" and c["fields"].get("req") == "FE_READ_STATUS")
            sample["waits"] = reads * CHANPROBE_STATUS_WAIT_S
            sample["phases"] = {"start to first device call": own[0]["t"] - launch["start"],
                                "device calls, waits excluded": own[-1]["t"] - own[0]["t"] - sample["waits"],
                                "last device call to exit": launch["end"] - own[-1]["t"]}
        else:
            def first(name, op):
                return next(c["t"] for c in calls if c["path"].endswith("/" + name) and c["op"] == op)
            polls = sum(1 for c in calls if c["path"].endswith("/bscan_status") and c["op"] == "open")
            selects = [c["t"] for c in calls if c["path"].endswith("/bscan_results") and c["op"] == "write"]
            stop = first("bscan_stop", "write")
            gaps = [b - a for a, b in zip(selects, selects[1:])] + [stop - selects[-1]]
            sample.update(waits=SATSWEEP_START_WAIT_S + polls * SATSWEEP_POLL_WAIT_S, polls=polls,
                          results=len(selects), per_result=statistics.mean(gaps),
                          per_result_median=statistics.median(gaps))
            started = first("bscan_start", "write")
            sample["phases"] = {
                "start to scan start written, 3 s excluded": started - launch["start"] - SATSWEEP_START_WAIT_S,
                "status polls, 1 s each excluded": selects[0] - started - polls * SATSWEEP_POLL_WAIT_S,
                f"{len(selects)} results fetched": stop - selects[0],
                "stop written to exit": launch["end"] - stop}
        sample["extra"] = wall - sample["waits"]
        samples.append(sample)
    key = "extra" if prog == "chanprobe" else "per_result"
    ranked = sorted(samples, key=lambda s: s[key])
    median = dict(ranked[len(ranked) // 2])
    median["runs"] = runs
    median["extra_all_ms"] = [round(s["extra"] * 1000, 2) for s in samples]
    if prog == "satsweep":
        median["per_result_all_ms"] = [round(s["per_result"] * 1000, 2) for s in samples]
    return median


def spawn_floor(sim, scenario, binary, runs, mode):
    """Median wall and CPU time from spawn to exit of a program that only returns."""
    samples = [launched(sim, "empty", scenario, [binary], mode, i)[0] for i in range(runs)]
    walls = sorted(samples, key=lambda r: r["end"] - r["start"])
    median = walls[len(walls) // 2]
    return {"wall": median["end"] - median["start"], "cpu": median["cpu"]}


def runner_runs(sim, scenario, runs):
    """chanprobe run directly under tunersim: the runner's start to exit lines, waits excluded."""
    extras = []
    for _ in range(runs):
        stdout, _, lines = sim.run("plain-chanprobe", scenario, program_command("chanprobe"))
        check_output("chanprobe", stdout)
        calls = parse_calls(lines)
        reads = sum(1 for c in calls if c["op"] == "ioctl" and c["fields"].get("req") == "FE_READ_STATUS")
        extras.append(runner_line(calls, "exit")["t"] - runner_line(calls, "start")["t"]
                      - reads * CHANPROBE_STATUS_WAIT_S)
    return statistics.median(extras)


def shell_floor(mode, runs=3):
    """Time of two bare shell commands (echo, cat) per result, outside tunersim."""
    script = (f"i=0; while [ $i -lt {SATSWEEP_RESULTS} ]; do sh -c \"echo $i > /dev/null\"; "
              "sh -c \"cat /dev/null\" > /dev/null; i=$((i+1)); done")
    cmd = SCHEDULING[mode] + ["sh", "-c", script]
    note_command(f"shell-floor ({mode})", cmd)
    samples = []
    for _ in range(runs):
        start = time.monotonic()
        run(cmd)
        samples.append((time.monotonic() - start) / SATSWEEP_RESULTS)
    return statistics.median(samples)


def empty_program_baseline(sim, scenario, runs):
    """Peak memory and instructions of a C program that only returns, dynamic and
    static, and the wall and CPU time from spawn to exit of the dynamic one."""
    source = SCRATCH / "empty.c"
    source.write_text("int main(void) { return 0; }\n")
    result = {}
    for linkage, flags in (("dynamic", []), ("static", ["-static"])):
        binary = SCRATCH / f"empty-{linkage}"
        run(["gcc", "-O2", *flags, "-o", binary, source])
        rss, _ = peak_rss(sim, f"empty-{linkage}", scenario, [binary], scope="own")
        result[linkage] = {"rss_kib": rss["own_kib"], "ir": instructions(sim, f"empty-{linkage}", scenario,
                                                                          [binary])["total"]}
    result["spawn"] = {mode: spawn_floor(sim, scenario, SCRATCH / "empty-dynamic", runs, mode) for mode in SCHEDULING}
    return result


# ---------------------------------------------------------------- Debian's DVB tools

def binary_requests(binary):
    """DVB request numbers that appear as immediates in the binary's code."""
    out = subprocess.run(["objdump", "-d", str(binary)], capture_output=True, text=True).stdout
    numbers = {int(n, 16) for n in re.findall(r"\$0x([0-9a-f]*6f[0-9a-f]{2})\b", out)}
    served = sorted(SERVED_REQUESTS[n] for n in numbers if n in SERVED_REQUESTS)
    other = sorted(OTHER_REQUESTS[n] for n in numbers if n in OTHER_REQUESTS)
    return served, other


def refused_requests(calls):
    refused = []
    for c in calls:
        if c["op"] == "ioctl" and c["result"] == "-ENOTTY":
            number = int(c["fields"]["req"], 16)
            name = OTHER_REQUESTS.get(number, c["fields"]["req"])
            if name not in refused:
                refused.append(name)
    return refused


def debian_tools(sim, args, lock_scenario):
    tools = {}
    if not apt_install(["dvb-apps"], not args.no_install):
        return tools
    tmp = SCRATCH / "tmp"
    tmp.mkdir(exist_ok=True)
    (tmp / "channels.conf").write_text(
        "Bench:474000000:INVERSION_AUTO:BANDWIDTH_8_MHZ:FEC_AUTO:FEC_AUTO:QAM_AUTO:"
        "TRANSMISSION_MODE_AUTO:GUARD_INTERVAL_AUTO:HIERARCHY_AUTO:101:102:1\n")
    (tmp / "dvb-t-initial").write_text("T 474000000 8MHz AUTO AUTO AUTO AUTO AUTO AUTO\n")

    tzap = Path(shutil.which("tzap"))
    _, stderr, lines = sim.run("tzap", lock_scenario,
                               [tzap, "-a", "0", "-f", "0", "-d", "0", "-c", "/tmp/channels.conf", "-x", "-F",
                                "Bench"], tmp=tmp, expect_rc=None)
    calls = parse_calls(lines)
    served, other = binary_requests(tzap)
    tools["tzap"] = {
        "path": tzap, "bytes": stripped(tzap, "strip", SCRATCH / "stripped" / "tzap"),
        "exit": runner_line(calls, "exit")["fields"].get("code", "?"),
        "refused": refused_requests(calls), "served_in_binary": served, "other_in_binary": other,
        "message": stderr.strip().splitlines()[-1] if stderr.strip() else ""}

    scan = Path(shutil.which("scan"))
    command = [scan, "-a", "0", "-f", "0", "-d", "0", "/tmp/dvb-t-initial"]
    stdout, stderr, lines = sim.run("scan", lock_scenario, command, tmp=tmp, expect_rc=None)
    calls = parse_calls(lines)
    served, other = binary_requests(scan)
    rss, _ = peak_rss(sim, "scan", lock_scenario, command, tmp=tmp)
    tools["scan"] = {
        "path": scan, "bytes": stripped(scan, "strip", SCRATCH / "stripped" / "scan"),
        "exit": runner_line(calls, "exit")["fields"].get("code", "?"),
        "refused": refused_requests(calls), "served_in_binary": served, "other_in_binary": other,
        "network": "Tunersim Network" in stderr, "rss": rss,
        "heap": heap_usage(sim, "scan", lock_scenario, command, None, tmp=tmp),
        "ir": instructions(sim, "scan", lock_scenario, command, tmp=tmp)}
    return tools


# ---------------------------------------------------------------- report

def args_runs(runtime):
    return runtime["chanprobe"]["time"]["normal"]["runs"]


def md_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def tool_version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


def report(data):
    sizes, runtime, tools, trials = data["sizes"], data["runtime"], data["tools"], data["trials"]
    out = ["# Footprint benchmark", "",
           "Generated by `bench/footprint.py` (run by hand, not by CI). Figures from one run on the machine "
           "described at the end; timings on a shared machine vary from run to run.", ""]

    summary = []
    for prog in PROGRAMS:
        for config in CONFIGS:
            if config.linkage == "dynamic":
                b = sizes[(prog, config.arch, "dynamic")]["bytes"]
                summary.append([prog, f"stripped size, dynamic, {config.arch}", f"{b} B ({kib(b)})",
                                "< 24 KiB", verdict(b < SIZE_TARGET)])
    for prog in PROGRAMS:
        r = runtime[prog]
        summary.append([prog, "peak resident memory (program itself, x86_64)", f"{r['rss']['own_kib']} KiB",
                        "< 2 MiB", verdict(r["rss"]["own_kib"] < RSS_TARGET_KIB)])
    r = runtime["satsweep"]["rss"]
    summary.append(["satsweep", "peak resident memory of its shells and cat (max, for information)",
                    f"{r['children_max_kib']} KiB", "(< 2 MiB)", verdict(r["children_max_kib"] < RSS_TARGET_KIB)])
    for prog in PROGRAMS:
        h = runtime[prog]["heap"]
        summary.append([prog, "heap allocations by the program's own code", f"{h['own_allocs']} "
                        f"(of {h['allocs']} in the process, all in libc)" if h["own_allocs"] == 0 else
                        f"{h['own_allocs']} of {h['allocs']}", "0", verdict(h["own_allocs"] == 0)])
    for mode in SCHEDULING:
        t = runtime["chanprobe"]["time"][mode]
        summary.append(["chanprobe", f"wall time above the mandated 0.2 s per status read "
                        f"(median of {t['runs']}, {SCHEDULING_LABEL[mode]})", f"{t['extra'] * 1000:.2f} ms",
                        "< 5 ms", verdict(t["extra"] * 1000 < CHANPROBE_EXTRA_TARGET_MS)])
    for mode in SCHEDULING:
        t = runtime["satsweep"]["time"][mode]
        summary.append(["satsweep", f"wall time per fetched result, select + read (mean of {t['results']}, "
                        f"median run of {t['runs']}, {SCHEDULING_LABEL[mode]})", f"{t['per_result'] * 1000:.2f} ms",
                        "< 5 ms", verdict(t["per_result"] * 1000 < SATSWEEP_PER_RESULT_TARGET_MS)])
    out += ["## Targets", "", md_table(["program", "figure", "measured", "target", "meets"], summary), ""]

    rows = []
    for prog in PROGRAMS:
        for arch in ("x86_64", "armhf", "arm64", "mipsel"):
            d, s = sizes[(prog, arch, "dynamic")], sizes[(prog, arch, "static")]
            rows.append([prog, arch, d["bytes"], "/".join(map(str, d["sections"])),
                         d["bytes"] - d["sections"][0] - d["sections"][1], ", ".join(d["needed"]),
                         s["bytes"], "/".join(map(str, s["sections"]))])
    out += ["## Stripped sizes (bytes)", "",
            md_table(["program", "arch", "dynamic", "text/data/bss", "rest of the file", "needs", "static",
                      "static text/data/bss"], rows), "",
            "`text/data/bss` is what `size` reports for the stripped file (`text` includes the dynamic "
            "symbol, string and relocation tables and the unwind tables); the rest of the file is ELF "
            "headers, section headers and page-alignment padding between the segments.", ""]

    if trials:
        rows = []
        for label, _, _, _ in FLAG_TRIALS:
            for prog in PROGRAMS:
                cells = [label, prog]
                for arch in ("x86_64", "armhf", "arm64", "mipsel"):
                    b, text = trials[(label, prog, arch)]
                    base = sizes[(prog, arch, "dynamic")]
                    cells.append(f"{b} ({b - base['bytes']:+d}; text {text - base['sections'][0]:+d})"
                                 + ("" if b < SIZE_TARGET else " over"))
                rows.append(cells)
        out += ["## Stripped dynamic sizes with other flags (bytes, change against the preset build)", "",
                "Each row adds the flags to the preset's own (Release optimisation `-O3` replaced where `-Os` "
                "is named), through `CMAKE_CXX_FLAGS_RELEASE`, `CMAKE_CXX_FLAGS` and `CMAKE_EXE_LINKER_FLAGS` "
                "in `build/bench-trial-ARCH`; the project's build files are not changed. Link flags are "
                "`-Wl,` options. The file size moves in whole pages where the linker pads a segment to a "
                "page boundary, so a smaller text (second figure) does not always show in it.", "",
                md_table(["flags", "program", "x86_64", "armhf", "arm64", "mipsel"], rows), ""]

    rows = []
    for prog in PROGRAMS:
        r = runtime[prog]
        ir = r["ir"]
        children = ", ".join(f"{n} x{c['count']} max {c['max_kib']}" for n, c in sorted(r["rss"]["children"].items()))
        rows.append([prog, f"{r['rss']['own_kib']} ({r['rss']['anon_kib']} / {r['rss']['file_kib']})",
                     r["rss_static"]["own_kib"], children or "none",
                     f"{r['heap']['allocs']} / {r['heap']['bytes']} B",
                     f"{ir['total']:,}", f"{ir['program']:,} / {ir['libc']:,} / {ir['ld.so']:,}"])
    e = runtime["empty"]
    rows.append(["`int main() { return 0; }` (gcc -O2)", e["dynamic"]["rss_kib"], e["static"]["rss_kib"], "none",
                 "", f"{e['dynamic']['ir']:,} (static: {e['static']['ir']:,})", ""])
    out += ["## Runs under tunersim (x86_64)", "",
            md_table(["program", "peak RSS KiB (at exit: anon / file)", "static build: peak RSS KiB",
                      "children: peak RSS KiB", "heap allocs / bytes", "instructions",
                      "of which program / libc / ld.so"], rows), "",
            "Most of the resident memory is file-backed: the pages of libc and the dynamic loader that the "
            "process touches, shared with every other process on a box. The last row is the floor any "
            "program linked against this libc starts from.", ""]

    rows = []
    for prog in PROGRAMS:
        for mode in SCHEDULING:
            t = runtime[prog]["time"][mode]
            rows.append([prog, SCHEDULING_LABEL[mode], t["runs"], f"{t['wall']:.4f} s", f"{t['waits']:.1f} s",
                         f"**{t['extra'] * 1000:.2f} ms**", ", ".join(map(str, t["extra_all_ms"])),
                         f"{t['cpu'] * 1000:.2f} ms", f"{t['run_delay'] * 1000:.2f} ms",
                         f"{t['cpu_with_children'] * 1000:.0f} ms",
                         "; ".join(f"{k}: {v * 1000:.2f} ms" for k, v in t["phases"].items())])
    for mode in SCHEDULING:
        f = runtime["empty"]["spawn"][mode]
        rows.append(["`int main() { return 0; }`", SCHEDULING_LABEL[mode], args_runs(runtime),
                     f"{f['wall']:.4f} s", "0 s", f"{f['wall'] * 1000:.2f} ms", "", f"{f['cpu'] * 1000:.2f} ms",
                     "", "", "spawn to exit"])
    out += ["## Wall time above the mandated waits (x86_64, under tunersim)", "",
            md_table(["program", "scheduling", "runs", "wall (median run)", "mandated waits", "above waits",
                      "above waits, each run (ms)", "program CPU time", "program runnable, waiting for a CPU",
                      "CPU incl. children", "phases of the median run"], rows), "",
            "The machine is shared with other jobs, so every timed run is made twice: with normal scheduling "
            "and with tunersim, the program and its children at SCHED_FIFO priority 50 (`chrt -f 50`), where "
            "other jobs cannot preempt them. CPU time and the time spent runnable but waiting for a CPU are "
            "the scheduler's figures for the program's own process (`/proc/PID/schedstat`) in the median run; "
            "the rest of the time above the waits the program spends blocked on the emulated devices (served "
            "by tunersim's FUSE thread) and, for satsweep, on its shells. The last rows are the floor: a "
            "program that only returns, started and timed the same way. "
            f"chanprobe run directly under tunersim (normal scheduling), from the runner's `start` line to "
            f"its `exit` line, waits excluded: {runtime['chanprobe']['runner_extra'] * 1000:.2f} ms (median); "
            "that includes tunersim setting up the namespace and its mounts before the program starts.", ""]
    t = runtime["chanprobe"]["time"]["fifo"]
    floor = runtime["empty"]["spawn"]["fifo"]["wall"]
    out.append(f"- chanprobe, SCHED_FIFO: {t['extra'] * 1000:.2f} ms above the waits; a program that only returns "
               f"takes {floor * 1000:.2f} ms from spawn to exit the same way, which leaves "
               f"{(t['extra'] - floor) * 1000:.2f} ms for chanprobe's own work and the emulated devices.")
    for mode in SCHEDULING:
        t = runtime["satsweep"]["time"][mode]
        own_cpu = t["cpu"] / t["results"] * 1000
        child_cpu = (t["cpu_with_children"] - t["cpu"]) / t["results"] * 1000
        out += [f"- satsweep, {SCHEDULING_LABEL[mode]}: {t['results']} results after {t['polls']} poll(s): "
                f"mean {t['per_result'] * 1000:.2f} ms, median {t['per_result_median'] * 1000:.2f} ms per result "
                f"(select write to next select write; the last one to the stop write); mean in each run: "
                f"{', '.join(map(str, t['per_result_all_ms']))} ms. CPU per result: satsweep itself "
                f"{own_cpu:.2f} ms, its shells and cat {child_cpu:.2f} ms. Two bare shell commands "
                f"(`sh -c \"echo N > /dev/null\"`, `sh -c \"cat /dev/null\"`) outside tunersim: "
                f"{runtime['shell_floor'][mode] * 1000:.2f} ms per pair, the floor for any driver access "
                f"through the shell on this machine."]
    out.append("")

    rows = []
    for prog in PROGRAMS:
        h = runtime[prog]["heap"]
        for (caller, entry, leaf), (blocks, size) in sorted(h["rows"].items()):
            rows.append([prog, caller, entry, leaf, ALLOCATION_KINDS.get(leaf, ""), blocks, size])
    out += ["## Where the heap allocations come from", "",
            md_table(["program", "program function", "calls (libc)", "allocating function", "what",
                      "allocs", "bytes"], rows), ""]
    for prog in PROGRAMS:
        h = runtime[prog]["heap"]
        out.append(f"- {prog}: allocations whose allocating function is the program's own code: "
                   f"{h['own_allocs']}; allocator symbols imported: {', '.join(h['imports']) or 'none'}; "
                   f"defined: {', '.join(h['defines']) or 'none'}.")
    out.append("")

    out += ["## Side by side: Debian's DVB tools on the same emulated adapter", ""]
    if not tools:
        out += ["dvb-apps is not installed (run without `--no-install`).", ""]
    else:
        c = runtime["chanprobe"]
        s = tools["scan"]
        z = tools["tzap"]
        rows = [["chanprobe (x86_64)", sizes[("chanprobe", "x86_64", "dynamic")]["bytes"], c["rss"]["own_kib"],
                 f"{c['heap']['allocs']} / {c['heap']['bytes']} B", f"{c['ir']['total']:,}", "reads the NIT, prints 3 LCN lines"],
                [f"dvb-apps scan ({s['path']})", s["bytes"], s["rss"]["own_kib"],
                 f"{s['heap']['allocs']} / {s['heap']['bytes']} B", f"{s['ir']['total']:,}",
                 "reads the NIT (network name found: " + ("yes" if s["network"] else "no") +
                 "), waits for its PAT and SDT filter time-outs"],
                [f"dvb-apps tzap ({z['path']})", z["bytes"], "n/a", "n/a", "n/a",
                 f"cannot run: exits with {z['exit']} after tunersim refuses {', '.join(z['refused']) or '-'} "
                 f"(\"{z['message']}\")"]]
        out += [md_table(["tool", "stripped bytes", "peak RSS KiB", "heap allocs / bytes", "instructions", "run"],
                         rows), ""]
        out += [f"- scan uses requests tunersim serves ({', '.join(s['served_in_binary'])}) for DVB-T; "
                f"its binary also holds {', '.join(s['other_in_binary'])} (satellite and DVB-S2 paths, not used here).",
                f"- tzap's first request is FE_GET_PROPERTY (DTV_API_VERSION, DVB API v5); it stops when that "
                f"fails. Its binary holds, besides {', '.join(z['served_in_binary'])}: "
                f"{', '.join(z['other_in_binary'])}. To run `tzap -x -F` tunersim would need "
                f"FE_GET_PROPERTY answering DTV_API_VERSION (a version up to 5.8 selects tzap's v3 path, "
                f"FE_GET_INFO); FE_READ_SIGNAL_STRENGTH, FE_READ_BER and FE_READ_UNCORRECTED_BLOCKS may fail "
                f"(tzap prints them as unknown); without -F it also needs DMX_SET_PES_FILTER, with -r "
                f"DMX_SET_BUFFER_SIZE.",
                "- dvb-tools' dvbv5-zap (not installed here) tunes through FE_SET_PROPERTY (DVB API v5), "
                "which tunersim does not serve.", ""]

    out += ["## How each figure is measured", "",
            "- **Size**: each preset is built into its own `build/bench-*` directory with tests off "
            "(static: the musl presets `musl-<cpu>`); the program is stripped with the "
            "target's binutils (`strip -o`) into `build/bench-scratch/stripped/` and the file size taken.",
            "- **Scenarios** (written to `build/bench-scratch/scenarios/`): `lock-first.scn` locks on the "
            "first `FE_READ_STATUS` (0x1f) and serves `tunersim/samples/nit-single.bin`; "
            f"`bscan-{SATSWEEP_RESULTS}.scn` answers `1 {SATSWEEP_RESULTS}` to the first status poll and "
            f"has {SATSWEEP_RESULTS} result lines. Arguments: `chanprobe {' '.join(CHANPROBE_ARGS)}`, "
            f"`satsweep {' '.join(SATSWEEP_ARGS)}`.",
            "- **Peak resident memory**: inside tunersim the program runs under a small ptrace tracer "
            "(`bench/footprint.py peak-rss`) that stops every traced process at its exit and reads `VmHWM` "
            "from `/proc/PID/status`: the program's own process and, separately, each shell and `cat` "
            "that satsweep starts. tunersim and the tracer are not counted. (`/usr/bin/time -f %M` or "
            "`wait4` would not separate them: a child spawned with vfork inherits its parent's peak.)",
            "- **Heap**: `valgrind --tool=memcheck --trace-children=no --xtree-memory=full` inside "
            "tunersim; the count is the HEAP SUMMARY line for the program's own process. The xtree file "
            "gives every allocation's stack; each is attributed to the last program function on it and the "
            "libc function it called, using the program's symbols (`nm`). An allocation counts as the "
            "program's own when the function that called the allocator is in the program. The program's "
            "imports are also checked for allocator symbols.",
            "- **Instructions**: `valgrind --tool=callgrind --trace-children=no` inside tunersim, the "
            "process's total Ir (dynamic loader and libc start-up included), split by object.",
            "- **Wall time**: inside tunersim the program is started by `bench/footprint.py launch`, which "
            "takes CLOCK_MONOTONIC right before `posix_spawn` and again when the program's exit is seen "
            "(`waitid`), and reads the program's `/proc/PID/schedstat` before reaping it. The call log's "
            "timestamps (same clock) give the mandated waits, which are subtracted: 0.2 s per "
            "`FE_READ_STATUS` for chanprobe; 3 s plus 1 s per `bscan_status` open for satsweep. Median of "
            "the runs, each made with normal scheduling and at SCHED_FIFO priority (`chrt -f 50`). The runner's own `start` line is taken before tunersim builds the namespace and "
            "mounts, so the figure from it (plain chanprobe runs) is shown only for comparison. "
            "The per-result cost is the time between consecutive writes to `bscan_results` (each result "
            "is one `echo N > bscan_results` through `system` and one `cat bscan_results` through `popen`).",
            "- Runtime figures are for x86_64 only; under qemu-user they would measure the emulator.", ""]

    out += ["## Reproduce", "", "```sh", "sudo bench/footprint.py            # everything, writes BENCHMARKS.md",
            "sudo bench/footprint.py --skip-build --no-trials   # reuse the bench builds",
            "sudo bench/footprint.py --runs 15 --satsweep-runs 5 --no-install --output /tmp/b.md",
            "```", "",
            "Commands the script runs (one of each kind):", "", "```sh"]
    out += [f"# {kind}\n{cmd.replace(str(REPO) + '/', '')}" for kind, cmd in COMMANDS.items()]
    out += ["```", ""]

    info = data["info"]
    out += ["## Machine and run", "", md_table(["item", "value"], [[k, v] for k, v in info.items()]), ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--skip-build", action="store_true", help="reuse build/bench-* as they are")
    parser.add_argument("--no-install", action="store_true", help="install nothing with apt-get")
    parser.add_argument("--no-trials", action="store_true", help="skip the builds with proposed size flags")
    parser.add_argument("--runs", type=int, default=9, help="timed chanprobe runs (default 9)")
    parser.add_argument("--satsweep-runs", type=int, default=3, help="timed satsweep runs (default 3)")
    parser.add_argument("--output", default=str(REPO / "BENCHMARKS.md"))
    args = parser.parse_args()

    started = time.monotonic()
    load_start = os.getloadavg()
    prepare_tools(args)
    SCRATCH.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(SCRATCH / "runs", ignore_errors=True)
    logs = SCRATCH / "logs"
    logs.mkdir(exist_ok=True)

    if not args.skip_build:
        for config in CONFIGS:
            print(f"bench: building {config.name} in {rel(config.build_dir)}", file=sys.stderr)
            build(config, logs, sim=config is HOST)
    print("bench: sizes", file=sys.stderr)
    sizes = measure_sizes(CONFIGS)
    trials = {}
    if not args.no_trials:
        print("bench: builds with proposed flags", file=sys.stderr)
        trials = flag_trial_sizes(logs)

    sim = Sim(HOST.build_dir / "tunersim" / "tunersim")
    lock_scenario, bscan_scenario = write_scenarios()
    runtime = {}
    for prog, scenario in (("chanprobe", lock_scenario), ("satsweep", bscan_scenario)):
        print(f"bench: {prog} runs", file=sys.stderr)
        command = program_command(prog)
        rss, stdout = peak_rss(sim, prog, scenario, command)
        check_output(prog, stdout)
        static_command = [CONFIGS[1].program(prog)] + command[1:]
        rss_static, stdout = peak_rss(sim, f"{prog}-static", scenario, static_command, scope="own")
        check_output(prog, stdout)
        runtime[prog] = {
            "rss": rss,
            "rss_static": rss_static,
            "heap": heap_usage(sim, prog, scenario, command, HOST.program(prog)),
            "ir": instructions(sim, prog, scenario, command),
            "time": {mode: timed_runs(sim, prog, scenario, args.runs if prog == "chanprobe" else args.satsweep_runs,
                                      mode) for mode in SCHEDULING}}
    runtime["chanprobe"]["runner_extra"] = runner_runs(sim, lock_scenario, args.runs)
    runtime["shell_floor"] = {mode: shell_floor(mode) for mode in SCHEDULING}
    runtime["empty"] = empty_program_baseline(sim, lock_scenario, args.runs)
    print("bench: Debian's DVB tools", file=sys.stderr)
    tools = debian_tools(sim, args, lock_scenario)

    commit = subprocess.run(["git", "-C", str(REPO), "describe", "--always", "--dirty"], capture_output=True,
                            text=True).stdout.strip()
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    info = {
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
        "commit": commit,
        "cpu": f"{cpu}, {os.cpu_count()} CPUs",
        "kernel": platform.release(),
        "load average (1 min) at start / end": f"{load_start[0]:.2f} / {os.getloadavg()[0]:.2f}",
        "compiler": tool_version(["g++", "--version"]),
        "C library": tool_version(["ldd", "--version"]),
        "valgrind": tool_version(["valgrind", "--version"]),
        "bench run time": f"{time.monotonic() - started:.0f} s"
                          + (" (builds skipped)" if args.skip_build else "")
                          + ("" if args.no_trials else " (with flag trials)"),
    }
    text = report({"sizes": sizes, "runtime": runtime, "tools": tools, "trials": trials, "info": info})
    Path(args.output).write_text(text)
    print(text)
    print(f"bench: wrote {args.output}", file=sys.stderr)


# ---------------------------------------------------------------- static musl builds

MUSL_SECTION = "## Static musl builds"
MUSL_SIZE_TARGET = 64 * 1024  # bytes, stripped


def program_interpreter(path):
    out = subprocess.run(["readelf", "-l", str(path)], capture_output=True, text=True, check=True).stdout
    m = re.search(r"Requesting program interpreter: (.*?)\]", out)
    return m.group(1) if m else None


def callgrind_total(kind, command):
    """Instructions of one run under callgrind, outside tunersim (the runs here touch no device)."""
    out = SCRATCH / "runs" / f"callgrind-{kind}.out"
    out.parent.mkdir(parents=True, exist_ok=True)
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
           f"--log-file={SCRATCH / 'runs' / f'callgrind-{kind}.log'}", *map(str, command)]
    note_command("callgrind", cmd)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return parse_callgrind(out, Path(command[0]).resolve())["total"]


def startup_us(command, runs):
    """Median wall time from spawn to exit, in microseconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([str(c) for c in command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1e6)
    return statistics.median(times)


# The runs that measure start-up: each ends before any device is touched.
MUSL_RUNS = [("chanprobe", ["--version"], "`--version`"), ("chanprobe", [], "usage (no arguments)"),
             ("satsweep", ["--version"], "`--version`"), ("satsweep", [], "no arguments (silent)")]


def musl_main(argv):
    parser = argparse.ArgumentParser(prog="footprint.py musl",
                                     description="Sizes of the static musl builds per CPU, and instructions and "
                                                 "start-up time of the x86_64 one, beside the dynamic glibc builds; "
                                                 "writes the section '" + MUSL_SECTION + "' of BENCHMARKS.md.")
    parser.add_argument("--skip-build", action="store_true", help="reuse build/bench-* as they are")
    parser.add_argument("--runs", type=int, default=200, help="timed runs per command (default 200)")
    parser.add_argument("--output", default=str(REPO / "BENCHMARKS.md"))
    args = parser.parse_args(argv)
    log_dir = SCRATCH / "logs"
    log_dir.mkdir(parents=True, exist_ok=True)
    if not args.skip_build:
        for config in CONFIGS:
            print(f"bench: building {config.preset}", file=sys.stderr)
            build(config, log_dir)
    sizes = measure_sizes(CONFIGS)
    rows = []
    for arch in ("x86_64", "armhf", "arm64", "mipsel"):
        for prog in PROGRAMS:
            dynamic = sizes[(prog, arch, "dynamic")]
            musl = sizes[(prog, arch, "static")]
            binary = next(c for c in CONFIGS if c.arch == arch and c.linkage == "static").program(prog)
            rows.append([f"`{prog}`", arch, f"{dynamic['bytes']:,} ({kib(dynamic['bytes'])})",
                         f"{musl['bytes']:,} ({kib(musl['bytes'])})",
                         "/".join(str(v) for v in musl["sections"]),
                         ", ".join(musl["needed"]) or "none", program_interpreter(binary) or "none",
                         verdict(musl["bytes"] <= MUSL_SIZE_TARGET)])
    dynamic_host, musl_host = CONFIGS[0], CONFIGS[1]
    run_rows = []
    for prog, extra, label in MUSL_RUNS:
        kind = f"{prog}-{'-'.join(a.strip('-') for a in extra) or 'noargs'}"
        figures = []
        for config in (dynamic_host, musl_host):
            command = [config.program(prog), *extra]
            figures.append((callgrind_total(f"{kind}-{config.name}", command), startup_us(command, args.runs)))
        run_rows.append([f"`{prog}` {label}", f"{figures[0][0]:,}", f"{figures[1][0]:,}",
                         f"{figures[0][1]:.0f}", f"{figures[1][1]:.0f}"])
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    commit = subprocess.run(["git", "-C", str(REPO), "describe", "--always", "--dirty"], capture_output=True,
                            text=True).stdout.strip()
    text = "\n".join([
        MUSL_SECTION, "",
        f"Written by `python3 bench/footprint.py musl` ({time.strftime('%Y-%m-%d %H:%M %Z')}, commit {commit}, "
        f"{cpu}, {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}). Presets `musl-<cpu>` beside the "
        "dynamic glibc presets (`release` for x86_64, then `armhf`, `arm64`, `mipsel`); sizes after `strip` with "
        "the target's binutils; the target is 64 KiB (65,536 bytes) per program.", "",
        md_table(["program", "CPU", "dynamic glibc, stripped bytes", "static musl, stripped bytes",
                  "musl text/data/bss", "NEEDED", "PT_INTERP", "at most 64 KiB"], rows), "",
        "Instructions (Valgrind callgrind, the whole process from its first instruction: for the dynamic build "
        "the dynamic loader and libc start-up included) and start-up time (median wall time from spawn to exit "
        f"over {args.runs} runs from Python's subprocess, so the spawn itself is included) of runs that end "
        "before touching a device, x86_64:", "",
        md_table(["run", "instructions, dynamic glibc", "instructions, static musl",
                  "start-up µs, dynamic glibc", "start-up µs, static musl"], run_rows), ""])
    output = Path(args.output)
    current = output.read_text() if output.exists() else ""
    start = current.find(MUSL_SECTION)
    if start >= 0:
        end = current.find("\n## ", start + len(MUSL_SECTION))
        current = current[:start] + (current[end + 1:] if end >= 0 else "")
    output.write_text(current.rstrip("\n") + "\n\n" + text)
    print(text)
    print(f"bench: wrote the section to {args.output}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("peak-rss", "launch") and "--" in sys.argv:
        split = sys.argv.index("--")
        helper = peak_rss_main if sys.argv[1] == "peak-rss" else launch_main
        sys.exit(helper(*sys.argv[2:split], sys.argv[split + 1:]))
    if len(sys.argv) > 1 and sys.argv[1] == "musl":
        sys.exit(musl_main(sys.argv[2:]))
    main()
