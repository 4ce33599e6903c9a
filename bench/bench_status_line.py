#!/usr/bin/env python3
"""What the transfer's status line costs: a YMODEM receive from `sb -k` on the pipe wire (an
`exec:` socket pair), the transfer driver's console a terminal (a pty whose far side a reader
empties and whose cursor queries it answers), with the status line and without it
(`--no-status`, the same console otherwise), runs in turn, medians; CPU seconds per MB of the
receiving process alone, side by side. With callgrind at hand, the instructions of one
receive of --callgrind-size MB each way as well: a figure that does not scatter.

    bench/bench_status_line.py [--size MB] [--runs N] [--callgrind-size MB] [--quick]
"""

import argparse
import os
import pty
import re
import subprocess
import select
import shlex
import shutil
import signal
import sys
import tempfile
import threading
import tty

from bench_support import DRIVER, MB, median, run


class Screen:
    """A pty as the driver's terminal: everything written to it is read and counted; a
    cursor query is answered as a terminal would."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.bytes = 0
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            ready, _, _ = select.select([self.master, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            self.bytes += len(data)
            if b"\x1b[6n" in data:
                os.write(self.master, b"\x1b[10;1R")

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        for fd in (self.master, self.slave, self.stop_r, self.stop_w):
            os.close(fd)


def receive(tmp, src, status, serial, prefix=()):
    """One receive of src from `sb -k`: (Run, screen bytes, identical). prefix goes in front
    of the driver's command line (a profiler)."""
    into = os.path.join(tmp, f"in{serial}")
    os.makedirs(into)
    line = f"exec:cd {shlex.quote(os.path.dirname(src))} && exec sb --ymodem -k -q " + \
        shlex.quote(os.path.basename(src))
    argv = [*prefix, DRIVER] + ([] if status else ["--no-status"]) + ["ymodem-receive", into]
    screen = Screen()
    try:
        size = os.path.getsize(src)
        r = run(argv, into, (60 + 10 * size / MB) * (100 if prefix else 1),
                env=dict(os.environ, KORIMENA_LINE1=line), stdin=screen.slave,
                stdout=screen.slave)
    finally:
        screen.close()
    got = os.path.join(into, os.path.basename(src))
    same = os.path.exists(got) and os.path.getsize(got) == size
    if same:
        with open(got, "rb") as a, open(src, "rb") as b:
            same = a.read() == b.read()
    shutil.rmtree(into, ignore_errors=True)
    return r, screen.bytes, same


def measure(size_mb, runs):
    """{with status line?: (median CPU s/MB, median MB/s, median screen bytes, all whole)}."""
    tmp = tempfile.mkdtemp(prefix="korimena-status-")
    try:
        src = os.path.join(tmp, "bench.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(int(size_mb * MB)))
        got = {True: [], False: []}
        serial = 0
        for _ in range(runs):
            for status in (True, False):
                serial += 1
                got[status].append(receive(tmp, src, status, serial))
        out = {}
        for status, results in got.items():
            out[status] = (median([r.cpu / size_mb for r, _, _ in results]),
                           median([size_mb / r.wall for r, _, _ in results]),
                           median([n for _, n, _ in results]),
                           all(ok and r.rc is not None for r, _, ok in results))
        return out
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def instructions(size_mb):
    """{with status line?: instructions of one receive under callgrind}, or None."""
    if shutil.which("valgrind") is None:
        return None
    tmp = tempfile.mkdtemp(prefix="korimena-status-cg-")
    try:
        src = os.path.join(tmp, "bench.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(int(size_mb * MB)))
        out = {}
        for serial, status in enumerate((True, False)):
            profile = os.path.join(tmp, f"callgrind.{serial}")
            r, _, ok = receive(tmp, src, status, serial,
                               ["valgrind", "--tool=callgrind", "--quiet",
                                f"--callgrind-out-file={profile}"])
            if not ok:
                return None
            with open(profile) as f:
                total = re.search(r"^summary:\s+(\d+)", f.read(), re.M)
            out[status] = int(total.group(1)) if total else None
        return out
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size", type=float, default=50, help="file size in MB (default 50)")
    ap.add_argument("--runs", type=int, default=5, help="runs of each (default 5)")
    ap.add_argument("--callgrind-size", type=float, default=4,
                    help="MB of the receive under callgrind, 0: none (default 4)")
    ap.add_argument("--quick", action="store_true", help="5 MB, one run of each, no callgrind")
    args = ap.parse_args()
    if args.quick:
        args.size, args.runs, args.callgrind_size = 5, 1, 0
    if shutil.which("sb") is None or not os.access(DRIVER, os.X_OK):
        sys.exit("bench_status_line: needs lrzsz's sb and the transfer driver")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    figures = measure(args.size, args.runs)
    on, off = figures[True], figures[False]
    print(f"YMODEM receive from sb -k, {args.size:g} MB on the pipe wire, console a pty, "
          f"{args.runs} run(s) of each, medians")
    print(f"{'':22} {'CPU s/MB':>9} {'MB/s':>7} {'screen bytes':>13}")
    for name, f in (("with the status line", on), ("without it", off)):
        print(f"{name:22} {f[0]:9.4f} {f[1]:7.2f} {f[2]:13.0f}" + ("" if f[3] else "  (not whole)"))
    added = (on[0] / off[0] - 1) * 100 if off[0] else float("nan")
    print(f"the status line adds {added:+.1f} % CPU per MB")
    counted = instructions(args.callgrind_size) if args.callgrind_size > 0 else None
    if counted and counted[True] and counted[False]:
        print(f"instructions of a {args.callgrind_size:g} MB receive (callgrind): "
              f"{counted[True]:,} with, {counted[False]:,} without: "
              f"{(counted[True] / counted[False] - 1) * 100:+.2f} %")
    return 0 if on[3] and off[3] else 1


if __name__ == "__main__":
    sys.exit(main())
