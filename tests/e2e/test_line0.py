"""The built-in port (line 0) on every wire form, and its flow control under a slow display."""

import os
import random
import select
import socket
import time
import tty
import unittest

from e2e_support import DEFAULT_TIMEOUT, PtyLine, Session, TempDir, sjis, wait_until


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


class FdPeer:
    """The far end of the line on one descriptor (a pty, a device's master or a socket)."""

    def __init__(self, fd):
        self.fd = fd
        os.set_blocking(fd, False)
        self.received = bytearray()
        self.held = 0  # times the line would not take more

    def pump(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except (BlockingIOError, OSError):
                return
            if not chunk:
                return
            self.received += chunk

    def write_some(self, view):
        """Writes what the line takes now; the count written."""
        _, writable, _ = select.select([], [self.fd], [], 0.05)
        if not writable:
            self.held += 1
            return 0
        try:
            return os.write(self.fd, view)
        except BlockingIOError:
            self.held += 1
            return 0

    def write(self, data):
        view = memoryview(data)
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while view and time.monotonic() < deadline:
            view = view[self.write_some(view):]
        if view:
            raise AssertionError("the line did not take the peer's bytes")

    def wait_received(self, data):
        def seen():
            self.pump()
            return data in self.received
        wait_until(seen, what=f"{data!r} at the peer")

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass


def open_pty_peer(program):
    path = program.notice_value("回線0: ".encode("cp932"))
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return FdPeer(fd)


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
        self.expect_session(program, FdPeer(line.master))

    def test_tcp(self):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        self.cleanups.append(server.close)
        program = self.start(f"tcp:127.0.0.1:{server.getsockname()[1]}")
        server.settimeout(DEFAULT_TIMEOUT)
        conn, _ = server.accept()
        self.cleanups.append(conn.close)
        self.expect_session(program, FdPeer(conn.fileno()))

    def test_listen(self):
        program = self.start("listen:0")
        host, port = program.notice_value("回線0: ".encode("cp932")).rsplit(":", 1)
        self.assertEqual(host, "127.0.0.1")
        conn = socket.create_connection((host, int(port)), timeout=DEFAULT_TIMEOUT)
        self.cleanups.append(conn.close)
        self.expect_session(program, FdPeer(conn.fileno()))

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
        deadline = time.monotonic() + 240
        while view and time.monotonic() < deadline:
            view = view[peer.write_some(view):]
            peer.pump()
        self.assertFalse(view, "the program stopped taking bytes")
        program.wait_shown(b"== end of the megabyte ==", timeout=240)
        status, log = program.finish()
        self.assertEqual(status, 0)
        self.assertGreater(peer.held, 0, "the peer was never held back")
        self.assertEqual(len(log), len(data))
        self.assertTrue(log == data, "the log differs from what the peer sent")


if __name__ == "__main__":
    unittest.main()
