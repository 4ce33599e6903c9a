"""The built-in port (line 0) on every wire form, and its flow control under a slow display."""

import os
import random
import time
import unittest

from e2e_support import Session, TempDir, sjis, wait_until
from line_ends import LineEnd, PtyLine, SocketEnd, listener


class Program(Session):
    """KORIMENA on line 0 at 9600 bit/s without a terminal."""

    def __init__(self, wire_spec, cwd, display_rate=None):
        super().__init__(wire_spec, cwd, line=0, speed=9600, display_rate=display_rate)

    def notice_value(self, prefix):
        """The rest of the host notice line that starts with prefix."""
        def find():
            with self.lock:
                at = self.display.find(prefix)
                end = self.display.find(b"\r", at) if at >= 0 else -1
                return bytes(self.display[at + len(prefix):end]) if end > at else None
        return wait_until(find, what=f"notice {prefix!r}").decode()


def open_pty_peer(program):
    return LineEnd.open(program.notice_value("回線0: ".encode("cp932")))


class Line0OnEveryWire(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.cleanups = []

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()
        self.dir.cleanup()

    def start(self, wire_spec, display_rate=None):
        program = Program(wire_spec, self.dir.path, display_rate)
        self.cleanups.append(program.kill)
        return program

    def expect_session(self, program, peer):
        """The banner lines, a received line shown and logged, a typed key sent."""
        program.wait_shown(sjis("標準ＲＳ－２３２Ｃポート"))
        program.wait_shown(sjis("転送速度 9600"))
        peer.write(b"from the peer\r\n")
        program.wait_shown(b"from the peer")
        program.type(b"typed\r")
        peer.wait_received(b"typed\r")
        self.assertEqual(program.finish(), (0, b"from the peer\r\n"))

    def test_pty(self):
        program = self.start("pty")
        peer = open_pty_peer(program)
        self.cleanups.append(peer.close)
        self.expect_session(program, peer)

    def test_device_path(self):
        line = PtyLine()  # its slave is a terminal device like any serial port
        self.cleanups.append(line.close)
        program = self.start(line.path)
        self.expect_session(program, line)

    def test_tcp(self):
        server = listener()
        self.cleanups.append(server.close)
        program = self.start(f"tcp:127.0.0.1:{server.getsockname()[1]}")
        peer = SocketEnd.accept(server)
        self.cleanups.append(peer.close)
        self.expect_session(program, peer)

    def test_listen(self):
        program = self.start("listen:0")
        host, port = program.notice_value("回線0: ".encode("cp932")).rsplit(":", 1)
        self.assertEqual(host, "127.0.0.1")
        peer = SocketEnd.connect(int(port))
        self.cleanups.append(peer.close)
        self.expect_session(program, peer)

    def test_exec(self):
        typed = self.dir.join("typed.out")
        program = self.start(f"exec:printf 'from the peer\\r\\n'; exec cat > {typed}")
        program.wait_shown(sjis("標準ＲＳ－２３２Ｃポート"))
        program.wait_shown(b"from the peer")
        program.type(b"typed\r")

        def typed_bytes():
            with open(typed, "rb") as f:
                return f.read()

        wait_until(lambda: os.path.exists(typed) and typed_bytes() == b"typed\r",
                   what="the typed key at the command")
        self.assertEqual(program.finish(), (0, b"from the peer\r\n"))

    def test_megabyte_from_a_fast_peer_through_a_slow_display(self):
        # The peer writes as fast as the pty takes; the display shows 400 KB a second.
        program = self.start("pty", display_rate=400 * 1024)
        peer = open_pty_peer(program)
        self.cleanups.append(peer.close)
        program.wait_shown(sjis("転送速度 9600"))
        trailer = b"\r\n== end of the megabyte ==\r\n"
        rng = random.Random(98)
        # Every byte value but ESC (a remote escape may ask the console things) and "=".
        values = [b for b in range(256) if b not in (0x1B, 0x3D)]
        body = bytes(rng.choice(values) for _ in range(1024 * 1024 - len(trailer)))
        data = body + trailer

        view = memoryview(data)
        start = time.monotonic()
        deadline = start + 240
        while view and time.monotonic() < deadline:
            view = view[peer.write_some(view):]
            peer.pump()
        writing = time.monotonic() - start
        self.assertFalse(view, "the program stopped taking bytes")
        program.wait_shown(b"== end of the megabyte ==", timeout=240)
        status, log = program.finish()
        self.assertEqual(status, 0)
        # Held back to the display's pace: the port's ring and the pty hold a few KB, so a
        # program that kept taking bytes beyond them would let the peer finish at once.
        self.assertGreater(writing, 0.6 * len(data) / (400 * 1024),
                           f"the peer wrote the megabyte in {writing:.2f} s: never held back")
        self.assertEqual(len(log), len(data))
        self.assertTrue(log == data, "the log differs from what the peer sent")


if __name__ == "__main__":
    unittest.main()
