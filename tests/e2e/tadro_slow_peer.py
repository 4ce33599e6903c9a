#!/usr/bin/env python3
"""A TADRO peer on standard input and output that moves its data slowly, so a test can end it
in the middle of a transfer.

    tadro_slow_peer.py send NAME SIZE    offers one file of SIZE zero bytes, 4 KB every 20 ms
    tadro_slow_peer.py receive OUT       offers to receive, accepts, appends the data to OUT

Bytes written go to standard output unbuffered; the peer runs until it is killed or the line
hangs up.
"""

import os
import select
import sys
import time

CR = b"\r"


def read_byte(timeout=None):
    ready, _, _ = select.select([0], [], [], timeout)
    if not ready:
        return None
    data = os.read(0, 1)
    if not data:
        sys.exit(0)
    return data


def write(data):
    while data:
        data = data[os.write(1, data):]


def wait_for(letter):
    while read_byte() != letter:
        pass


def send(name, size):
    wait_for(b"M")
    write(b"%s %d 1996/1/2 3:4:6\r" % (name.encode(), size))
    wait_for(b"M")
    chunk = bytes(4096)
    sent = 0
    while sent < size:
        n = min(len(chunk), size - sent)
        write(chunk[:n])
        sent += n
        time.sleep(0.02)  # the pace of a slow line, not a wait for anything
    while True:
        read_byte()


def receive(out):
    header = None
    while header is None:  # the ready offer, once a second until the sender is there
        write(b"M")
        header = read_byte(1.0)
    while not header.endswith(CR):
        header += read_byte()
    write(b"M")
    with open(out, "ab", buffering=0) as f:
        while True:
            ready, _, _ = select.select([0], [], [])
            data = os.read(0, 4096)
            if not data:
                sys.exit(0)
            f.write(data)
            time.sleep(0.02)  # a slow taker


if __name__ == "__main__":
    if sys.argv[1] == "send":
        send(sys.argv[2], int(sys.argv[3]))
    else:
        receive(sys.argv[2])
