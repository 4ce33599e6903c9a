#!/usr/bin/env python3
"""A YMODEM-G receiver for one file, on standard input and output (lrzsz has none).

    ymodem_g_peer.py DIR [--header-answer=ack-g|g]

Asks with 'G', takes the header block, answers it with ACK and 'G' (or 'G' alone), takes the
data blocks without answering them, acknowledges EOT, writes DIR/NAME cut to the header's
length and exits 0. A bad block, a cancel or 60 s of silence exit 1 after sending CAN CAN.
"""

import binascii
import os
import select
import sys

SOH, STX, EOT, ACK, CAN = 0x01, 0x02, 0x04, 0x06, 0x18


class Line:
    def __init__(self):
        self.buf = bytearray()
        self.pos = 0

    def fill(self, need, timeout=60.0):
        while len(self.buf) - self.pos < need:
            ready, _, _ = select.select([0], [], [], timeout)
            if not ready:
                raise TimeoutError
            chunk = os.read(0, 1 << 20)
            if not chunk:
                raise EOFError
            if self.pos > 1 << 20:
                del self.buf[: self.pos]
                self.pos = 0
            self.buf += chunk

    def take(self, n):
        self.fill(n)
        out = self.buf[self.pos : self.pos + n]
        self.pos += n
        return out


def send(data):
    view = memoryview(data)
    while view:
        n = os.write(1, view)
        view = view[n:]


def read_block(line):
    """(number, data) of the next block, or None for EOT."""
    while True:
        first = line.take(1)[0]
        if first == EOT:
            return None
        if first == CAN:
            raise ConnectionAbortedError
        if first in (SOH, STX):
            break
    size = 1024 if first == STX else 128
    rest = line.take(size + 4)
    number, complement = rest[0], rest[1]
    data = bytes(rest[2 : 2 + size])
    crc = rest[2 + size] << 8 | rest[3 + size]
    if number + complement != 255 or binascii.crc_hqx(data, 0) != crc:
        raise ValueError("bad block")
    return number, data


def main():
    directory = sys.argv[1]
    header_answer = b"G" if "--header-answer=g" in sys.argv[2:] else bytes([ACK]) + b"G"
    line = Line()
    try:
        send(b"G")
        header = read_block(line)
        if header is None or header[0] != 0:
            raise ValueError("no header")
        fields = header[1].split(b"\0", 1)
        name = os.path.basename(fields[0].decode("latin-1"))
        length = int(fields[1].split(b" ")[0] or b"0") if len(fields) > 1 else 0
        send(header_answer)
        expected = 1
        with open(os.path.join(directory, name), "wb") as out:
            written = 0
            while True:
                block = read_block(line)
                if block is None:
                    break
                number, data = block
                if number != expected:
                    raise ValueError("block out of order")
                expected = (expected + 1) & 0xFF
                if length:
                    data = data[: max(0, length - written)]
                out.write(data)
                written += len(data)
        send(bytes([ACK]))
        return 0
    except (TimeoutError, EOFError, ValueError, ConnectionAbortedError) as e:
        sys.stderr.write(f"ymodem_g_peer: {type(e).__name__} {e}\n")
        try:
            send(bytes([CAN, CAN]))
        except OSError:
            pass
        return 1


if __name__ == "__main__":
    sys.exit(main())
