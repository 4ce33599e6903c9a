#!/usr/bin/env python3
"""The per-byte cost of the machine: what a YMODEM transfer costs our side beside lrzsz's,
on the pipe wire (see bench_transfer.py).

    bench/bench_cost.py [--callgrind-size MB] [--size MB] [--runs N] [--quick]
                        [--parts instructions,cpu,syscalls] [--baseline DRIVER]

instructions  Instructions per byte sent on the YMODEM send path (then ZMODEM's), by callgrind: the driver's
              instructions for a send of --callgrind-size MB into rb, less those of a 1 KB
              send, over the difference in bytes; the same for `sb --ymodem -k`. Steady to
              a fraction of an instruction (the idle polls while waiting for rb vary a
              little). Beside ours the functions that take the most per byte (their own
              instructions, inlined code included). Then the same per byte taken on the
              YMODEM receive path, from `sb --ymodem -k`, beside rb's.
cpu           CPU seconds per MB, user and system, of the YMODEM send and receive (ours and
              lrzsz's, one after the other, --runs times, medians).
--baseline    Another build's driver (say, of the commit before a change): its instructions,
              CPU and system calls are printed beside ours (side "base"), its CPU runs taken
              in turn with the others.
syscalls      System calls per 1K block of the same transfers (perf stat, counting
              tracepoints; needs perf and access to them): reads and writes of the line,
              other reads (the file), and waits (poll, ppoll, select, pselect6).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from bench_support import DRIVER, MB, children, median, ratio, sockets, state
from bench_transfer import ROWS, SMALL, Bench

SEND, RECEIVE = ROWS[0], ROWS[1]
ZSEND, ZRECEIVE = (next(r for r in ROWS if r.name == name)
                   for name in ("ZMODEM send -> rz", "sz -> ZMODEM receive"))
TOP = 10


# ---- instructions per byte ----

def annotate(path):
    """(total instructions, {function: its own instructions}) of a callgrind profile, with the
    lines callgrind_annotate splits by source file (inlined code) put together."""
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", path], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    total, functions = 0, {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)(?: \([^)]*\))?\s+(.*)$", line)
        if not m:
            continue
        count, what = int(m.group(1).replace(",", "")), m.group(2)
        if what.startswith("PROGRAM TOTALS"):
            total = count
            continue
        name = what.split(":", 1)[1] if ":" in what else what
        name = re.sub(r" \[[^\]]*\]$", "", name)
        functions[name] = functions.get(name, 0) + count
    return total, functions


def short(name):
    """A function's name without its parameter lists."""
    while True:
        shorter = re.sub(r"\([^()]*\)", "", name)
        if shorter == name:
            return name
        name = shorter


def callgrind(b, side, size):
    out = os.path.join(b.tmp, f"callgrind.{b.runs}")
    r, ok = b.run(side, size, prefix=["valgrind", "--tool=callgrind", "--quiet",
                                      f"--callgrind-out-file={out}"], slowdown=100)
    if not ok:
        raise RuntimeError(f"the send under callgrind did not deliver the file (rc {r.rc})")
    return annotate(out)


def instructions(b, side, size_mb):
    """Instructions per byte sent and the top functions: (per byte, [(name, per byte)])."""
    size = int(size_mb * MB)
    tiny_total, tiny = callgrind(b, side, SMALL)
    big_total, big = callgrind(b, side, size)
    moved = size - SMALL
    per_function = {f: (n - tiny.get(f, 0)) / moved for f, n in big.items()}
    top = sorted(per_function.items(), key=lambda item: -item[1])[:TOP]
    return (big_total - tiny_total) / moved, [(short(f), n) for f, n in top]


def print_instructions(size_mb, what, tool, ours, theirs):
    print(f"instructions per byte {what} (callgrind, {size_mb:g} MB less 1 KB):"
          f" ours {ours[0]:.1f}, {tool} {theirs[0]:.1f}, ratio {ratio(ours[0], theirs[0]):.2f}")
    print("  ours by function:")
    for name, n in ours[1]:
        print(f"  {n:7.1f}  {name}")


# ---- CPU per MB ----

class Cpu:
    """Medians of one side's CPU seconds per MB."""

    def __init__(self, runs, size):
        self.user = median([r.user for r in runs]) / (size / MB)
        self.system = median([r.system for r in runs]) / (size / MB)
        self.cpu = median([r.cpu for r in runs]) / (size / MB)


def cpu(b, size_mb, runs, baseline=None):
    """[(row, ours, lrzsz's, the baseline build's or None)] for the YMODEM send and receive:
    the sides in turn within each run, so that a busy moment of the machine falls on all."""
    size = int(size_mb * MB)
    out = []
    for row in (SEND, RECEIVE):
        sides = [("ours", b.driver), ("lrzsz", None)] + ([("ours", baseline)] if baseline else [])
        got = [[] for _ in sides]
        for _ in range(runs):
            for i, (who, driver) in enumerate(sides):
                b.driver = driver or b.driver
                try:
                    r, ok = b.run(getattr(row, who), size)
                finally:
                    b.driver = sides[0][1]
                if not ok:
                    raise RuntimeError(f"{row.name}: {who} ({driver}): not identical (rc {r.rc})")
                got[i].append(r)
        figures = [Cpu(g, size) for g in got]
        out.append((row, figures[0], figures[1], figures[2] if baseline else None))
    return out


def print_cpu(size_mb, runs, results):
    print(f"\nCPU seconds per MB (user + system), {size_mb:g} MB on the pipe wire, medians of"
          f" {runs}, the sides in turn:")
    base = any(r[3] for r in results)
    print(f"  {'transfer':34} {'ours':>7} {'user':>7} {'sys':>7}   {'lrzsz':>7} {'user':>7}"
          f" {'sys':>7}   {'ratio':>5}" + (f"   {'baseline':>8} {'user':>7} {'sys':>7}"
                                            f" {'ratio':>5}" if base else ""))
    for row, o, t, before in results:
        line = (f"  {row.name:34} {o.cpu:7.4f} {o.user:7.4f} {o.system:7.4f}   {t.cpu:7.4f}"
                f" {t.user:7.4f} {t.system:7.4f}   {ratio(o.cpu, t.cpu):5.2f}")
        if before:
            line += (f"   {before.cpu:8.4f} {before.user:7.4f} {before.system:7.4f}"
                     f" {ratio(before.cpu, t.cpu):5.2f}")
        print(line)


# ---- system calls per block ----

FDS = range(12)  # the descriptors whose reads and writes are told apart
PER_FD = ("read", "write", "sendto", "recvfrom")
WAITS = ("poll", "ppoll", "select", "pselect6")


def perf_events():
    """perf stat arguments: each of PER_FD once per descriptor, then the waits."""
    args = []
    for call in PER_FD:
        for fd in FDS:
            args += ["-e", f"syscalls:sys_enter_{call}", "--filter", f"fd=={fd}"]
    for call in WAITS:
        args += ["-e", f"syscalls:sys_enter_{call}"]
    return args


def perf_works():
    if shutil.which("perf") is None:
        return False
    r = subprocess.run(["perf", "stat", "-x,", "-e", "syscalls:sys_enter_read", "true"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return r.returncode == 0 and "not supported" not in r.stderr and "<not" not in r.stderr


class SocketWatch:
    """Notes which descriptors of perf's child (the measured program) are sockets (the line,
    on the pipe wire), as last seen before it ended: while the `exec:` wire starts its
    command, the far end's socket is open for a moment too."""

    def __init__(self):
        self.fds = set()

    def __call__(self, perf):
        threading.Thread(target=self.watch, args=(perf.pid,), daemon=True).start()

    def watch(self, perf_pid):
        child = None
        while state(perf_pid) is not None:  # until perf is reaped
            if child is None:
                child = next(iter(children(perf_pid)), None)
            if child is not None:
                seen = set(sockets(child))
                if seen:
                    self.fds = seen
            time.sleep(0.02)


def syscalls(b, side, size):
    """{what: calls per 1K block} of one transfer under perf stat."""
    out = os.path.join(b.tmp, f"perf.{b.runs}")
    watch = SocketWatch()
    r, ok = b.run(side, size, prefix=["perf", "stat", "-i", "-x,", "-o", out, *perf_events()],
                  slowdown=2, started=watch)
    if not ok:
        raise RuntimeError(f"the transfer under perf did not deliver the file (rc {r.rc})")
    counts = []
    with open(out) as f:
        for line in f:
            if line.startswith("#") or "," not in line:
                continue
            value = line.split(",", 1)[0]
            counts.append(int(value) if value.isdigit() else 0)
    per_fd = {}
    for i, call in enumerate(PER_FD):
        for j, fd in enumerate(FDS):
            per_fd[call, fd] = counts[i * len(FDS) + j]
    waits = sum(counts[len(PER_FD) * len(FDS):])
    line = watch.fds
    blocks = size / 1024
    reads = sum(per_fd["read", fd] + per_fd["recvfrom", fd] for fd in FDS if fd in line)
    writes = sum(per_fd["write", fd] + per_fd["sendto", fd] for fd in FDS if fd in line)
    other = sum(per_fd["read", fd] for fd in FDS if fd not in line)
    return {"line reads": reads / blocks, "line writes": writes / blocks,
            "other reads": other / blocks, "waits": waits / blocks, "line fds": sorted(line)}


def print_syscalls(size_mb, got):
    print(f"\nsystem calls per 1K block, {size_mb:g} MB on the pipe wire (perf stat):")
    print(f"  {'transfer':34} {'side':6} {'line reads':>10} {'line writes':>11}"
          f" {'other reads':>11} {'waits':>7}")
    for name, who, c in got:
        print(f"  {name:34} {who:6} {c['line reads']:10.2f} {c['line writes']:11.2f}"
              f" {c['other reads']:11.2f} {c['waits']:7.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--callgrind-size", type=float, default=4, help="MB (default 4)")
    ap.add_argument("--size", type=float, default=50, help="MB for cpu and syscalls (50)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--parts", default="instructions,cpu,syscalls")
    ap.add_argument("--quick", action="store_true", help="small sizes, one run")
    ap.add_argument("--driver", default=DRIVER)
    ap.add_argument("--baseline", metavar="DRIVER",
                    help="another build's driver: its instructions and CPU beside ours")
    args = ap.parse_args()
    if args.quick:
        args.callgrind_size, args.size, args.runs = 0.5, 2, 1
    parts = args.parts.split(",")
    needed = ["sb", "rb", "sz", "rz"] + (["valgrind", "callgrind_annotate"] if "instructions" in parts else [])
    missing = [t for t in needed if shutil.which(t) is None]
    if missing:
        sys.exit(f"bench_cost: not installed: {', '.join(missing)}")
    if "syscalls" in parts and not perf_works():
        print("bench_cost: perf cannot count syscall tracepoints here; no syscall figures")
        parts.remove("syscalls")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    b = Bench(args.driver)
    try:
        if "instructions" in parts:
            size = args.callgrind_size
            for row, what, tool in ((SEND, "sent, YMODEM send into rb", "sb --ymodem -k"),
                                    (RECEIVE, "taken, YMODEM receive from sb --ymodem -k",
                                     "rb"),
                                    (ZSEND, "sent, ZMODEM send into rz", "sz"),
                                    (ZRECEIVE, "taken, ZMODEM receive from sz", "rz")):
                theirs = instructions(b, row.lrzsz, size)
                print_instructions(size, what, tool, instructions(b, row.ours, size), theirs)
                if args.baseline:
                    b.driver = args.baseline
                    try:
                        print_instructions(size, what + ", the baseline build", tool,
                                           instructions(b, row.ours, size), theirs)
                    finally:
                        b.driver = args.driver
        if "cpu" in parts:
            print_cpu(args.size, args.runs, cpu(b, args.size, args.runs, args.baseline))
        if "syscalls" in parts:
            got = []
            sides = [("ours", "ours", args.driver), ("lrzsz", "lrzsz", args.driver)]
            if args.baseline:
                sides.append(("ours", "base", args.baseline))
            for row in (SEND, RECEIVE):
                for who, label, driver in sides:
                    b.driver = driver
                    try:
                        got.append((row.name, label, syscalls(b, getattr(row, who),
                                                              int(args.size * MB))))
                    finally:
                        b.driver = args.driver
            print_syscalls(args.size, got)
    finally:
        b.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
