#!/usr/bin/env python3
"""A faulty wire: relays bytes between two ends, flipping bits, dropping and duplicating bytes
at given rates, reproducibly from a seed.

    faulty_relay.py [--flip R | --flip-bytes R] [--drop R] [--dup R] [--seed N] [--log FILE]
                    [--rate BPS --latency MS [--buffer BYTES]] -- COMMAND...
        end A is this process's stdin/stdout (e.g. KORIMENA_LINE1=exec:faulty_relay.py ...),
        end B is COMMAND's stdin/stdout
    faulty_relay.py [...] --between 'COMMAND A' 'COMMAND B'
        joins two shell commands (peer against peer, the reference runs)
    faulty_relay.py [...] --pty LINK -- COMMAND...
        end A is a new pseudo-terminal whose slave is reached through the symbolic link LINK
        (as a serial device: KORIMENA_LINE1=LINK, or a program's stdin and stdout); COMMAND
        starts once a program has opened it, and its closing hangs up the line; when
        COMMAND ends first, the pty stays open until the program has closed it (30 s at
        most), since closing a pty master throws away what its slave has not yet read

Rates are per bit (--flip), per byte (--flip-bytes: a byte hit has one of its bits flipped;
--drop, --dup). Each direction has its own random stream
made from the seed, and faults fall on positions of that direction's byte stream, so a seed
gives the same faults however the bytes are chunked, with whatever program at either end.

--rate and --latency make it a line as well: each direction carries BPS bits a second (ten
bits a byte, as 8N1) and delivers each byte MS milliseconds after it has gone out, and it
takes no more from a sender while BYTES (default 4096: a serial adapter's buffer) are on
their way, so that a sender is held back as by a slow line.

--log FILE gets one JSON object at the end: the faults made in each direction and the last
bytes each end sent (before the faults), which tell whether an end sent a cancel. --trace
FILE records every chunk: time, direction, the bytes sent and, when faults changed them, the
bytes delivered.
"""

import argparse
import collections
import json
import math
import os
import random
import select
import signal
import subprocess
import sys
import time
import tty

TAIL = 64


class Faults:
    """The faults of one direction, placed by geometric gaps over the stream's positions."""

    def __init__(self, flip, drop, dup, seed, flip_per_byte=False):
        # One random stream per kind of fault, so where one falls never moves another.
        self.rngs = {k: random.Random(f"{seed}/{k}") for k in ("flip", "bit", "drop", "dup")}
        self.flip, self.drop, self.dup = flip, drop, dup
        self.flip_per_byte = flip_per_byte
        self.next_flip = self.flip_after(-1)  # bit position
        self.next_drop = self.gap("drop")  # byte positions
        self.next_dup = self.gap("dup")
        self.pos = 0  # bytes seen so far
        self.flips = self.drops = self.dups = 0
        self.tail = bytearray()

    def gap(self, kind):
        """Positions before the next fault when each position has chance p (exact Bernoulli)."""
        p = getattr(self, kind)
        if p <= 0:
            return math.inf
        if p >= 1:
            return 0
        u = self.rngs[kind].random()
        return int(math.log1p(-u) / math.log1p(-p))

    def flip_after(self, bit):
        """The bit position of the next flip after `bit`."""
        gap = self.gap("flip")
        if not self.flip_per_byte or gap == math.inf:
            return bit + 1 + gap
        return (bit // 8 + 1 + gap) * 8 + self.rngs["bit"].randrange(8)

    def apply(self, data):
        self.tail = (self.tail + data)[-TAIL:]
        start, end = self.pos, self.pos + len(data)
        self.pos = end
        if min(self.next_flip / 8, self.next_drop, self.next_dup) >= end:
            return data
        out = bytearray(data)
        while self.next_flip < end * 8:
            bit = self.next_flip
            out[bit // 8 - start] ^= 1 << (bit % 8)
            self.flips += 1
            self.next_flip = self.flip_after(bit)
        drops, dups = set(), set()
        while self.next_drop < end:
            drops.add(self.next_drop - start)
            self.next_drop += 1 + self.gap("drop")
        while self.next_dup < end:
            dups.add(self.next_dup - start)
            self.next_dup += 1 + self.gap("dup")
        if not drops and not dups:
            return bytes(out)
        result = bytearray()
        for i, b in enumerate(out):
            if i in drops:
                self.drops += 1
                continue
            result.append(b)
            if i in dups:
                result.append(b)
                self.dups += 1
        return bytes(result)

    def report(self):
        return {"bytes": self.pos, "flips": self.flips, "drops": self.drops, "dups": self.dups,
                "tail": self.tail.hex()}


class LineModel:
    """One direction of a line with a rate and a latency: what goes in comes out as the line
    would deliver it, in pieces of about a millisecond of the line's time."""

    def __init__(self, bps, latency_ms, buffer):
        self.byte_time = 10.0 / bps
        self.latency = latency_ms / 1000.0
        self.buffer = buffer
        self.piece = max(1, int(bps / 10 / 1000))
        self.busy_until = 0.0
        self.queue = collections.deque()  # (due, bytes), in order
        self.queued = 0

    def put(self, data, now):
        start = max(now, self.busy_until)
        for at in range(0, len(data), self.piece):
            piece = data[at:at + self.piece]
            start += len(piece) * self.byte_time
            self.queue.append((start + self.latency, piece))
        self.busy_until = start
        self.queued += len(data)

    def due(self, now):
        """The bytes the line delivers by now."""
        out = bytearray()
        while self.queue and self.queue[0][0] <= now:
            out += self.queue.popleft()[1]
        self.queued -= len(out)
        return bytes(out)

    def next_due(self):
        return self.queue[0][0] if self.queue else None

    def full(self):
        return self.queued >= self.buffer


HUNG_UP = []  # set by SIGHUP or SIGTERM: end A has hung up


def open_pty_end(link, wait=30.0):
    """A pty master whose slave LINK names, returned once a program has opened the slave.
    The relay keeps no slave open itself, so the near end's close reads as a hang-up (EIO)."""
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    tmp = link + ".new"
    os.symlink(name, tmp)
    os.replace(tmp, link)
    os.close(slave)
    # With no slave open the master polls POLLHUP; the near end's open clears it.
    deadline = time.monotonic() + wait
    poller = select.poll()
    poller.register(master, select.POLLIN)
    while any(ev & select.POLLHUP for _, ev in poller.poll(0)):
        if time.monotonic() > deadline:
            sys.exit(f"relay: nobody opened {link}")
        time.sleep(0.01)
    return master


def hold_until_closed(master, wait=30.0):
    """Keeps a pty master open until its slave is closed, reading away what comes: the
    program on the slave reads the last bytes the far end sent in its own time, as from a
    cable whose far end went quiet."""
    deadline = time.monotonic() + wait
    os.set_blocking(master, False)
    while time.monotonic() < deadline and not HUNG_UP:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            if not os.read(master, 65536):
                return
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            return  # EIO: the slave is closed


def relay(ends, faults, trace=None, hold_near=False, lines=None):
    """ends: two (read_fd, write_fd) pairs. Runs until one end closes or hangs up; what it
    had sent is still delivered to the other, whose input is then closed. hold_near: end A is
    a pty master, kept open after end B's end until its slave is closed. lines: a LineModel
    for each direction (A to B, B to A), or None."""
    (ra, wa), (rb, wb) = ends
    pending = {wa: bytearray(), wb: bytearray()}
    route = {ra: (wb, faults[0]), rb: (wa, faults[1])}
    model = {wb: lines[0], wa: lines[1]} if lines else {}
    readers = {ra, rb}
    gone = set()
    for fd in (ra, rb, wa, wb):
        os.set_blocking(fd, False)
    hang_up_deadline = None
    while True:
        # After a hang-up, end A's last bytes (its cancel, say) may still be on their way: they
        # are read until its end of file, for a moment at most.
        if HUNG_UP and hang_up_deadline is None:
            hang_up_deadline = time.monotonic() + 0.2
        if hang_up_deadline is not None and time.monotonic() > hang_up_deadline:
            readers.discard(ra)
        now = time.monotonic()
        timeout = 0.05
        for fd, line in model.items():
            pending[fd] += line.due(now)
            due = line.next_due()
            if due is not None:
                timeout = min(timeout, max(0.0, due - now))
        writers = [fd for fd, buf in pending.items() if buf]
        on_the_line = any(line.queue for line in model.values())
        if len(readers) < 2 and not writers and not on_the_line:
            break
        # A full line takes no more from its sender.
        listen = [fd for fd in readers if not (route[fd][0] in model and model[route[fd][0]].full())]
        # A short timeout: a hang-up leaves well under a second to deliver what is pending.
        readable, writable, _ = select.select(listen if len(readers) == 2 else [],
                                              writers, [], timeout)
        for fd in readable:
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            if not chunk:
                # One end gone: the line is hung up for the other too.
                readers.discard(fd)
                if fd in pending:
                    # A pty master that reads EIO takes no more output either.
                    pending[fd].clear()
                    gone.add(fd)
                continue
            target, f = route[fd]
            out = f.apply(chunk)
            if target in gone:
                continue
            if trace:
                trace.write(f"{time.monotonic():.6f} {'>' if fd == ra else '<'} "
                            f"{chunk.hex()} {out.hex() if out != chunk else '='}\n")
            if target in model:
                model[target].put(out, time.monotonic())
            else:
                pending[target] += out
        for fd in writable:
            try:
                n = os.write(fd, pending[fd])
                del pending[fd][:n]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                pending[fd].clear()
    if hold_near and ra not in gone:
        hold_until_closed(ra)
    # The end still there reads end of file.
    for fd in (wa, wb):
        try:
            os.close(fd)
        except OSError:
            pass


def main():
    argv = sys.argv[1:]
    command = None
    if "--" in argv:
        i = argv.index("--")
        argv, command = argv[:i], argv[i + 1:]
    p = argparse.ArgumentParser()
    p.add_argument("--flip", type=float, default=0.0)
    p.add_argument("--flip-bytes", type=float, default=0.0)
    p.add_argument("--drop", type=float, default=0.0)
    p.add_argument("--dup", type=float, default=0.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--log")
    p.add_argument("--trace")
    p.add_argument("--between", nargs=2)
    p.add_argument("--pty", metavar="LINK")
    p.add_argument("--rate", type=float, default=0.0, metavar="BPS")
    p.add_argument("--latency", type=float, default=0.0, metavar="MS")
    p.add_argument("--buffer", type=int, default=4096, metavar="BYTES")
    a = p.parse_args(argv)
    if not a.between and not command:
        p.error("give -- COMMAND... or --between A B")
    if a.pty and (a.between or not command):
        p.error("--pty takes -- COMMAND...")
    if a.flip and a.flip_bytes:
        p.error("--flip and --flip-bytes exclude each other")
    faults = tuple(Faults(a.flip or a.flip_bytes, a.drop, a.dup, f"{a.seed}/{side}",
                          flip_per_byte=bool(a.flip_bytes))
                   for side in ("a-to-b", "b-to-a"))
    if a.between:
        procs = [subprocess.Popen(c, shell=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                 for c in a.between]
        ends = tuple((q.stdout.fileno(), q.stdin.fileno()) for q in procs)
    else:
        near = (0, 1)
        if a.pty:
            master = open_pty_end(a.pty)
            near = (master, master)
        # Its own session: a hang-up sent to our process group must not cut it off before
        # what is pending has reached it.
        procs = [subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  start_new_session=True)]
        ends = (near, (procs[0].stdout.fileno(), procs[0].stdin.fileno()))

    def report(codes):
        if a.log:
            # Whole or not at all: a reader may look at any moment.
            with open(a.log + ".part", "w") as f:
                json.dump({"a_to_b": faults[0].report(), "b_to_a": faults[1].report(),
                           "exit": codes}, f)
            os.replace(a.log + ".part", a.log)

    # A hang-up (the program closing its line, or the bench's bound): what end A sent is
    # still delivered, then end B is hung up on too.
    signal.signal(signal.SIGHUP, lambda *_: HUNG_UP.append(1))
    signal.signal(signal.SIGTERM, lambda *_: HUNG_UP.append(1))
    trace = open(a.trace, "w", buffering=1) if a.trace else None
    lines = ((LineModel(a.rate, a.latency, a.buffer), LineModel(a.rate, a.latency, a.buffer))
             if a.rate > 0 else None)
    relay(ends, faults, trace, hold_near=bool(a.pty), lines=lines)
    report(None)  # now, in case the one who hung up kills us before the peers have ended
    codes = []
    for q in procs:
        try:
            # After a hang-up whoever sent it waits only a moment before killing us.
            codes.append(q.wait(timeout=0.2 if HUNG_UP else 5))
        except subprocess.TimeoutExpired:
            q.kill()
            codes.append(q.wait())
    report(codes)
    f = faults
    print(f"relay: flips {f[0].flips + f[1].flips} drops {f[0].drops + f[1].drops} "
          f"dups {f[0].dups + f[1].dups} exit {codes}", file=sys.stderr)
    sys.exit(codes[-1] if codes else 0)


if __name__ == "__main__":
    main()
