#!/usr/bin/env python3
"""YMODEM and ZMODEM through ser2net in telnet mode against the same transfer over a plain pty line,
side by side in one run: throughput and CPU per MB of our side (the transfer driver).

    bench/bench_ser2net.py [--size MB] [--runs N] [--driver PATH] [--lines WORDS] [--rows WORDS]

Every line is a socat pty pair with lrzsz (rb, or sb -k) on one end. On the pty line our
side opens the other end as its device; on the others a relay serves that end on
127.0.0.1 and our side connects to it. So the difference is the relay, TCP and (on the
telnet lines) telnet. Each cell is the median of N runs, the lines taken in turns, each run
with a fresh pair and relay and a check that the file arrived identical. lrzsz runs behind a
socat relay on its pty, as at the far end of the other benchmarks: on a terminal of its own
it flushes the terminal's queues at exit and at retries.

The lines:
  ser2net telnet          as ser2net is shipped. It waits after each byte from its device
                          for two character times, at least 1 ms, before it sends (its
                          "chardelay"): every YMODEM answer pays that wait.
  ..., chardelay off      the same without that wait (`chardelay: false`)
  ..., no chardelay, 4K   and with ser2net's 64-byte buffers between network and device
                          made 4 KB (a 1 KB block then goes to the device in one write,
                          not sixteen)
  ser2net raw, ...        ser2net without telnet, on our tcp: wire: the telnet wire's share
  socat TCP relay         a plain socat relay on our tcp: wire: what the extra hop costs
                          with a relay that adds nearly nothing of its own
Goals (telnet mode against the pty line): throughput ratio >= 0.9, CPU ratio <= 1.2.
--line BPS/MS puts lrzsz behind the line model of tests/e2e/faulty_relay.py (a rate and a
one-way latency), on every line alike: a device that ser2net serves is a serial line, not a
pty that moves as fast as the processes can copy.
ser2net_latency.py cuts a block's round trip into its legs on the same lines.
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

from bench_support import (DRIVER, E2E, PtyCommand, Ser2net, SocatPair, holds, listening_port,
                           wait_until)

LIMIT_PER_MB = 60  # seconds a run may take per MB before it counts as failed
RELAY = os.path.join(E2E, "faulty_relay.py")

# (name, our driver's mode, the far end's command, where the file must end up)
ROWS = [
    ("YMODEM send -> rb --ymodem", "ymodem-send", ["rb", "--ymodem", "-q"], "FAR"),
    ("sb --ymodem -k -> YMODEM receive", "ymodem-receive", ["sb", "--ymodem", "-k", "-q", "SEND"],
     "NEAR"),
    ("ZMODEM send -> rz", "zmodem-send", ["rz", "-q"], "FAR"),
    ("sz -> ZMODEM receive", "zmodem-receive", ["sz", "-q", "SEND"], "NEAR"),
]
SENDS = ("ymodem-send", "zmodem-send")
# ser2net's own buffers between the network and the device are 64 bytes by default: a 1 KB
# block goes to the device in 16 writes, and each of them wakes the pty's far end.
BUFFERS = "    net-to-dev-bufsize: 4096\n    dev-to-net-bufsize: 4096\n"
NO_CHARDELAY = "    chardelay: false\n"
# (name, what relays the pty's near end: "pty" (nothing: our side opens it), "ser2net" with
# its options, or "socat"; the wire kind our side uses; which directions)
LINES = [
    ("pty pair", "pty", None, None, "send receive"),
    ("ser2net telnet", "ser2net", "", "telnet", "send receive"),
    ("ser2net telnet, chardelay off", "ser2net", NO_CHARDELAY, "telnet", "send receive"),
    ("ser2net telnet, no chardelay, 4K", "ser2net", NO_CHARDELAY + BUFFERS, "telnet",
     "send receive"),
    ("ser2net raw, no chardelay, 4K", "ser2net", NO_CHARDELAY + BUFFERS, "tcp", "send receive"),
    ("socat TCP relay", "socat", None, "tcp", "send receive"),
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


class PairLine(SocatPair):
    """The pty line: our side opens the near end of a socat pty pair in `directory` as its
    device, lrzsz the far end."""

    def __init__(self, directory):
        super().__init__(os.path.join(directory, "ttyS"), os.path.join(directory, "ttyP"))

    def wire(self):
        return self.near

    def has_line(self, our_pid):
        return holds(our_pid, self.near)

    close = SocatPair.stop


class SocatRelay(PairLine):
    """The pair's near end behind a plain socat TCP relay (socat's own buffers, no telnet, no
    TCP_NODELAY), for our tcp: wire: a relay that adds nearly nothing of its own."""

    def __init__(self, directory):
        super().__init__(directory)
        self.relay = subprocess.Popen(
            ["socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr", f"FILE:{self.near},raw,echo=0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = wait_until(lambda: listening_port(self.relay.pid), 10,
                               what="the relay's listening port")

    def wire(self):
        return f"tcp:127.0.0.1:{self.port}"

    def has_line(self, _our_pid):
        return holds(self.relay.pid, self.near)  # socat opens it once we are connected

    def close(self):
        if self.relay.poll() is None:
            self.relay.terminate()
        self.relay.wait(timeout=10)
        super().close()


class Ser2netLine(Ser2net):
    """ser2net serving the pair's near end, in telnet mode or raw."""

    def has_line(self, _our_pid):
        return self.device_open()  # it opens the device for our connection


class Bench:
    def __init__(self, driver, size_mb, line_model=None):
        self.driver = driver
        self.line_model = line_model  # (bps, one-way ms) for lrzsz's side, or None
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

    def run(self, mode, far_argv, expect, line):
        """One transfer over a fresh `line` (an entry of LINES): (wall, CPU, identical)."""
        _, relay, options, wire_kind, _ = line
        base = self.fresh("run")
        far_dir, near_dir = os.path.join(base, "far"), os.path.join(base, "near")
        os.makedirs(far_dir)
        os.makedirs(near_dir)
        if "SEND" in far_argv:
            shutil.copy(self.src, os.path.join(far_dir, "bench.bin"))
        far_argv = [a.replace("SEND", "bench.bin") for a in far_argv]
        arg = self.src if mode in SENDS else near_dir
        limit = 30 + LIMIT_PER_MB * self.size / (1 << 20)
        if self.line_model:
            limit += 3 * self.size * 10 / self.line_model[0]
        if relay == "pty":
            served = PairLine(far_dir)
        elif relay == "socat":
            served = SocatRelay(far_dir)
        else:
            served = Ser2netLine(far_dir, options=options, raw=wire_kind == "tcp")
        peer = None
        try:
            env = dict(os.environ, KORIMENA_LINE1=served.wire())
            ours = subprocess.Popen([self.driver, mode, arg], cwd=near_dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # As socat's wait-slave would: the far end starts once our side has the line
            # (its device opened for our connection).
            wait_until(lambda: served.has_line(ours.pid) or ours.poll() is not None, 30,
                       what="the line open for our side")
            if self.line_model:
                bps, ms = self.line_model
                far_argv = [sys.executable, RELAY, "--rate", str(bps), "--latency", str(ms),
                            "--", *far_argv]
            # lrzsz on its pty through a socat relay: on a terminal of its own it flushes the
            # terminal's queues at exit and at retries.
            peer = PtyCommand(far_argv, far_dir, device=served.far)
            wall, cpu, _ = wait_for(ours, limit)
        finally:
            if peer is not None:
                peer.stop()
            served.close()
        got = os.path.join(far_dir if expect == "FAR" else near_dir, "bench.bin")
        ok = os.path.exists(got) and filecmp.cmp(got, self.src, shallow=False)
        return wall, cpu, ok

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=float, default=10, help="file size in MB (default 10)")
    ap.add_argument("--runs", type=int, default=3, help="runs per cell (median; default 3)")
    ap.add_argument("--driver", default=DRIVER)
    ap.add_argument("--lines", help="only the lines whose names hold one of these words "
                    "(comma-separated), beside the pty pair")
    ap.add_argument("--line", metavar="BPS/MS",
                    help="lrzsz behind a line with this rate and one-way latency")
    ap.add_argument("--rows", help="only the transfers whose names hold one of these words "
                    "(comma-separated): YMODEM, ZMODEM")
    args = ap.parse_args()
    for tool in ("socat", "ser2net", "sb", "rb", "sz", "rz"):
        if shutil.which(tool) is None:
            sys.exit(f"bench_ser2net: {tool} is not installed")
    if not os.path.exists(args.driver):
        sys.exit(f"bench_ser2net: no transfer driver at {args.driver}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    model = tuple(float(x) for x in args.line.split("/")) if args.line else None
    b = Bench(os.path.abspath(args.driver), args.size, model)
    mb = b.size / (1 << 20)
    lines = [l for l in LINES if args.lines is None or l[0] == "pty pair" or
             any(word in l[0] for word in args.lines.split(","))]
    print(f"{mb:g} MB of random data, median of {args.runs} runs taken in turns; our side "
          f"only" + (f"; lrzsz behind a {model[0]:g} bps line, {model[1]:g} ms each way"
                     if model else "") + "\n")
    print(f"{'transfer':34} {'line':34} {'MB/s':>7} {'CPU s/MB':>9} {'MB/s ratio':>10}"
          f" {'CPU ratio':>9}")
    failed = False
    try:
        rows = [r for r in ROWS if args.rows is None or
                any(word in r[0] for word in args.rows.split(","))]
        for name, mode, far_argv, expect in rows:
            direction = "send" if mode in SENDS else "receive"
            here = [l for l in lines if direction in l[4]]
            walls = {l[0]: [] for l in here}
            cpus = {l[0]: [] for l in here}
            # In turns, so that a slow minute of the shared machine falls on every line.
            for _ in range(args.runs):
                for line in here:
                    wall, cpu, ok = b.run(mode, far_argv, expect, line)
                    if not ok:
                        failed = True
                        print(f"  ({name} over {line[0]}: the file did not arrive identical)")
                    walls[line[0]].append(wall)
                    cpus[line[0]].append(cpu)
            base = None
            for line in here:
                tp = mb / statistics.median(walls[line[0]])
                cpu_mb = statistics.median(cpus[line[0]]) / mb
                if base is None:
                    base = (tp, cpu_mb)
                ratio_cpu = cpu_mb / base[1] if base[1] > 0 else float("inf")
                print(f"{name:34} {line[0]:34} {tp:7.3f} {cpu_mb:9.4f} {tp / base[0]:10.2f}"
                      f" {ratio_cpu:9.2f}", flush=True)
    finally:
        b.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
