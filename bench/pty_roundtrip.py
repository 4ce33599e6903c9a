#!/usr/bin/env python3
"""What a round trip costs on a pty against a socket pair, with no program of ours in it.

    bench/pty_roundtrip.py [--trips 5000] [--runs 5]

Two processes bounce one byte each way, first through a raw pseudo-terminal pair, then
through a Unix socket pair; the median time per round trip of each, and their ratio. A
YMODEM transfer without G mode makes one round trip per block, so this is the part of the
gap between the pty and the exec: wire of bench/faulty_line.py that belongs to the pty.
"""

import argparse
import os
import socket
import statistics
import time
import tty


def bounce(near, far, trips):
    """Microseconds per round trip between near and far (file descriptors)."""
    pid = os.fork()
    if pid == 0:
        for _ in range(trips):
            os.read(far, 1)
            os.write(far, b"k")
        os._exit(0)
    begun = time.monotonic()
    for _ in range(trips):
        os.write(near, b"x")
        os.read(near, 1)
    seconds = time.monotonic() - begun
    os.waitpid(pid, 0)
    return seconds / trips * 1e6


def pty_trip(trips):
    master, slave = os.openpty()
    tty.setraw(slave)
    try:
        return bounce(master, slave, trips)
    finally:
        os.close(master)
        os.close(slave)


def socket_trip(trips):
    a, b = socket.socketpair()
    with a, b:
        return bounce(a.fileno(), b.fileno(), trips)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--trips", type=int, default=5000)
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    ptys, sockets = [], []
    for _ in range(a.runs):  # interleaved, so both see the same load
        ptys.append(pty_trip(a.trips))
        sockets.append(socket_trip(a.trips))
    on_pty, on_socket = statistics.median(ptys), statistics.median(sockets)
    print(f"round trip of one byte each way, median of {a.runs} runs of {a.trips}:")
    print(f"  pty          {on_pty:7.1f} us")
    print(f"  socket pair  {on_socket:7.1f} us")
    print(f"  pty / socket {on_pty / on_socket:7.2f}")


if __name__ == "__main__":
    main()
