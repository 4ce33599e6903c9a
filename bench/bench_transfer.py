#!/usr/bin/env python3
"""Transfer throughput and CPU per MB, our side against lrzsz's, over socat pty pairs.

    bench/bench_transfer.py [--size MB] [--xmodem-size MB] [--driver PATH]

Each row runs the same file through a pty pair twice: once with our side (the transfer
driver on the pty) and once with lrzsz in its place, the same peer at the far end. It
prints MB/s and CPU seconds per MB of the side being measured, and the ratios
ours / lrzsz (throughput: higher is better, goal >= 1.0; CPU: lower is better, goal <= 1.0).
YMODEM-G has no lrzsz counterpart: it is set against lrzsz's fastest YMODEM (sb -k into rb).
lrzsz's rx on a pty takes about a minute per MB, so the XMODEM rows can be given a size of
their own (figures are per MB either way).
"""

import argparse
import filecmp
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
G_PEER = os.path.join(ROOT, "tests", "e2e", "ymodem_g_peer.py")
DRIVER = os.environ.get("KORIMENA_XFER_DRIVER",
                        os.path.join(ROOT, "build", "korimena_xfer_driver"))


class PtyPeer:
    """socat: a pty at `link`, and `command` (run by the shell in `cwd`) at its far end,
    started once the near side has opened the pty, so nothing it says first is lost."""

    def __init__(self, link, command, cwd):
        self.link = link
        self.proc = subprocess.Popen(
            ["socat", f"PTY,raw,echo=0,wait-slave,link={link}", f"SYSTEM:{command}"],
            cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while not os.path.exists(link):
            if time.monotonic() > deadline:
                raise RuntimeError("socat did not make its pty")
            time.sleep(0.01)

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=10)


def measured(argv, cwd, limit, env=None, line=None):
    """Runs argv to its end, killed after `limit` seconds; (wall seconds, CPU seconds of that
    process and its children, exit code)."""
    stdin = open(line, "rb") if line else subprocess.DEVNULL
    stdout = open(line, "wb") if line else subprocess.DEVNULL
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout,
                            stderr=subprocess.DEVNULL)
    ended = os.pidfd_open(proc.pid)
    if not select.select([ended], [], [], limit)[0]:
        proc.kill()
    os.close(ended)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if line:
        stdin.close()
        stdout.close()
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode


class Bench:
    def __init__(self, driver):
        self.driver = driver
        self.tmp = tempfile.mkdtemp(prefix="korimena-bench-")
        os.makedirs(os.path.join(self.tmp, "src"))
        self.runs = 0

    def source(self, size_mb):
        """The file the rows send: random bytes, made once per size (MB, may be a fraction)."""
        self.size = int(size_mb * (1 << 20))
        self.src = os.path.join(self.tmp, "src", str(size_mb), "bench.bin")
        if not os.path.exists(self.src):
            os.makedirs(os.path.dirname(self.src))
            with open(self.src, "wb") as f:
                f.write(os.urandom(self.size))
        return self.size / (1 << 20)

    def fresh_dir(self, name):
        self.runs += 1
        d = os.path.join(self.tmp, f"{self.runs:02d}-{name}")
        os.makedirs(d)
        return d

    def run(self, name, far_command, near, expect):
        """far_command: shell text for the pty's far end, run in a fresh directory; SEND in it
        stands for a copy of the source there. near: ("ours", mode, arg) or ("lrzsz", argv).
        expect: the path that must end up equal to the source (XMODEM: plus its padding)."""
        far = self.fresh_dir(name + "-far")
        neard = self.fresh_dir(name + "-near")
        if "SEND" in far_command:
            shutil.copy(self.src, os.path.join(far, "bench.bin"))
        command = far_command.replace("SEND", "bench.bin")
        link = os.path.join(self.tmp, f"line{self.runs}")
        peer = PtyPeer(link, command, far)
        limit = 60 + 200 * self.size / (1 << 20)  # lrzsz's rx: about 0.01 MB/s on a pty
        try:
            if near[0] == "ours":
                env = dict(os.environ, KORIMENA_LINE1=link)
                arg = near[2].replace("NEAR", neard).replace("SRC", self.src)
                wall, cpu, rc = measured([self.driver, near[1], arg], neard, limit, env)
            else:
                argv = [a.replace("SRC", self.src) for a in near[1]]
                wall, cpu, rc = measured(argv, neard, limit, line=link)
        finally:
            peer.stop()
        got = expect.replace("FAR", far).replace("NEAR", neard)
        ok = os.path.exists(got) and filecmp.cmp(got, self.src, shallow=False)
        if not ok and got.endswith(".xm"):
            ok = self.xmodem_equal(got)
        return {"wall": wall, "cpu": cpu, "ok": ok, "rc": rc}

    def xmodem_equal(self, path):
        with open(path, "rb") as a, open(self.src, "rb") as b:
            got, want = a.read(), b.read()
        return got == want + b"\x1a" * (-len(want) % 128)

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


G_RECEIVER = f"{sys.executable} {G_PEER} ."
# (name, our side, lrzsz's side); each side is Bench.run's far command, near side, expected file.
ROWS = [
    ("YMODEM send -> rb --ymodem",
     ("rb --ymodem -q", ("ours", "ymodem-send", "SRC"), "FAR/bench.bin"),
     ("rb --ymodem -q", ("lrzsz", ["sb", "--ymodem", "-k", "-q", "SRC"]), "FAR/bench.bin")),
    ("sb --ymodem -k -> YMODEM receive",
     ("sb --ymodem -k -q SEND", ("ours", "ymodem-receive", "NEAR"), "NEAR/bench.bin"),
     ("sb --ymodem -k -q SEND", ("lrzsz", ["rb", "--ymodem", "-q"]), "NEAR/bench.bin")),
    ("XMODEM send -> rx",
     ("rx -q got.xm", ("ours", "xmodem-send", "SRC"), "FAR/got.xm"),
     ("rx -q got.xm", ("lrzsz", ["sx", "-q", "SRC"]), "FAR/got.xm")),
    ("sx -> XMODEM receive",
     ("sx -q SEND", ("ours", "xmodem-receive", "NEAR/got.xm"), "NEAR/got.xm"),
     ("sx -q SEND", ("lrzsz", ["rx", "-q", "got.xm"]), "NEAR/got.xm")),
    ("YMODEM-G send -> G receiver (vs sb -k -> rb)",
     (G_RECEIVER, ("ours", "ymodem-send", "SRC"), "FAR/bench.bin"),
     ("rb --ymodem -q", ("lrzsz", ["sb", "--ymodem", "-k", "-q", "SRC"]), "FAR/bench.bin")),
]


def is_xmodem(name):
    return name.startswith(("XMODEM", "sx"))


def measure(b, row, size_mb, xmodem_mb):
    """One row, ours then lrzsz's: (MB moved, our run, lrzsz's run)."""
    name, ours_side, theirs_side = row
    mb = b.source(xmodem_mb if is_xmodem(name) else size_mb)
    return mb, b.run("ours", *ours_side), b.run("lrzsz", *theirs_side)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=float, default=10, help="file size in MB (default 10)")
    ap.add_argument("--xmodem-size", type=float,
                    help="file size of the XMODEM rows (default: --size)")
    ap.add_argument("--driver", default=DRIVER)
    args = ap.parse_args()
    for tool in ("socat", "sx", "rx", "sb", "rb"):
        if shutil.which(tool) is None:
            sys.exit(f"bench_transfer: {tool} is not installed")
    if not os.path.exists(args.driver):
        sys.exit(f"bench_transfer: no transfer driver at {args.driver}")

    # SIGTERM (a timeout) still cleans up the scratch files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    b = Bench(args.driver)
    xmodem_mb = args.xmodem_size or args.size
    print(f"{args.size} MB of random data ({xmodem_mb} MB for XMODEM) over socat pty pairs,"
          " no rate limit\n")
    header = (f"{'transfer':44} {'ours MB/s':>9} {'lrzsz MB/s':>10} {'ratio':>6}"
              f" {'ours CPU s/MB':>13} {'lrzsz CPU s/MB':>14} {'ratio':>6}")
    print(header)
    failed = False
    try:
        for row in ROWS:
            name = row[0]
            mb, ours, theirs = measure(b, row, args.size, xmodem_mb)
            for who, r in (("ours", ours), ("lrzsz", theirs)):
                if not r["ok"]:
                    failed = True
                    print(f"  ({name}: {who} did not deliver an identical file, rc {r['rc']})")
            o_tp, t_tp = mb / ours["wall"], mb / theirs["wall"]
            o_cpu, t_cpu = ours["cpu"] / mb, theirs["cpu"] / mb
            cpu_ratio = o_cpu / t_cpu if t_cpu > 0 else float("inf")
            print(f"{name:44} {o_tp:9.2f} {t_tp:10.2f} {o_tp / t_tp:6.2f}"
                  f" {o_cpu:13.4f} {t_cpu:14.4f} {cpu_ratio:6.2f}", flush=True)
    finally:
        b.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
