#!/usr/bin/env python3
"""Transfer throughput and CPU per MB, our side against lrzsz's, on the same wire.

    bench/bench_transfer.py [--size MB] [--xmodem-size MB] [--runs N] [--quick]
                            [--pty-size MB] [--no-pty]

XMODEM, YMODEM, ZMODEM and YMODEM-G. Pipe wire, where neither side's line favours it: our side is the transfer driver on an
`exec:` wire (a socket pair to the far command), lrzsz's side is the lrzsz program joined to
the same far command by a socket pair. Each row moves a 1 KB file (the fixed start-up cost: rb
waits a second before its first request, a second after the EOT before it answers and a
second before it asks for a next file, so sb takes 3 s into rb and our sender 2 s; rx waits a
second before its first request) and the big file, ours and lrzsz's in turn, --runs times,
and prints medians: the start-up seconds, MB/s over the whole big file, the steady MB/s with
the start-up subtracted, and the CPU seconds per MB (user and system) of the measured process
alone. Ratios are ours / lrzsz's (throughput: higher is better; CPU: lower is better).
YMODEM-G has no lrzsz counterpart: it is set against lrzsz's fastest YMODEM (sb -k into rb).

Pty: lrzsz's rb calls tcflush(TCIFLUSH) right after each answer it sends. On a pty that
throws away whatever the sender had already written after reading the answer, so rb waits
out its timeout and asks again; on a socket the call fails (not a terminal) and nothing is
lost. The pty part moves a file from `sb -k` through a socat pty pair into rb as it is, into
rb with its input flushes made no-ops (bench/tcflush_shim.c, preloaded, which also counts
the flushes and the reads that rb's timeout ended), and into our YMODEM receive.
"""

import argparse
import filecmp
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

from bench_support import DRIVER, MB, ROOT, PtyCommand, median, pipe_pair, ratio, run

G_PEER = os.path.join(ROOT, "tests", "e2e", "ymodem_g_peer.py")
SHIM_SOURCE = os.path.join(ROOT, "bench", "tcflush_shim.c")
SMALL = 1024  # bytes of the start-up file
TOOLS = ("socat", "sx", "rx", "sb", "rb", "sz", "rz")


class Side:
    """One side of a row: the far command (SEND in it names the file to send), the measured
    near side ("ours", driver mode, argument) or ("lrzsz", argv), and the file that must end
    up equal to the source (FAR and NEAR name the two directories)."""

    def __init__(self, far, near, expect):
        self.far, self.near, self.expect = far, near, expect


class Row:
    def __init__(self, name, ours, lrzsz, xmodem=False):
        self.name, self.ours, self.lrzsz, self.xmodem = name, ours, lrzsz, xmodem


G_RECEIVER = f"{sys.executable} {G_PEER} ."
ROWS = [
    Row("YMODEM send -> rb --ymodem",
        Side("rb --ymodem -q", ("ours", "ymodem-send", "SRC"), "FAR/bench.bin"),
        Side("rb --ymodem -q", ("lrzsz", ["sb", "--ymodem", "-k", "-q", "SRC"]),
             "FAR/bench.bin")),
    Row("sb --ymodem -k -> YMODEM receive",
        Side("sb --ymodem -k -q SEND", ("ours", "ymodem-receive", "NEAR"), "NEAR/bench.bin"),
        Side("sb --ymodem -k -q SEND", ("lrzsz", ["rb", "--ymodem", "-q"]), "NEAR/bench.bin")),
    Row("XMODEM send -> rx",
        Side("rx -q got.xm", ("ours", "xmodem-send", "SRC"), "FAR/got.xm"),
        Side("rx -q got.xm", ("lrzsz", ["sx", "-q", "SRC"]), "FAR/got.xm"), xmodem=True),
    Row("sx -> XMODEM receive",
        Side("sx -q SEND", ("ours", "xmodem-receive", "NEAR/got.xm"), "NEAR/got.xm"),
        Side("sx -q SEND", ("lrzsz", ["rx", "-q", "got.xm"]), "NEAR/got.xm"), xmodem=True),
    Row("ZMODEM send -> rz",
        Side("rz -q", ("ours", "zmodem-send", "SRC"), "FAR/bench.bin"),
        Side("rz -q", ("lrzsz", ["sz", "-q", "SRC"]), "FAR/bench.bin")),
    Row("sz -> ZMODEM receive",
        Side("sz -q SEND", ("ours", "zmodem-receive", "NEAR"), "NEAR/bench.bin"),
        Side("sz -q SEND", ("lrzsz", ["rz", "-q"]), "NEAR/bench.bin")),
    Row("YMODEM-G send -> G receiver (vs sb -k -> rb)",
        Side(G_RECEIVER, ("ours", "ymodem-send", "SRC"), "FAR/bench.bin"),
        Side("rb --ymodem -q", ("lrzsz", ["sb", "--ymodem", "-k", "-q", "SRC"]),
             "FAR/bench.bin")),
]


class Bench:
    """Scratch space: one source file per size, a fresh pair of directories per run."""

    def __init__(self, driver=DRIVER):
        self.driver = driver
        self.tmp = tempfile.mkdtemp(prefix="korimena-bench-")
        self.runs = 0

    def source(self, size):
        path = os.path.join(self.tmp, "src", str(size), "bench.bin")
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(os.urandom(size))
        return path

    def fresh_dir(self, name):
        self.runs += 1
        d = os.path.join(self.tmp, f"{self.runs:03d}-{name}")
        os.makedirs(d)
        return d

    def run(self, side, size, wire="pipe", env=None, prefix=(), slowdown=1, started=None):
        """One transfer of a `size`-byte file; (Run, whether the file arrived whole). prefix
        goes in front of the measured side's command line (a profiler that makes it
        `slowdown` times slower); started(proc) is called with its process once it runs."""
        src = self.source(size)
        far, near = self.fresh_dir("far"), self.fresh_dir("near")
        if "SEND" in side.far:
            shutil.copy(src, os.path.join(far, "bench.bin"))
        command = side.far.replace("SEND", "bench.bin")
        limit = (60 + (60 if wire == "pty" else 10) * size / MB) * slowdown
        if side.near[0] == "ours":
            argv = [self.driver, side.near[1],
                    side.near[2].replace("NEAR", near).replace("SRC", src)]
        else:
            argv = [a.replace("SRC", src) for a in side.near[1]]
        argv = [*prefix, *argv]
        if wire == "pipe":
            if side.near[0] == "ours":
                line = f"exec:cd {shlex.quote(far)} && exec {command}"
                r = run(argv, near, limit, env=dict(env or os.environ, KORIMENA_LINE1=line),
                        started=started)
            else:
                r = pipe_pair(command, far, argv, near, limit, env=env, started=started)
        else:
            link = os.path.join(self.tmp, f"pty{self.runs}")
            # The command starts once the near side has opened the pty: nothing it says first
            # is lost.
            peer = PtyCommand(command, far, link=link, wait_slave=True)
            try:
                if side.near[0] == "ours":
                    r = run(argv, near, limit, env=dict(os.environ, KORIMENA_LINE1=link))
                else:
                    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
                    try:
                        r = run(argv, near, limit, env=env, stdin=fd, stdout=fd)
                    finally:
                        os.close(fd)
            finally:
                peer.stop()
        got = side.expect.replace("FAR", far).replace("NEAR", near)
        return r, self.same(got, src)

    @staticmethod
    def same(got, src):
        if not os.path.exists(got):
            return False
        if filecmp.cmp(got, src, shallow=False):
            return True
        with open(got, "rb") as a, open(src, "rb") as b:  # XMODEM pads its last block
            have, want = a.read(), b.read()
        return have == want + b"\x1a" * (-len(want) % 128)

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class Figures:
    """Medians of one side's runs of a row."""

    def __init__(self, small, big, size):
        self.size = size
        self.startup = median([r.wall for r in small])
        self.wall = median([r.wall for r in big])
        self.rate = size / MB / self.wall
        moved = (size - SMALL) / MB
        self.steady = moved / (self.wall - self.startup) if self.wall > self.startup else 0.0
        self.user = median([r.user for r in big]) / (size / MB)
        self.system = median([r.system for r in big]) / (size / MB)
        self.cpu = self.user + self.system


def measure(b, row, size, runs):
    """A row's sides in turn, `runs` times at each size: (ours, lrzsz's, failures)."""
    got = {"ours": ([], []), "lrzsz": ([], [])}
    failures = []
    for _ in range(runs):
        for n, index in ((SMALL, 0), (size, 1)):
            for who in ("ours", "lrzsz"):
                r, ok = b.run(getattr(row, who), n)
                got[who][index].append(r)
                if not ok:
                    failures.append(f"{who}, {n} bytes: rc {r.rc}"
                                    + (", stopped at its bound" if r.rc is None else ""))
    return (Figures(*got["ours"], size), Figures(*got["lrzsz"], size), failures)


def pipe_rows(b, size_mb, xmodem_mb, runs):
    """Every row on the pipe wire: [(row, size in MB, ours, lrzsz's, failures)]."""
    out = []
    for row in ROWS:
        mb = xmodem_mb if row.xmodem else size_mb
        ours, theirs, failures = measure(b, row, int(mb * MB), runs)
        out.append((row, mb, ours, theirs, failures))
    return out


def print_pipe_table(results, runs):
    print(f"pipe wire: {runs} run(s) of each, medians; sizes in MB of 2^20 bytes")
    w = max(len(row.name) for row in ROWS)
    print(f"{'':{w + 6}} {'start-up s':>13}  {'MB/s, whole file':>20}  {'steady MB/s':>20}"
          f"  {'CPU s/MB (user+sys)':>22}  {'user s/MB':>12}  {'sys s/MB':>12}")
    print(f"{'transfer':{w}} {'MB':>5} {'ours':>6} {'lrzsz':>6}  {'ours':>6} {'lrzsz':>6}"
          f" {'ratio':>6}  {'ours':>6} {'lrzsz':>6} {'ratio':>6}  {'ours':>7} {'lrzsz':>7}"
          f" {'ratio':>6}  {'ours':>6} {'lrzsz':>6}  {'ours':>6} {'lrzsz':>6}")
    for row, mb, o, t, failures in results:
        print(f"{row.name:{w}} {mb:5g} {o.startup:6.2f} {t.startup:6.2f}  {o.rate:6.2f}"
              f" {t.rate:6.2f} {ratio(o.rate, t.rate):6.2f}  {o.steady:6.2f} {t.steady:6.2f}"
              f" {ratio(o.steady, t.steady):6.2f}  {o.cpu:7.4f} {t.cpu:7.4f}"
              f" {ratio(o.cpu, t.cpu):6.2f}  {o.user:6.3f} {t.user:6.3f}  {o.system:6.3f}"
              f" {t.system:6.3f}", flush=True)
        for f in failures:
            print(f"  ({row.name}: not identical: {f})")


# ---- rb on a pty ----

def build_shim(b):
    """The flush-counting library for rb, or None when no C compiler is at hand."""
    out = os.path.join(b.tmp, "tcflush_shim.so")
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc is None:
        return None
    r = subprocess.run([cc, "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-o", out,
                        SHIM_SOURCE, "-ldl"], stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        print(f"  (the flush shim did not build: {r.stderr.strip()})")
        return None
    return out


def rb_with_shim(b, shim, mode, size):
    """sb -k through a pty into rb with the shim in `mode` ("keep" or "drop"):
    (Run, ok, (flushes, reads its timeout ended) or None)."""
    report = os.path.join(b.tmp, f"flushes{b.runs}")
    env = dict(os.environ, LD_PRELOAD=shim, BENCH_FLUSH=mode, BENCH_FLUSH_REPORT=report)
    r, ok = b.run(ROWS[1].lrzsz, size, wire="pty", env=env)
    counts = None
    if os.path.exists(report):
        with open(report) as f:
            counts = tuple(int(x) for x in f.read().split())
    return r, ok, counts


def pty_report(b, size_mb, runs):
    """sb -k -> rb on a pty as it is, with its flushes dropped, and our receive: printed;
    returns {variant: median MB/s} for the summary."""
    size = int(size_mb * MB)
    blocks = -(-size // 1024) + 1  # the header block too
    shim = build_shim(b)
    variants = [("rb as it is", "keep"), ("rb, its input flushes made no-ops", "drop"),
                ("our YMODEM receive", None)]
    if shim is None:
        print("  (no C compiler: rb runs without the shim, its flushes are not counted)")
        variants = [("rb as it is", None), ("our YMODEM receive", None)]
    print(f"\npty: sb --ymodem -k sends {size_mb:g} MB through a socat pty pair,"
          f" {runs} run(s) of each")
    rates, waits, walls_of = {}, {}, {}
    for name, mode in variants:
        walls, flushes, notes = [], [], []
        waits[name] = []
        for _ in range(runs):
            if name.startswith("rb") and mode:
                r, ok, counts = rb_with_shim(b, shim, mode, size)
            else:
                side = ROWS[1].ours if name.startswith("our") else ROWS[1].lrzsz
                r, ok = b.run(side, size, wire="pty")
                counts = None
            walls.append(r.wall)
            if not ok:
                notes.append("stopped at its bound" if r.rc is None else f"rc {r.rc}, not whole")
            if counts:
                flushes.append(counts[0])
                waits[name].append(counts[1])
        walls_of[name] = median(walls)
        rates[name] = size_mb / walls_of[name]
        line = f"  {name:36} {rates[name]:7.3f} MB/s  runs " + ", ".join(
            f"{w:.1f}" for w in walls) + " s"
        if flushes:
            line += (f"; {median(flushes) / blocks:.2f} input flushes per block"
                     + (" (each a no-op)" if mode == "drop" else "")
                     + "; waits that ran out: " + ", ".join(map(str, waits[name])))
        print(line + "".join(f"; {n}" for n in notes), flush=True)
    kept, dropped = "rb as it is", "rb, its input flushes made no-ops"
    if waits.get(kept) and waits.get(dropped):
        extra = median(waits[kept]) - median(waits[dropped])
        if extra > 0:
            each = (walls_of[kept] - walls_of[dropped]) / extra
            print(f"  rb's flush after each answer throws away what the sender wrote meanwhile:"
                  f" {extra:g} more waits ran out, about {each:.1f} s each")
    return rates


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size", type=float, default=50, help="file size in MB (default 50)")
    ap.add_argument("--xmodem-size", type=float, default=10,
                    help="file size of the XMODEM rows in MB (default 10)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each side (default 3)")
    ap.add_argument("--pty-size", type=float, default=2, help="MB through the pty (default 2)")
    ap.add_argument("--no-pty", action="store_true", help="leave out the pty part")
    ap.add_argument("--quick", action="store_true", help="1 MB, one run of each")
    ap.add_argument("--driver", default=DRIVER)
    args = ap.parse_args()
    if args.quick:
        args.size, args.xmodem_size, args.runs, args.pty_size = 1, 1, 1, 0.25
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        sys.exit(f"bench_transfer: not installed: {', '.join(missing)}")
    if not os.access(args.driver, os.X_OK):
        sys.exit(f"bench_transfer: no transfer driver at {args.driver}")
    # SIGTERM (a timeout) still cleans up the scratch files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    b = Bench(args.driver)
    try:
        results = pipe_rows(b, args.size, args.xmodem_size, args.runs)
        print_pipe_table(results, args.runs)
        if not args.no_pty:
            pty_report(b, args.pty_size, args.runs)
    finally:
        b.cleanup()
    return 1 if any(failures for *_, failures in results) else 0


if __name__ == "__main__":
    sys.exit(main())
