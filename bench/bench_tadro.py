#!/usr/bin/env python3
"""TADRO against YMODEM-G: KORIMENA sends the same 10 MB file over a pty pair without a rate
limit, once with each protocol, to a receiver on the far end that only reads, checks the
framing and answers. TADRO has no blocks and no CRC, so it should be at least as fast.

Usage: bench/bench_tadro.py [--size BYTES] [--runs N]   (KORIMENA_BIN picks the binary)
"""

import argparse
import binascii
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time
import tty

from bench_support import BIN, cpu_seconds

LIMIT = 300  # seconds any one run may take


class Far:
    """The bench's end of the pty pair: buffered reads with a deadline."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = bytearray()
        self.deadline = time.monotonic() + LIMIT

    def fill(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the transfer took too long")
        ready, _, _ = select.select([self.fd], [], [], min(left, 1.0))
        if ready:
            self.buf += os.read(self.fd, 1 << 20)

    def take(self, n):
        while len(self.buf) < n:
            self.fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def take_until(self, byte):
        while byte not in self.buf:
            self.fill()
        i = self.buf.index(byte)
        out = bytes(self.buf[:i])
        del self.buf[:i + 1]
        return out

    def skip_to(self, wanted, offer=None):
        """Drops bytes until one of `wanted`; returns it, left unread. The offer is repeated
        each second meanwhile, as a receiver does until the sender is there."""
        offered = 0.0
        while True:
            while self.buf and self.buf[0] not in wanted:
                del self.buf[0]
            if self.buf:
                return self.buf[0]
            if offer and time.monotonic() - offered >= 1.0:
                self.send(offer)
                offered = time.monotonic()
            self.fill()

    def send(self, data):
        os.write(self.fd, data)


def tadro_receive(far, size):
    far.skip_to(set(range(0x21, 0x7F)), offer=b"M")
    start = time.monotonic()
    header = far.take_until(0x0D).split(b" ")
    length = int(header[1])
    assert length == size, header
    far.send(b"M")
    remaining = length
    while remaining:
        remaining -= len(far.take(min(remaining, 1 << 16)))
    elapsed = time.monotonic() - start
    far.send(b"EM")
    assert far.take(1) == b"\r", "the batch should end with CR"
    return elapsed


def ymodem_g_block(far):
    first = far.take(1)[0]
    if first == 0x04:
        return None
    size = 1024 if first == 0x02 else 128
    rest = far.take(size + 4)
    number, complement, data, crc = rest[0], rest[1], rest[2:2 + size], rest[2 + size:]
    assert number == 255 - complement, "block number and complement disagree"
    assert binascii.crc_hqx(data, 0) == int.from_bytes(crc, "big"), "CRC mismatch"
    return data


def ymodem_g_receive(far, size):
    far.skip_to({0x01, 0x02}, offer=b"G")
    start = time.monotonic()
    header = ymodem_g_block(far)
    assert int(header.split(b"\0")[1].split(b" ")[0]) == size, header[:40]
    far.send(b"G")
    got = 0
    while True:
        far.skip_to({0x01, 0x02, 0x04})
        data = ymodem_g_block(far)
        if data is None:
            break
        got += len(data)
    elapsed = time.monotonic() - start
    far.send(b"\x06")
    assert got >= size, (got, size)
    return elapsed


def run(protocol, macro_line, receive, size, work):
    """One send; (seconds from the header to the end of the data, CPU seconds the session used
    from its start to the end of the batch)."""
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    macro = f"{protocol}.MAC"  # relative: a word that begins with "/" is an option
    with open(os.path.join(work, macro), "w") as f:
        f.write(macro_line + "\nEXIT\n")
    env = dict(os.environ, KORIMENA_LINE1=os.ttyname(slave), LANG="C.UTF-8")
    proc = subprocess.Popen([BIN, macro], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, cwd=work, env=env)
    try:
        elapsed = receive(Far(master), size)
        cpu = cpu_seconds(proc.pid)
        # The session follows the macro; SIGTERM ends it through the normal shutdown.
        proc.terminate()
        proc.wait(LIMIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
        os.close(slave)
    return elapsed, cpu


CASES = [
    ("TADRO", 'TADRO(U,"BIG.BIN")', tadro_receive),
    ("YMODEM-G", 'YMODEM(U,"BIG.BIN")', ymodem_g_receive),
]


def medians(size, runs):
    """Each protocol `runs` times over the same file: {name: (median seconds, median CPU s)}."""
    times = {name: [] for name, _, _ in CASES}
    with tempfile.TemporaryDirectory(prefix="korimena-bench-") as work:
        with open(os.path.join(work, "BIG.BIN"), "wb") as f:
            f.write(os.urandom(size))
        for _ in range(runs):
            for name, line, receive in CASES:
                times[name].append(run(name, line, receive, size, work))
    return {name: tuple(statistics.median(x) for x in zip(*t)) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=10 * 1024 * 1024)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.access(BIN, os.X_OK):
        sys.exit(f"no binary at {BIN} (set KORIMENA_BIN)")
    rates = {}
    mib = args.size / 2**20
    for name, (t, cpu) in medians(args.size, args.runs).items():
        rates[name] = mib / t
        print(f"{name:9s} {mib:6.1f} MiB in {t:7.3f} s  {rates[name]:7.2f} MiB/s"
              f"  {cpu / mib:.4f} CPU s/MiB  (median of {args.runs})")
    print(f"ratio TADRO / YMODEM-G = {rates['TADRO'] / rates['YMODEM-G']:.2f}")


if __name__ == "__main__":
    main()
