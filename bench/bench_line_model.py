#!/usr/bin/env python3
"""ZMODEM and YMODEM on a model of a real line, a byte rate and a one-way latency each way
(tests/e2e/faulty_relay.py --rate --latency, its buffer of 4 KB holding the sender back as a
serial adapter does), beside lrzsz's `sz` into `rz` on the same line in the same run.

    bench/bench_line_model.py [--size MB] [--lines 115200/20,921600/1] [--runs N]

For each line, in turns (so that a slow moment of the machine falls on every row): our ZMODEM
send into rz, our ZMODEM receive from sz, sz into rz (the peer tool of both directions), and our
YMODEM both ways (into rb, from sb -k) beside them. Each run checks that the file arrived
identical. The line's own time is the file's bits at the rate (ten bits a byte) plus one
latency; each row gives its median seconds, its share of the line's rate, and its ratio to
the peer tool's (seconds: lower is better). The escaping of random data costs ZMODEM about 2 % (the
floor of its share); YMODEM waits for an answer after every block.
"""

import argparse
import filecmp
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import DRIVER, MB, ROOT

RELAY = os.path.join(ROOT, "tests", "e2e", "faulty_relay.py")
TOOLS = ("sz", "rz", "sb", "rb")

# (name, our driver's mode or None for the lrzsz pair, the far command or the pair, where the
# file must end up)
ROWS = [
    ("ZMODEM send -> rz", "zmodem-send", "rz -q", "FAR"),
    ("sz -> ZMODEM receive", "zmodem-receive", "sz -q SEND", "NEAR"),
    ("sz -> rz (the peer tool)", None, ("sz -q SEND", "rz -q"), "NEAR"),
    ("YMODEM send -> rb", "ymodem-send", "rb --ymodem -q", "FAR"),
    ("sb -k -> YMODEM receive", "ymodem-receive", "sb --ymodem -k -q SEND", "NEAR"),
]


class Bench:
    def __init__(self, size, driver):
        self.tmp = tempfile.mkdtemp(prefix="korimena-bench-line-")
        self.src = os.path.join(self.tmp, "bench.bin")
        with open(self.src, "wb") as f:
            f.write(os.urandom(size))
        self.size = size
        self.driver = driver
        self.runs = 0

    def run(self, row, bps, latency_ms):
        """One transfer: (seconds, identical)."""
        name, mode, far, expect = row
        self.runs += 1
        base = os.path.join(self.tmp, f"{self.runs:03d}")
        far_dir, near_dir = os.path.join(base, "far"), os.path.join(base, "near")
        os.makedirs(far_dir)
        os.makedirs(near_dir)
        model = ["--rate", str(bps), "--latency", str(latency_ms)]
        limit = 120 + 3 * self.size * 10 / bps
        holder = far_dir if (mode is None or "SEND" in far) else None
        if holder:
            shutil.copy(self.src, os.path.join(holder, "bench.bin"))
        start = time.monotonic()
        if mode is None:
            sender, receiver = (c.replace("SEND", "bench.bin") for c in far)
            argv = [sys.executable, RELAY, *model, "--between",
                    f"cd {shlex.quote(far_dir)} && exec {sender}",
                    f"cd {shlex.quote(near_dir)} && exec {receiver}"]
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        else:
            command = far.replace("SEND", "bench.bin")
            line = "exec:exec " + shlex.join([sys.executable, RELAY, *model, "--", "sh", "-c",
                                              f"cd {shlex.quote(far_dir)} && exec {command}"])
            env = dict(os.environ, KORIMENA_LINE1=line)
            env.pop("KORIMENA_CONSOLE", None)
            arg = self.src if mode.endswith("send") else near_dir
            proc = subprocess.Popen([self.driver, mode, arg], cwd=near_dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        seconds = time.monotonic() - start
        got = os.path.join(far_dir if expect == "FAR" else near_dir, "bench.bin")
        # rz or rb may still be writing its last block a moment after our side has ended.
        deadline = time.monotonic() + 10
        while (not os.path.exists(got) or os.path.getsize(got) < self.size) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        ok = os.path.exists(got) and filecmp.cmp(got, self.src, shallow=False)
        return seconds, ok

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size", type=float, default=1, help="MB of random data (default 1)")
    ap.add_argument("--lines", default="115200/20,921600/1",
                    help="bps/one-way ms, comma-separated (default 115200/20,921600/1)")
    ap.add_argument("--runs", type=int, default=1, help="runs of each row (median; default 1)")
    ap.add_argument("--driver", default=DRIVER)
    args = ap.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        sys.exit(f"bench_line_model: not installed: {', '.join(missing)}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    size = int(args.size * MB)
    b = Bench(size, args.driver)
    failed = False
    try:
        for line_words in args.lines.split(","):
            bps, latency = (float(x) for x in line_words.split("/"))
            line_seconds = size * 10 / bps + latency / 1000
            print(f"\n{bps:g} bps, {latency:g} ms each way: {args.size:g} MB takes the line "
                  f"{line_seconds:.1f} s; {args.runs} run(s) of each, medians", flush=True)
            times = {row[0]: [] for row in ROWS}
            for _ in range(args.runs):
                for row in ROWS:
                    seconds, ok = b.run(row, bps, latency)
                    times[row[0]].append(seconds)
                    if not ok:
                        failed = True
                        print(f"  ({row[0]}: the file did not arrive identical)")
            peer = statistics.median(times[ROWS[2][0]])
            print(f"  {'transfer':28} {'seconds':>8} {'of the line':>12} {'vs sz -> rz':>12}")
            for row in ROWS:
                t = statistics.median(times[row[0]])
                print(f"  {row[0]:28} {t:8.1f} {line_seconds / t:12.3f} {t / peer:12.3f}",
                      flush=True)
    finally:
        b.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
