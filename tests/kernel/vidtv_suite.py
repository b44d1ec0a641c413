#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The DVB calls of dvbpoke and chanprobe on the Linux kernel's vidtv driver,
and the same calls under tunersim with samples/vidtv.scn.

  vidtv_suite.py capture --work DIR --dvbpoke P --chanprobe P
      runs every case in one boot of scripts/kernel-run.sh and keeps the
      results in DIR
  vidtv_suite.py facts --work DIR --facts FACTS
      writes each case with the kernel's answer to FACTS, one file per case
  vidtv_suite.py kernel --work DIR
      checks chanprobe's answers on vidtv against what the driver carries
  vidtv_suite.py tunersim --work DIR --dvbpoke P --chanprobe P --tunersim P --scenario S
      runs every case under tunersim and compares it with the kernel's result
      line by line; a difference passes only when DIFFERENCES lists it

The cases are written so that their output does not depend on timing: every
read that expects a repeated section waits well beyond vidtv's 40 ms
repetition first, and no case prints a count of what arrived in a time span.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

SKIP = 77  # CTest's SKIP_RETURN_CODE

FE = "/dev/dvb/adapter0/frontend0"
DMX = "/dev/dvb/adapter0/demux0"
OPEN_FE = f"open {FE} rdwr"
OPEN_DMX = f"open {DMX} rdwr,nonblock"
# vidtv carries one DVB-T multiplex at 474 MHz; 300 ms is ample for its lock
# and for several repetitions of its sections (every 40 ms).
TUNED = f"{OPEN_FE} tune 474000000 0 sleep 300"
NIT = "0x10 0 0"  # PID 0x10, no time-out, no flags, table_id 0x40

# vidtv's EIT starts its event at the current hour: only the bytes before the
# start time are compared.
READ_EIT = "read 4096 head=16"


@dataclass
class Case:
    name: str
    steps: str
    why: str  # what the case proves


# The rows of issue 10's table, and more, as dvbpoke step sequences.
CASES = [
    # section delivery
    Case("nit", f"{TUNED} {OPEN_DMX} filter {NIT} start poll 2000 read 4096",
         "the NIT of the tuned multiplex arrives"),
    Case("other-tables", f"{TUNED} {OPEN_DMX} filter 0 0 0 match=00 start sleep 300 read 4096 "
         f"filter 0x11 0 0 match=42 start sleep 300 read 4096 filter 0x12 0 0 match=4e start sleep 300 {READ_EIT}",
         "PAT, SDT and EIT on their PIDs"),
    Case("table-mismatch", f"{TUNED} {OPEN_DMX} filter 0x10 0 0 match=42 start poll 500 read 4096",
         "a filter whose table_id the PID does not carry gets nothing"),
    Case("pid-mismatch", f"{TUNED} {OPEN_DMX} filter 0x11 0 0 start poll 500 read 4096",
         "table_id 0x40 on the SDT's PID: nothing"),
    Case("mask-all", f"{TUNED} {OPEN_DMX} filter 0x10 0 0 mask= start sleep 300 read 4096",
         "an empty mask matches every section of the PID"),
    Case("match-extension", f"{TUNED} {OPEN_DMX} filter 0x10 0 0 match=40ff44 mask=ffffff start sleep 300 read 4096 "
         "filter 0x10 0 0 match=40ff45 mask=ffffff start sleep 300 read 4096",
         "filter byte 1 and 2 match section bytes 3 and 4 (network_id), the length bytes are skipped"),
    Case("match-partial-mask", f"{TUNED} {OPEN_DMX} filter 0x12 0 0 match=40 mask=c0 start sleep 300 {READ_EIT}",
         "only the masked bits count (0x4e & 0xc0 == 0x40)"),
    Case("mode-negative", f"{TUNED} {OPEN_DMX} filter 0x11 0 0 match=40 mask=ff mode=ff start sleep 300 read 4096 "
         "filter 0x10 0 0 match=40 mask=ff mode=ff start sleep 300 read 4096",
         "mode bits match on inequality: the SDT (0x42) passes, the NIT (0x40) does not"),
    Case("two-descriptors", f"{TUNED} {OPEN_DMX} filter {NIT} start {OPEN_DMX} filter 0x11 0 0 match=42 start "
         "sleep 300 use 4 read 4096 use 5 read 4096 use 4 read 4096",
         "each descriptor has its own filter and queue"),
    Case("two-descriptors-same-filter", f"{TUNED} {OPEN_DMX} filter {NIT} start {OPEN_DMX} filter {NIT} start "
         "sleep 300 read 4096 use 4 read 4096 close use 5 read 4096",
         "two descriptors with one filter both get the section"),
    # filter state
    Case("before-start", f"{TUNED} {OPEN_DMX} filter {NIT} sleep 300 read 4096 poll 300 start sleep 300 read 4096",
         "nothing before DMX_START: read returns 0, poll waits"),
    Case("after-stop", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 stop read 4096 sleep 300 read 4096 poll 300",
         "nothing after DMX_STOP, queued sections included"),
    Case("refilter-stops", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 filter {NIT} sleep 300 read 4096 "
         "start sleep 300 read 4096",
         "a new DMX_SET_FILTER stops the filter until the next DMX_START"),
    Case("demux-rdonly", f"{TUNED} open {DMX} rdonly,nonblock filter {NIT} start sleep 300 read 4096",
         "a read-only demux descriptor filters as well"),
    Case("reopen-demux", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 close {OPEN_DMX} sleep 300 read 4096 "
         "start",
         "closing drops the filter and its queue: a new descriptor starts with neither"),
    Case("start-without-filter", f"{OPEN_DMX} start",
         "DMX_START without a filter: EINVAL"),
    Case("stop-without-start", f"{OPEN_DMX} stop filter {NIT} stop",
         "DMX_STOP of a filter that does not run"),
    Case("start-twice", f"{TUNED} {OPEN_DMX} filter {NIT} start start sleep 300 read 4096",
         "a second DMX_START restarts the filter"),
    Case("immediate-start", f"{TUNED} {OPEN_DMX} filter 0x10 0 immediate sleep 300 read 4096",
         "DMX_IMMEDIATE_START runs the filter without DMX_START"),
    Case("check-crc", f"{TUNED} {OPEN_DMX} filter 0x10 0 crc start sleep 300 read 4096 "
         f"filter 0x12 0 crc mask= start sleep 300 {READ_EIT}",
         "DMX_CHECK_CRC passes sections with a good CRC"),
    # short reads
    Case("short-read", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 read 10 read 4096 read 4096",
         "a short read returns that much, the next read the rest of the section, then the next section"),
    Case("short-reads-small", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 read 1 read 2 read 3 read 4096",
         "several short reads walk through one section"),
    Case("exact-read", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 read 40 read 40",
         "a read of the section's size returns exactly one section"),
    # no data
    Case("nonblocking-nothing", f"{TUNED} {OPEN_DMX} filter 0x10 0 0 match=41 start read 4096 poll 300",
         "non-blocking read without data: EAGAIN; poll waits"),
    Case("blocking-read", f"{TUNED} open {DMX} rdwr filter {NIT} start read 4096 read 4096",
         "a blocking read waits for the next section"),
    # repetition
    Case("repetition", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 read 4096 read 4096 read 4096",
         "the table arrives again with each repetition"),
    Case("oneshot", f"{TUNED} {OPEN_DMX} filter 0x10 0 oneshot start sleep 300 read 4096 read 4096 sleep 300 "
         "read 4096 poll 300",
         "DMX_ONESHOT delivers one section, then nothing"),
    Case("oneshot-immediate", f"{TUNED} {OPEN_DMX} filter 0x10 0 oneshot,immediate sleep 300 read 4096 read 4096",
         "DMX_ONESHOT and DMX_IMMEDIATE_START together: one section without DMX_START"),
    Case("oneshot-restart", f"{TUNED} {OPEN_DMX} filter 0x10 0 oneshot start sleep 300 read 4096 start sleep 300 "
         "read 4096 read 4096",
         "DMX_START re-arms a one-shot filter"),
    Case("overflow", f"{TUNED} {OPEN_DMX} bufsize 100 filter {NIT} start sleep 1000 read 4096 sleep 1000 read 4096",
         "an unread queue overflows: EOVERFLOW empties it, and it overflows again"),
    # filter time-out
    Case("timeout", f"{TUNED} {OPEN_DMX} filter 0x10 500 0 match=41 start poll 3000 read 4096 read 4096 poll 300",
         "a filter that sees nothing: POLLIN|POLLPRI|POLLERR, ETIMEDOUT, then EAGAIN"),
    Case("timeout-restart", f"{TUNED} {OPEN_DMX} filter 0x10 300 0 match=41 start poll 3000 read 4096 start "
         "poll 3000 read 4096",
         "DMX_START after a time-out arms the time-out again"),
    Case("timeout-blocking", f"{TUNED} open {DMX} rdwr filter 0x10 500 0 match=41 start read 4096",
         "a blocking read ends with ETIMEDOUT"),
    Case("timeout-not-reached", f"{TUNED} {OPEN_DMX} filter 0x10 1000 0 start sleep 1500 read 4096",
         "a filter that gets sections never times out"),
    # untuned frontend
    Case("untuned", f"{OPEN_DMX} filter {NIT} start poll 500 read 4096",
         "no sections before the first tune"),
    Case("no-signal", f"{OPEN_FE} tune 482000000 0 sleep 300 status {OPEN_DMX} filter 0x10 1000 0 start poll 3000 "
         "read 4096",
         "a frequency without a multiplex never locks and carries nothing"),
    # frontend access
    Case("second-rdwr-open", f"{OPEN_FE} open {FE} rdwr open {FE} rdonly",
         "one O_RDWR descriptor at a time; O_RDONLY ones alongside"),
    Case("rdonly-access", f"open {FE} rdonly info status tune 474000000 0 params",
         "an O_RDONLY descriptor reads, but cannot tune"),
    Case("reopen-after-close", f"{OPEN_FE} close {OPEN_FE}",
         "closing frees the frontend for the next O_RDWR open"),
    # tuning
    Case("info", f"{OPEN_FE} info",
         "FE_GET_INFO: name, ranges, step, tolerance, caps"),
    Case("untuned-status", f"{OPEN_FE} status params",
         "before the first tune"),
    Case("lock", f"{TUNED} status status params",
         "474 MHz locks"),
    Case("near-frequency", f"{OPEN_FE} tune 474200000 0 sleep 300 status tune 474000000 0 sleep 300 status",
         "vidtv allows no frequency shift by default: 200 kHz off never locks, the exact frequency does"),
    Case("retune", f"{TUNED} status tune 482000000 0 sleep 300 status tune 474000000 0 sleep 300 status",
         "status follows each tune"),
    Case("retune-stops-sections", f"{TUNED} {OPEN_DMX} filter {NIT} start sleep 300 use 3 tune 482000000 0 "
         "sleep 300 use 4 stop start sleep 300 read 4096",
         "after a tune away the demux gets no sections"),
    Case("frontend-poll", f"{OPEN_FE} poll 200 tune 474000000 0 sleep 300 poll 200",
         "poll on the frontend: nothing before a tune, an event after it"),
    Case("range", f"{OPEN_FE} tune 50999999 0 tune 51000000 0 tune 2150000000 0 tune 2150000001 0",
         "a frequency outside FE_GET_INFO's range: EINVAL"),
    Case("bandwidths", f"{OPEN_FE} tune 474000000 1 sleep 300 status params tune 474000000 2 sleep 300 status params",
         "7 and 8 MHz channels tune as well"),
    Case("snr-and-counters", f"{TUNED} snr ber ublocks",
         "vidtv offers SNR, BER and block counts only through the property API"),
    # failing calls
    Case("null-arguments", f"{OPEN_FE} nullarg info nullarg status nullarg snr nullarg tune nullarg params "
         f"{OPEN_DMX} nullarg filter",
         "a NULL argument: EFAULT"),
    Case("wrong-device", f"{OPEN_FE} start filter {NIT} {OPEN_DMX} info status",
         "a request for the other device: ENOTSUPP (524) from the frontend, ENOTTY from the demux"),
]


@dataclass
class ChanprobeCase:
    name: str
    args: list
    stdout: str
    stderr: str
    log: str | None = None  # pattern for /tmp/chanprobe.log (with --debug)
    why: str = ""
    lock_wait_varies: bool = False  # see LOCK_WAIT_WARNING


# chanprobe on vidtv: what the driver carries decides the answer.
CHANPROBE_CASES = [
    ChanprobeCase("chanprobe-lock", ["474000000", "8", "0", "0"], "",
                  "Freq: 474000000, Band: 8, Prov: 'LinuxTV.org', Lcn: 0\n",
                  why="lock, NIT without LCN descriptor: the network name and Lcn: 0"),
    ChanprobeCase("chanprobe-no-signal", ["482000000", "8", "0", "0"], "",
                  "Freq: 482000000, Band: 8\n**ERROR**, sintonize, size=10, stat=0\n",
                  why="no multiplex at 482 MHz: no lock after ten status reads"),
    ChanprobeCase("chanprobe-out-of-range", ["40000000", "8", "0", "0"], "",
                  "Freq: 40000000, Band: 8\n**ERROR**, sintonize, FE_SET_FRONTEND, errno=22\n",
                  why="below FE_GET_INFO's range: EINVAL"),
    ChanprobeCase("chanprobe-no-frontend", ["474000000", "8", "0", "1"], "",
                  "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter0/frontend1, errno=2\n",
                  why="a frontend the adapter does not have"),
    ChanprobeCase("chanprobe-debug", ["474000000", "7", "0", "0", "--debug"], "",
                  "Freq: 474000000, Band: 7, Prov: 'LinuxTV.org', Lcn: 0\n",
                  log=r"Freq: 474000000, Band: 7(\*\*WARNING\*\*, no FE_HAS_LOCK_SET, stat=0\n)*"
                      r", Prov: 'LinuxTV.org', Lcn: 0\n",
                  why="the debug log of a run that locks", lock_wait_varies=True),
    ChanprobeCase("chanprobe-debug-no-signal", ["482000000", "8", "0", "0", "--debug"], "",
                  "Freq: 482000000, Band: 8\n**ERROR**, sintonize, size=10, stat=0\n",
                  log=r"Freq: 482000000, Band: 8(\*\*WARNING\*\*, no FE_HAS_LOCK_SET, stat=0\n){10}"
                      r"\n\*\*ERROR\*\*, sintonize, size=10, stat=0\n",
                  why="the debug log of a run without lock: a warning per status read"),
]

# How often chanprobe reads the status before the lock depends on timing (the
# first read after a tune may come before the frontend has taken it up), so
# the tunersim comparison of a run that locks leaves these warnings out of the
# debug log.
LOCK_WAIT_WARNING = re.compile(r"\*\*WARNING\*\*, no FE_HAS_LOCK_SET, stat=0x?[0-9a-f]*\n")

CHANPROBE_LOG = "/tmp/chanprobe.log"


@dataclass
class Difference:
    kernel: str
    tunersim: str
    reason: str
    only_in: str = ""  # the one case it is allowed in, when the lines are too common to allow everywhere
    seen_in: list = field(default_factory=list)


# Lines where tunersim cannot answer as the kernel does, with the reason.
DIFFERENCES = [
    Difference("FE_READ_SNR -1 errno=524 snr=48879", "FE_READ_SNR -1 errno=EOPNOTSUPP snr=48879",
               "vidtv fails FE_READ_SNR with the kernel-internal ENOTSUPP (524); FUSE refuses to pass "
               "an errno above 511 and tunersim answers EOPNOTSUPP, the nearest error user space knows"),
    Difference("FE_READ_BER -1 errno=524 value=3735928559", "FE_READ_BER -1 errno=EOPNOTSUPP value=3735928559",
               "as FE_READ_SNR: ENOTSUPP (524) cannot pass through FUSE"),
    Difference("FE_READ_UNCORRECTED_BLOCKS -1 errno=524 value=3735928559",
               "FE_READ_UNCORRECTED_BLOCKS -1 errno=EOPNOTSUPP value=3735928559",
               "as FE_READ_SNR: ENOTSUPP (524) cannot pass through FUSE"),
    Difference("poll 1 revents=0x3", "poll 0 revents=0x0",
               "tunersim does not model frontend events: the kernel queues one after each tune and "
               "poll on the frontend reports it", only_in="frontend-poll"),
    Difference("DMX_START -1 errno=524", "DMX_START -1 errno=EOPNOTSUPP",
               "dvb-core's frontend fails a request it does not know with ENOTSUPP (524), which "
               "cannot pass through FUSE"),
    Difference("DMX_SET_FILTER -1 errno=524", "DMX_SET_FILTER -1 errno=EOPNOTSUPP",
               "as DMX_START on the frontend: ENOTSUPP (524) cannot pass through FUSE"),
]


def case_dirs(cases, chanprobe_cases):
    """Guest case directory names, numbered so the guest keeps the order."""
    names = [c.name for c in cases] + [c.name for c in chanprobe_cases]
    return {name: f"{i:03d}-{name}" for i, name in enumerate(names)}


def capture(args):
    work = Path(args.work)
    repo = Path(__file__).resolve().parents[2]
    dirs = case_dirs(CASES, CHANPROBE_CASES)
    batch = work / "batch"
    shutil.rmtree(batch, ignore_errors=True)
    (batch / "bin").mkdir(parents=True)
    shutil.copy(args.dvbpoke, batch / "bin" / "dvbpoke")
    shutil.copy(args.chanprobe, batch / "bin" / "chanprobe")
    for c in CASES:
        case = batch / "cases" / dirs[c.name]
        case.mkdir(parents=True)
        (case / "cmd").write_text("dvbpoke " + c.steps + "\n")
    for c in CHANPROBE_CASES:
        case = batch / "cases" / dirs[c.name]
        case.mkdir(parents=True)
        (case / "cmd").write_text(shlex.join(["chanprobe", *c.args]) + "\n")
        (case / "fetch").write_text(CHANPROBE_LOG + "\n")
    run = subprocess.run([repo / "scripts" / "kernel-run.sh", "--batch", batch])
    if run.returncode != 0:
        print(f"kernel-run.sh failed with status {run.returncode}")
        return 1
    release = (batch / "out" / "release").read_text().strip()
    missing = [name for name, d in dirs.items() if not (batch / "out" / d / "status").exists()]
    if missing:
        print("no result for: " + ", ".join(missing))
        for name in missing:
            print((batch / "out" / dirs[name] / "driver").read_text(errors="replace"))
        return 1
    print(f"{len(dirs)} cases run on {release}")
    return 0


def kernel_result(work, name):
    out = Path(work) / "batch" / "out" / case_dirs(CASES, CHANPROBE_CASES)[name]
    log = out / "files" / "chanprobe.log"
    return {
        "stdout": (out / "stdout").read_text(errors="replace"),
        "stderr": (out / "stderr").read_text(errors="replace"),
        "status": int((out / "status").read_text()),
        "log": log.read_text(errors="replace") if log.exists() else None,
    }


def write_facts(args):
    """Each case with the kernel's answer as a text file, for a reader."""
    out = Path(args.work) / "batch" / "out"
    dirs = case_dirs(CASES, CHANPROBE_CASES)
    release = (out / "release").read_text().strip()
    facts = Path(args.facts)
    facts.mkdir(parents=True, exist_ok=True)
    for c in CASES:
        d = out / dirs[c.name]
        (facts / f"{dirs[c.name]}.txt").write_text(
            f"# {c.why}\n# steps (dvbpoke, static, on {release} with vidtv, a fresh driver per case)\n"
            f"dvbpoke {c.steps}\n\n# kernel output, exit status {(d / 'status').read_text().strip()}\n"
            + (d / "stdout").read_text() + (d / "stderr").read_text())
    for c in CHANPROBE_CASES:
        d = out / dirs[c.name]
        log = d / "files" / "chanprobe.log"
        (facts / f"{dirs[c.name]}.txt").write_text(
            f"# {c.why}\n# on {release} with vidtv\n{shlex.join(['chanprobe', *c.args])}\n\n"
            f"# stdout\n{(d / 'stdout').read_text()}# stderr\n{(d / 'stderr').read_text()}"
            f"# exit status {(d / 'status').read_text().strip()}\n"
            + (f"# {CHANPROBE_LOG}\n{log.read_text()}" if log.exists() else ""))
    print(f"{len(dirs)} cases written to {facts}")
    return 0


def check_kernel(args):
    """chanprobe's answers on vidtv are what the driver carries."""
    failures = 0
    for c in CHANPROBE_CASES:
        got = kernel_result(args.work, c.name)
        expected = {"stdout": c.stdout, "stderr": c.stderr, "status": 0, "log": c.log}
        bad = [key for key in expected if got[key] != expected[key]]
        if c.log is not None and got["log"] is not None and re.fullmatch(c.log, got["log"]):
            bad.remove("log")
        print(f"{'ok  ' if not bad else 'FAIL'} {c.name}: {c.why}")
        for key in bad:
            print(f"     {key}: expected {expected[key]!r}\n     {' ' * len(key)}  got      {got[key]!r}")
        failures += bool(bad)
    return 1 if failures else 0


def run_tunersim(args, command, tmp):
    run = subprocess.run([args.tunersim, "run", "--tmp", tmp, args.scenario, "--", *command],
                         capture_output=True, text=True, errors="replace", timeout=600)
    log = Path(tmp) / "chanprobe.log"
    return {"stdout": run.stdout, "stderr": run.stderr, "status": run.returncode,
            "log": log.read_text(errors="replace") if log.exists() else None}


def compare_lines(case, kernel, tunersim, what=""):
    """Returns the unlisted differences, and records the listed ones it met."""
    problems = []
    k_lines, t_lines = kernel.splitlines(), tunersim.splitlines()
    for i in range(max(len(k_lines), len(t_lines))):
        k = k_lines[i] if i < len(k_lines) else "(no line)"
        t = t_lines[i] if i < len(t_lines) else "(no line)"
        if k == t:
            continue
        listed = next((d for d in DIFFERENCES
                       if d.kernel == k and d.tunersim == t and d.only_in in ("", case)), None)
        if listed is None:
            where = f"{what}line {i + 1}: "
            problems.append(f"{where}kernel   {k}\n     {' ' * len(where)}tunersim {t}")
        else:
            listed.seen_in.append(case)
    return problems


def check_tunersim(args):
    # Root is not needed: without it tunersim runs in a user namespace.
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("SKIPPED: tunersim needs read and write access to /dev/fuse")
        return SKIP
    if not Path(args.scenario).exists():
        print(f"SKIPPED: {args.scenario} does not exist yet: tunersim has no vidtv world to compare")
        return SKIP
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for c in CASES:
            tmp = tempfile.mkdtemp(dir=scratch)
            kernel = kernel_result(args.work, c.name)
            got = run_tunersim(args, [args.dvbpoke, *c.steps.split()], tmp)
            problems = compare_lines(c.name, kernel["stdout"], got["stdout"])
            if got["status"] != kernel["status"]:
                problems.append(f"exit status: kernel {kernel['status']}, tunersim {got['status']}: {got['stderr']}")
            report(c.name, c.why, problems)
            failures += bool(problems)
        for c in CHANPROBE_CASES:
            tmp = tempfile.mkdtemp(dir=scratch)
            kernel = kernel_result(args.work, c.name)
            got = run_tunersim(args, [args.chanprobe, *c.args], tmp)
            problems = []
            if c.lock_wait_varies:
                kernel["log"] = LOCK_WAIT_WARNING.sub("", kernel["log"] or "")
                got["log"] = LOCK_WAIT_WARNING.sub("", got["log"] or "")
            for key in ("stdout", "stderr", "log"):
                problems += compare_lines(c.name, kernel[key] or "", got[key] or "", f"{key} ")
            if got["status"] != kernel["status"]:
                problems.append(f"exit status: kernel {kernel['status']}, tunersim {got['status']}")
            report(c.name, c.why, problems)
            failures += bool(problems)
    print(f"\n{len(CASES) + len(CHANPROBE_CASES)} cases, {failures} with unlisted differences")
    for d in DIFFERENCES:
        if d.seen_in:
            print(f"listed difference in {', '.join(sorted(set(d.seen_in)))}: kernel {d.kernel!r}, "
                  f"tunersim {d.tunersim!r}: {d.reason}")
        else:
            print(f"listed difference not met any more: {d.kernel!r} / {d.tunersim!r}")
    return 1 if failures else 0


def report(name, why, problems):
    print(f"{'ok  ' if not problems else 'FAIL'} {name}: {why}")
    for p in problems:
        print("     " + p)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["capture", "facts", "kernel", "tunersim"])
    parser.add_argument("--work", required=True, help="directory for the kernel's results")
    parser.add_argument("--dvbpoke")
    parser.add_argument("--chanprobe")
    parser.add_argument("--tunersim")
    parser.add_argument("--scenario")
    parser.add_argument("--facts", help="directory for the case files")
    args = parser.parse_args()
    if args.mode == "capture":
        return capture(args)
    if args.mode == "kernel":
        return check_kernel(args)
    if args.mode == "facts":
        return write_facts(args)
    return check_tunersim(args)


if __name__ == "__main__":
    sys.exit(main())
