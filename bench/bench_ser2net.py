#!/usr/bin/env python3
"""YMODEM through ser2net in telnet mode against the same transfer over a plain pty line,
side by side in one run: throughput and CPU per MB of our side (the transfer driver).

    bench/bench_ser2net.py [--size MB] [--runs N] [--driver PATH]

Both lines are a socat pty pair with lrzsz (rb, or sb -k) on one end. On the pty line our
side opens the other end as its device; on the ser2net lines ser2net serves that end and our
side is on telnet:127.0.0.1:PORT. So the difference is ser2net, TCP and telnet. Each cell is
the median of N runs, each with a fresh pair and server, and a check that the file arrived
identical. lrzsz runs behind a socat relay on its pty, as at the far end of the other
benchmarks: on a terminal of its own it flushes the terminal's queues at exit and at retries.

ser2net by default waits after each byte from its device for two character times, at least
1 ms, before it sends (its "chardelay"): every YMODEM reply pays that wait. So the ser2net
line runs as ser2net is shipped and with `chardelay: false`; the latter measures the telnet
wire rather than ser2net's own wait. A last line, ser2net without telnet on our tcp: wire,
tells the telnet wire's share from ser2net's and TCP's (sending only: that wire does not ask
for quick acknowledgements, and ser2net's blocks then wait 40 ms each for one).
Goals: throughput ratio >= 0.9, CPU ratio <= 1.2.
"""

import argparse
import filecmp
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from ser2net_support import Ser2net  # noqa: E402
from e2e_support import wait_until  # noqa: E402

DRIVER = os.environ.get("KORIMENA_XFER_DRIVER",
                        os.path.join(ROOT, "build", "korimena_xfer_driver"))
LIMIT_PER_MB = 60  # seconds a run may take per MB before it counts as failed

# (name, our driver's mode, the far end's command, where the file must end up)
ROWS = [
    ("YMODEM send -> rb --ymodem", "ymodem-send", ["rb", "--ymodem", "-q"], "FAR"),
    ("sb --ymodem -k -> YMODEM receive", "ymodem-receive", ["sb", "--ymodem", "-k", "-q", "SEND"],
     "NEAR"),
]
# (name, ser2net's options or None for the pty line, whether ser2net speaks telnet, which
# directions: "send" and/or "receive")
LINES = [
    ("pty pair", None, False, "send receive"),
    ("ser2net telnet", "", True, "send receive"),
    ("ser2net telnet, chardelay off", "    chardelay: false\n", True, "send receive"),
    ("ser2net raw tcp:, chardelay off", "    chardelay: false\n", False, "send"),
]


def wait_for(proc, seconds):
    """Waits for `proc` at most `seconds` (killing it then); its (wall, CPU, exit code)."""
    start = time.monotonic()
    ended = os.pidfd_open(proc.pid)
    if not select.select([ended], [], [], seconds)[0]:
        proc.kill()
    os.close(ended)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, proc.returncode


class PtyPair:
    """A socat pty pair in `directory`: `near` for our side, `far` for lrzsz."""

    def __init__(self, directory):
        self.near = os.path.join(directory, "ttyS")
        self.far = os.path.join(directory, "ttyP")
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.near}", f"pty,raw,echo=0,link={self.far}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.near) and os.path.exists(self.far), 10,
                   what="the socat pty pair")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def has_open(pid, path):
    """Whether process `pid` has `path` (a pty's link) open."""
    target = os.path.realpath(path)
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == target
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def relayed(pty_path, argv, cwd):
    """lrzsz on a pty behind a socat relay."""
    return subprocess.Popen(["socat", f"FILE:{pty_path},raw,echo=0", "SYSTEM:" + " ".join(argv)],
                            cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def end(peer):
    if peer is None:
        return
    if peer.poll() is None:
        try:
            os.killpg(peer.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    peer.wait()


class Bench:
    def __init__(self, driver, size_mb):
        self.driver = driver
        self.tmp = tempfile.mkdtemp(prefix="korimena-bench-ser2net-")
        self.size = int(size_mb * (1 << 20))
        self.src = os.path.join(self.tmp, "bench.bin")
        with open(self.src, "wb") as f:
            f.write(os.urandom(self.size))
        self.runs = 0

    def fresh(self, name):
        self.runs += 1
        d = os.path.join(self.tmp, f"{self.runs:03d}-{name}")
        os.makedirs(d)
        return d

    def run(self, mode, far_argv, expect, ser2net_options, telnet):
        base = self.fresh("run")
        far_dir, near_dir = os.path.join(base, "far"), os.path.join(base, "near")
        os.makedirs(far_dir)
        os.makedirs(near_dir)
        if "SEND" in far_argv:
            shutil.copy(self.src, os.path.join(far_dir, "bench.bin"))
        far_argv = [a.replace("SEND", "bench.bin") for a in far_argv]
        arg = self.src if mode == "ymodem-send" else near_dir
        limit = 30 + LIMIT_PER_MB * self.size / (1 << 20)
        if ser2net_options is None:
            wall, cpu, rc = self.over_pty(mode, arg, far_argv, far_dir, near_dir, limit)
        else:
            wall, cpu, rc = self.over_ser2net(mode, arg, far_argv, far_dir, near_dir, limit,
                                              ser2net_options, telnet)
        got = os.path.join(far_dir if expect == "FAR" else near_dir, "bench.bin")
        ok = os.path.exists(got) and filecmp.cmp(got, self.src, shallow=False)
        return wall, cpu, ok

    def over_pty(self, mode, arg, far_argv, far_dir, near_dir, limit):
        pair = PtyPair(far_dir)
        peer = None
        try:
            env = dict(os.environ, KORIMENA_LINE1=pair.near)
            ours = subprocess.Popen([self.driver, mode, arg], cwd=near_dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # The far end starts once our side has the line, as on the ser2net lines.
            wait_until(lambda: has_open(ours.pid, pair.near) or ours.poll() is not None, 30,
                       what="our side opening the pty")
            peer = relayed(pair.far, far_argv, far_dir)
            return wait_for(ours, limit)
        finally:
            end(peer)
            pair.close()

    def over_ser2net(self, mode, arg, far_argv, far_dir, near_dir, limit, options, telnet):
        server = Ser2net(far_dir, options=options, raw=not telnet)
        peer = None
        try:
            env = dict(os.environ, KORIMENA_LINE1=server.wire())
            ours = subprocess.Popen([self.driver, mode, arg], cwd=near_dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # As socat's wait-slave does for the pty line: the far end starts once our side
            # has the line.
            wait_until(lambda: server.device_open() or ours.poll() is not None, 30,
                       what="ser2net opening the device")
            peer = relayed(server.far, far_argv, far_dir)
            return wait_for(ours, limit)
        finally:
            end(peer)
            server.close()

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=float, default=10, help="file size in MB (default 10)")
    ap.add_argument("--runs", type=int, default=3, help="runs per cell (median; default 3)")
    ap.add_argument("--driver", default=DRIVER)
    args = ap.parse_args()
    for tool in ("socat", "ser2net", "sb", "rb"):
        if shutil.which(tool) is None:
            sys.exit(f"bench_ser2net: {tool} is not installed")
    if not os.path.exists(args.driver):
        sys.exit(f"bench_ser2net: no transfer driver at {args.driver}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    b = Bench(args.driver, args.size)
    mb = b.size / (1 << 20)
    print(f"{mb:g} MB of random data, median of {args.runs} runs; our side only\n")
    print(f"{'transfer':34} {'line':30} {'MB/s':>7} {'CPU s/MB':>9} {'MB/s ratio':>10}"
          f" {'CPU ratio':>9}")
    failed = False
    try:
        for name, mode, far_argv, expect in ROWS:
            base = None
            direction = "send" if mode == "ymodem-send" else "receive"
            for line, options, telnet, directions in LINES:
                if direction not in directions:
                    continue
                walls, cpus = [], []
                for _ in range(args.runs):
                    wall, cpu, ok = b.run(mode, far_argv, expect, options, telnet)
                    if not ok:
                        failed = True
                        print(f"  ({name} over {line}: the file did not arrive identical)")
                    walls.append(wall)
                    cpus.append(cpu)
                tp, cpu_mb = mb / statistics.median(walls), statistics.median(cpus) / mb
                if base is None:
                    base = (tp, cpu_mb)
                ratio_tp = tp / base[0]
                ratio_cpu = cpu_mb / base[1] if base[1] > 0 else float("inf")
                print(f"{name:34} {line:30} {tp:7.3f} {cpu_mb:9.4f} {ratio_tp:10.2f}"
                      f" {ratio_cpu:9.2f}", flush=True)
    finally:
        b.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
