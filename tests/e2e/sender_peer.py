#!/usr/bin/env python3
"""A scripted sender of one file, on standard input and output, that announces any name.

    sender_peer.py ymodem|tadro FILE [--name-hex HEX]

ymodem: waits for 'C', sends the header block (the name given, bytes and all, then the
length and time), the data in 1K blocks and EOT, each until acknowledged; a 'C' for a next
file gets the end-of-batch block. tadro: waits for "M", sends the header line and, once
accepted, the data, then waits for "E"; the next "M" gets the CR that ends the batch.

Exit status 0 when the file was taken, 1 when the receiver cancelled or refused it, 2 after
60 s without an answer.
"""

import argparse
import os
import select
import sys
import time

SOH, STX, EOT, ACK, NAK, CAN = 0x01, 0x02, 0x04, 0x06, 0x15, 0x18


class Line:
    def __init__(self):
        self.pending = bytearray()

    def read(self, timeout):
        """One byte, or None after `timeout` seconds."""
        if not self.pending:
            ready, _, _ = select.select([0], [], [], timeout)
            if not ready:
                return None
            data = os.read(0, 65536)
            if not data:
                sys.exit(1)
            self.pending += data
        b = self.pending[0]
        del self.pending[0]
        return b

    def wait(self, wanted, seconds=60):
        """The first byte of `wanted` that comes; exits 1 on CAN CAN, 2 on silence."""
        deadline = time.monotonic() + seconds
        cans = 0
        while True:
            left = deadline - time.monotonic()
            b = self.read(max(0.0, left)) if left > 0 else None
            if b is None:
                sys.exit(2)
            if b in wanted:
                return b
            cans = cans + 1 if b == CAN else 0
            if cans >= 2:
                sys.exit(1)

    def write(self, data):
        while data:
            n = os.write(1, data)
            data = data[n:]


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def block(number, data, size):
    first = STX if size == 1024 else SOH
    data = data.ljust(size, b"\x1a" if number else b"\0")
    crc = crc16(data)
    return bytes([first, number & 0xFF, 0xFF - (number & 0xFF)]) + data + bytes([crc >> 8, crc & 0xFF])


def send_until_acked(line, packet):
    for _ in range(10):
        line.write(packet)
        if line.wait(bytes([ACK, NAK])) == ACK:
            return
    sys.exit(1)


def ymodem(line, name, data, mtime):
    line.wait(b"C")
    text = name + b"\0" + b"%d %o 0" % (len(data), mtime)
    send_until_acked(line, block(0, text, 128 if len(text) <= 128 else 1024))
    line.wait(b"C")
    for i in range(0, len(data), 1024):
        send_until_acked(line, block(i // 1024 + 1, data[i:i + 1024], 1024))
    send_until_acked(line, bytes([EOT]))
    if line.wait(b"C", 10) == ord("C"):
        send_until_acked(line, block(0, b"", 128))


def tadro(line, name, data, mtime):
    t = time.localtime(mtime)
    line.wait(b"M")
    header = name + b" %d %d/%d/%d %d:%d:%d" % (len(data), t.tm_year, t.tm_mon, t.tm_mday,
                                                t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
    line.write(header + b"\r")
    taken = line.wait(b"MA", 10) == ord("M")
    if taken:
        line.write(data)
        taken = line.wait(b"EA", 60) == ord("E")
    # Refused or not, the receiver's next offer gets the CR that ends the batch.
    line.wait(b"M")
    line.write(b"\r")
    if not taken:
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("protocol", choices=["ymodem", "tadro"])
    parser.add_argument("file")
    parser.add_argument("--name-hex")
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()
    name = (bytes.fromhex(args.name_hex) if args.name_hex
            else os.path.basename(args.file).encode())
    mtime = int(os.stat(args.file).st_mtime)
    line = Line()
    (ymodem if args.protocol == "ymodem" else tadro)(line, name, data, mtime)
    sys.exit(0)


if __name__ == "__main__":
    main()
