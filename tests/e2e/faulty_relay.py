#!/usr/bin/env python3
"""A faulty wire: relays bytes between two ends, flipping bits, dropping and duplicating bytes
at given rates, reproducibly from a seed. Both directions suffer the same kinds of fault.

    faulty_relay.py [--flip R] [--drop R] [--dup R] [--seed N] -- COMMAND...
        one end is this process's stdin/stdout (e.g. KORIMENA_LINE1=exec:faulty_relay.py ...),
        the other is COMMAND's stdin/stdout
    faulty_relay.py [...] --between 'COMMAND A' 'COMMAND B'
        joins two commands (peer against peer, for the anchor runs)

Rates are per bit (flip) and per byte (drop, dup). Counts go to stderr at the end.
"""

import argparse
import os
import random
import select
import signal
import subprocess
import sys


class Faults:
    def __init__(self, flip, drop, dup, rng):
        self.flip, self.drop, self.dup, self.rng = flip, drop, dup, rng
        self.flips = self.drops = self.dups = 0

    def apply(self, data):
        if not (self.flip or self.drop or self.dup):
            return data
        out = bytearray()
        rng = self.rng
        for b in data:
            if self.drop and rng.random() < self.drop:
                self.drops += 1
                continue
            if self.flip:
                # One draw per byte: chance that at least one of its 8 bits flips.
                if rng.random() < self.flip * 8:
                    b ^= 1 << rng.randrange(8)
                    self.flips += 1
            out.append(b)
            if self.dup and rng.random() < self.dup:
                out.append(b)
                self.dups += 1
        return bytes(out)


def relay(ends, faults):
    """ends: two (read_fd, write_fd) pairs; runs until either side closes."""
    (ra, wa), (rb, wb) = ends
    pending = {wa: bytearray(), wb: bytearray()}
    route = {ra: (wb, faults[0]), rb: (wa, faults[1])}
    open_readers = {ra, rb}
    for fd in (ra, rb, wa, wb):
        os.set_blocking(fd, False)
    while open_readers or any(pending.values()):
        writers = [fd for fd, buf in pending.items() if buf]
        if not open_readers and not writers:
            break
        readable, writable, _ = select.select(list(open_readers), writers, [], 1.0)
        for fd in readable:
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            if not chunk:
                open_readers.discard(fd)
                # One end gone: the line is hung up for the other too.
                open_readers.clear()
                continue
            target, f = route[fd]
            pending[target] += f.apply(chunk)
        for fd in writable:
            try:
                n = os.write(fd, pending[fd])
                del pending[fd][:n]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                pending[fd].clear()


def main():
    argv = sys.argv[1:]
    command = None
    if "--" in argv:
        i = argv.index("--")
        argv, command = argv[:i], argv[i + 1:]
    p = argparse.ArgumentParser()
    p.add_argument("--flip", type=float, default=0.0)
    p.add_argument("--drop", type=float, default=0.0)
    p.add_argument("--dup", type=float, default=0.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--between", nargs=2)
    a = p.parse_args(argv)
    rng = random.Random(a.seed)
    faults = (Faults(a.flip, a.drop, a.dup, rng), Faults(a.flip, a.drop, a.dup, rng))
    procs = []
    if a.between:
        pa = subprocess.Popen(a.between[0], shell=True, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
        pb = subprocess.Popen(a.between[1], shell=True, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
        procs = [pa, pb]
        ends = ((pa.stdout.fileno(), pa.stdin.fileno()), (pb.stdout.fileno(), pb.stdin.fileno()))
    else:
        pc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        procs = [pc]
        ends = ((0, 1), (pc.stdout.fileno(), pc.stdin.fileno()))
    signal.signal(signal.SIGHUP, lambda *_: [q.kill() for q in procs] and sys.exit(0))
    relay(ends, faults)
    codes = []
    for q in procs:
        try:
            codes.append(q.wait(timeout=5))
        except subprocess.TimeoutExpired:
            q.kill()
            codes.append(q.wait())
    f = faults
    print(f"relay: flips {f[0].flips + f[1].flips} drops {f[0].drops + f[1].drops} "
          f"dups {f[0].dups + f[1].dups} exit {codes}", file=sys.stderr)
    sys.exit(codes[-1] if codes else 0)


if __name__ == "__main__":
    main()
