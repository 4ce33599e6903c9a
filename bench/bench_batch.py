#!/usr/bin/env python3
"""Batches of small files: files per second of a TADRO batch between two KORIMENAs, beside
YMODEM batches from `sb --ymodem -k` into rb and into KORIMENA.

    bench/bench_batch.py [--files 100] [--size 1024] [--runs 1] [--quick]

TADRO    one KORIMENA sends the files by a macro (TADRO(B,...) for each but the last,
         TADRO(U,...) for the last), a second receives them by TADRO(D,...); the two are
         joined by a TCP connection on 127.0.0.1 (listen: and tcp: wires).
YMODEM   `sb --ymodem -k` sends the same files as one batch on the pipe wire (a socket pair,
         see bench_support.py) into `rb --ymodem`, and into KORIMENA's YMODEM receive (the
         transfer driver's batch mode on an `exec:` wire); and a KORIMENA sends them by a
         macro (a YMODEM(U,...) line each: one batch) into the driver's batch receive, the two
         joined by TCP on 127.0.0.1 as the TADRO sessions are (a wire as fast as a pipe). Each
         header goes a few milliseconds after its request (rb throws its input away right
         after asking): this row shows what that costs where nothing is lost.
Each is timed over the whole batch and over a batch of one file (the start-up); files per
second are given for the whole batch and with the start-up subtracted.
"""

import argparse
import filecmp
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from bench_support import BIN, DRIVER, finish, listened_on, median, pipe_pair, ratio, run

# Seconds any one batch may take: rb takes 2 s a file (it waits a second after each EOT
# before it answers and a second before it asks for the next file).
LIMIT = 1200


def wait_listening(port, receiver, what):
    """Until the receiver listens on port (10 s at most, and not once it has ended)."""
    deadline = time.monotonic() + 10
    while not listened_on(port):
        if time.monotonic() > deadline or receiver.poll() is not None:
            raise RuntimeError(f"{what} did not listen")
        time.sleep(0.002)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Batch:
    def __init__(self, files, size):
        self.tmp = tempfile.mkdtemp(prefix="korimena-batch-")
        self.src = os.path.join(self.tmp, "src")
        os.makedirs(self.src)
        self.names = [f"F{i:03d}.BIN" for i in range(1, files + 1)]
        for name in self.names:
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(os.urandom(size))
        self.runs = 0

    def fresh(self):
        self.runs += 1
        d = os.path.join(self.tmp, f"{self.runs:03d}")
        os.makedirs(os.path.join(d, "in"))
        return d

    def whole(self, names, where):
        return all(os.path.exists(os.path.join(where, n))
                   and filecmp.cmp(os.path.join(where, n), os.path.join(self.src, n),
                                   shallow=False) for n in names)

    def tadro(self, names):
        """(seconds, files identical) of one TADRO batch between two sessions."""
        d = self.fresh()
        lines = [f'TADRO(B,"{n}")' for n in names[:-1]] + [f'TADRO(U,"{names[-1]}")', "EOT"]
        with open(os.path.join(self.src, "SEND.MAC"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(d, "RECV.MAC"), "w") as f:
            f.write('TADRO(D,"in/")\nEOT\n')
        sender, got = self.over_tcp(
            d, [BIN, f"/L:{os.path.join(d, 'RECV.LOG')}", "RECV.MAC"], "the receiving session",
            "SEND.MAC")
        ok = sender.rc == 0 and got.rc == 0 and self.whole(names, os.path.join(d, "in"))
        return got.wall, ok

    def over_tcp(self, d, receiver_argv, what, macro):
        """(the sender's run, the receiver's) of a KORIMENA running `macro` from the source
        directory into `receiver_argv`, which listens in d, over TCP on this host."""
        port = free_port()
        start = time.monotonic()
        receiver = subprocess.Popen(
            receiver_argv, cwd=d, env=dict(os.environ, KORIMENA_LINE1=f"listen:127.0.0.1:{port}"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port, receiver, what)
            sender = run([BIN, f"/L:{os.path.join(d, 'SEND.LOG')}", macro], self.src, LIMIT,
                         env=dict(os.environ, KORIMENA_LINE1=f"tcp:127.0.0.1:{port}"))
            got = finish(receiver, start, LIMIT)
        finally:
            if receiver.poll() is None:
                receiver.kill()
                receiver.wait()
        return sender, got

    def sb_into(self, names, near):
        """(seconds, files identical) of one `sb --ymodem -k` batch into rb or KORIMENA."""
        d = self.fresh()
        sb = "exec sb --ymodem -k -q " + " ".join(shlex.quote(n) for n in names)
        into = os.path.join(d, "in")
        if near == "rb":
            r = pipe_pair(sb, self.src, ["rb", "--ymodem", "-q"], into, LIMIT)
        else:
            line = f"exec:cd {shlex.quote(self.src)} && {sb}"
            r = run([DRIVER, "ymodem-receive-batch", into], d, LIMIT,
                    env=dict(os.environ, KORIMENA_LINE1=line))
        return r.wall, r.rc is not None and self.whole(names, into)

    def ymodem_between(self, names):
        """(seconds, files identical) of one YMODEM batch from a KORIMENA macro into the
        transfer driver's batch receive, on TCP."""
        d = self.fresh()
        lines = [f'YMODEM(U,"{n}")' for n in names] + ["EOT"]
        with open(os.path.join(self.src, "YSEND.MAC"), "w") as f:
            f.write("\n".join(lines) + "\n")
        sender, got = self.over_tcp(d, [DRIVER, "ymodem-receive-batch", "in"],
                                    "the receiving driver", "YSEND.MAC")
        # A YMODEM sender announces names in lower case.
        into = os.path.join(d, "in")
        ok = sender.rc == 0 and got.rc is not None and all(
            os.path.exists(os.path.join(into, n.lower()))
            and filecmp.cmp(os.path.join(into, n.lower()), os.path.join(self.src, n),
                            shallow=False) for n in names)
        return sender.wall, ok

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


CASES = [
    ("TADRO, KORIMENA -> KORIMENA (tcp)", lambda b, names: b.tadro(names)),
    ("YMODEM, sb --ymodem -k -> KORIMENA (pipe)", lambda b, names: b.sb_into(names, "ours")),
    ("YMODEM, sb --ymodem -k -> rb (pipe)", lambda b, names: b.sb_into(names, "rb")),
    ("YMODEM, KORIMENA -> KORIMENA (tcp)", lambda b, names: b.ymodem_between(names)),
]


def measure(files, size, runs):
    """{case: (median s of the batch, median s of a 1-file batch, all identical)}."""
    b = Batch(files, size)
    got = {name: ([], [], True) for name, _ in CASES}
    try:
        for _ in range(runs):
            for name, one in CASES:
                batch, single, ok = got[name]
                t, ok_batch = one(b, b.names)
                t1, ok_single = one(b, b.names[:1])
                batch.append(t)
                single.append(t1)
                got[name] = (batch, single, ok and ok_batch and ok_single)
    finally:
        b.cleanup()
    return {name: (median(t), median(t1), ok) for name, (t, t1, ok) in got.items()}


def report(files, size, runs, got):
    print(f"{files} files of {size} bytes in one batch, {runs} run(s), medians")
    print(f"  {'batch':44} {'s':>8} {'files/s':>8} {'1 file s':>9} {'steady files/s':>15}")
    rates = {}
    for name, (t, t1, ok) in got.items():
        steady = (files - 1) / (t - t1) if t > t1 else float("inf")
        rates[name] = files / t
        print(f"  {name:44} {t:8.2f} {rates[name]:8.2f} {t1:9.2f} {steady:15.2f}"
              + ("" if ok else "   NOT ALL FILES IDENTICAL"), flush=True)
    tadro, rb = rates[CASES[0][0]], rates[CASES[2][0]]
    print(f"  TADRO / (sb -> rb), files per second: {ratio(tadro, rb):.2f}")
    return rates


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--quick", action="store_true", help="10 files")
    args = ap.parse_args()
    if args.quick:
        args.files = 10
    missing = [t for t in ("sb", "rb") if shutil.which(t) is None]
    missing += [p for p in (BIN, DRIVER) if not os.access(p, os.X_OK)]
    if missing:
        sys.exit(f"bench_batch: missing {', '.join(missing)}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    got = measure(args.files, args.size, args.runs)
    report(args.files, args.size, args.runs, got)
    return 0 if all(ok for *_, ok in got.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
