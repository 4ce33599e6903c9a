"""Hang-ups: the far end of the line goes away in the middle of a session or of a transfer.

The program must not crash or spin (its CPU, read from /proc, stays under 1% afterwards), must
say once that the line was lost, must end a transfer in progress with that protocol's timeout,
and F1 must still quit with every received byte in the log.

Wires: a serial device whose far end disappears (the slave of a pty whose master the test
closes: reads then fail with EIO, as for a USB adapter pulled out; named by its own /dev/pts
path it cannot come back, since that number goes to the next terminal), the program's own pty
whose peer closes the slave, and a TCP connection that the other side closes or resets (the
program then reconnects by itself, to a listener nobody serves any more).
"""

import os
import select
import socket
import struct
import time
import tty
import unittest

from e2e_support import RecordedProgram, TempDir, cpu_share, have, wait_until

LOST = "the connection was lost"
ABORTED = "中断!!"
NAK, ACK, SOH = b"\x15", b"\x06", b"\x01"
CPU_WINDOW = 3.0


def xmodem_block(number, data):
    return SOH + bytes([number, 255 - number]) + data + bytes([sum(data) & 0xFF])


class PtyDevice:
    """The program opens a pty's slave as its serial device; hanging up closes the master, so
    the device's reads fail as when a USB adapter is pulled."""

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.wire_spec = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)

    def attach(self, program):
        pass

    def fd(self):
        return self.master

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def close(self):
        if self.master is not None:
            os.close(self.master)


class ProgramPty:
    """The program's own pty (KORIMENA_LINE1=pty); the test is the peer on its slave."""

    wire_spec = "pty"

    def __init__(self):
        self.slave = None

    def attach(self, program):
        program.tmux.wait_screen("line 1: /dev/")
        path = program.tmux.screen().split("line 1: ")[1].split()[0]
        self.slave = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.slave)

    def fd(self):
        return self.slave

    def hang_up(self):
        os.close(self.slave)
        self.slave = None

    def close(self):
        if self.slave is not None:
            os.close(self.slave)


class TcpPeer:
    """The program connects out (tcp:); the test's side closes the connection, or resets it."""

    def __init__(self, reset=False):
        self.reset = reset
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.wire_spec = "tcp:127.0.0.1:%d" % self.server.getsockname()[1]
        self.conn = None

    def attach(self, program):
        self.server.settimeout(30)
        self.conn, _ = self.server.accept()
        self.conn.setblocking(False)

    def fd(self):
        return self.conn.fileno()

    def hang_up(self):
        if self.reset:
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()
        self.conn = None

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.server.close()


def send(wire, data):
    view = memoryview(data)
    while view:
        select.select([], [wire.fd()], [], 1.0)
        try:
            view = view[os.write(wire.fd(), view):]
        except BlockingIOError:
            pass


def wait_byte(wire, wanted, timeout=30):
    """Reads from the program until one of the bytes in `wanted` arrives."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        select.select([wire.fd()], [], [], 0.5)
        try:
            chunk = os.read(wire.fd(), 4096)
        except BlockingIOError:
            continue
        if any(b in wanted for b in chunk):
            return
    raise AssertionError(f"no {wanted!r} from the program within {timeout}s")


class Program(RecordedProgram):
    """KORIMENA on line 1 of `wire`, logging to `log`."""

    def __init__(self, wire, cwd, log):
        super().__init__(f"/L:{log}", {"KORIMENA_LINE1": wire.wire_spec}, cwd)

    def quit(self):
        self.tmux.keys("F1")
        self.tmux.wait_screen("[Y/N]")
        self.tmux.literal("y")
        try:
            return self.tmux.wait_exit()
        except AssertionError:
            raise AssertionError("no exit after F1 y:\n" + self.tmux.screen() + self.state())

    def state(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return "state " + f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return "process gone"


def ended(screen, result):
    """The transfer's heading and progress gone from the screen, its result line there."""
    heading = result.split(" ")[0]
    return result in screen and screen.count(heading) == 1 and "Block" not in screen


@unittest.skipUnless(have("tmux"), "tmux is not installed")
class HangUps(unittest.TestCase):
    WIRES = (("serial device gone", PtyDevice), ("peer closes the program's pty", ProgramPty),
             ("tcp closed", TcpPeer), ("tcp reset", lambda: TcpPeer(reset=True)))

    def start(self, make_wire):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.log = self.dir.join("HANGUP.LOG")
        wire = make_wire()
        self.addCleanup(wire.close)
        program = Program(wire, self.dir.path, self.log)
        self.addCleanup(program.tmux.kill)
        wire.attach(program)
        return wire, program

    def assert_quiet(self, program, when):
        share = cpu_share(program.pid, CPU_WINDOW)
        self.assertLess(share, 0.01, f"CPU {share:.1%} {when}")
        return share

    def assert_lost_once(self, program):
        self.assertEqual(program.said(LOST), 1, "the loss is told once")

    def log_bytes(self):
        with open(self.log, "rb") as f:
            return f.read()

    def test_mid_session(self):
        for name, make_wire in self.WIRES:
            with self.subTest(wire=name):
                wire, program = self.start(make_wire)
                received = b"before the hang-up\n" + bytes(range(256)) * 20 + b"\nLAST-LINE\n"
                send(wire, received)
                program.tmux.wait_screen("LAST-LINE")
                wire.hang_up()
                program.wait_said(LOST)
                self.assert_quiet(program, "after the hang-up")
                program.tmux.literal("typed into a dead line\n")
                self.assert_quiet(program, "after typing into the dead line")
                self.assert_lost_once(program)
                self.assertEqual(program.quit(), 0)
                self.assertEqual(self.log_bytes(), received)
                self.doCleanups()

    def test_mid_xmodem_receive(self):
        """The receiver's 10-second wait runs out: cancel, no partial file, session again."""
        for name, make_wire in self.WIRES:
            with self.subTest(wire=name):
                wire, program = self.start(make_wire)
                received = b"remote> "
                send(wire, received)
                program.tmux.wait_screen("remote>")
                program.tmux.keys("F5")
                program.tmux.wait_screen("ＸＭＯＤＥＭ(128/SUM)")
                program.tmux.keys("Down", "Enter")
                program.tmux.wait_screen("File name")
                program.tmux.literal("GOT.BIN")
                program.tmux.keys("Enter")
                wait_byte(wire, NAK)
                for number in (1, 2):
                    send(wire, xmodem_block(number, bytes([number]) * 128))
                    wait_byte(wire, ACK)
                wire.hang_up()
                self.assert_quiet(program, "while the transfer waits on the dead line")
                program.wait_said(ABORTED)
                # The transfer's lines erased; the line that tells how it ended in their place:
                # the lost line its reason while it is still away (a tcp wire is connected again
                # by then: its peer was silent); the line's notice after it (shown during the
                # transfer, it would go with the transfer's lines).
                reason = "相手から応答がありません (時間切れ)。" if name.startswith("tcp") \
                    else "回線が切れました。"
                result = "Ｘ－ＭＯＤＥＭ受信 中断!! " + reason
                wait_until(lambda: ended(program.tmux.screen(), result), 30,
                           what="the transfer's lines erased and its result line")
                program.wait_said(LOST)
                screen = program.tmux.screen()
                self.assertLess(screen.index(result), screen.index(LOST))
                self.assertFalse(os.path.exists(self.dir.join("GOT.BIN")), "partial file left")
                self.assert_quiet(program, "after the transfer ended")
                self.assert_lost_once(program)
                self.assertEqual(program.quit(), 0)
                self.assertEqual(self.log_bytes(), received)
                self.doCleanups()

    def test_mid_ymodem_receive_esc_still_stops_it(self):
        """On a line that may come back (the program's pty, whose next peer may attach),
        YMODEM waits ten silences of ten seconds; meanwhile it must not spin, and ESC ends
        it at once."""
        wire, program = self.start(ProgramPty)
        program.tmux.keys("F5")
        program.tmux.wait_screen("ＹＭＯＤＥＭ")
        program.tmux.keys("Down", "Down", "Enter")
        wait_byte(wire, b"C")
        wire.hang_up()
        self.assert_quiet(program, "while YMODEM waits on the dead line")
        program.tmux.keys("Escape")
        wait_until(lambda: ended(program.tmux.screen(),
                                 "Ｙ－ＭＯＤＥＭ受信 中断!! ESC キーで中断しました。"), 30,
                   what="the transfer to end on ESC")
        program.wait_said(LOST)  # held while the transfer's screen was up
        self.assert_quiet(program, "after the transfer ended")
        self.assert_lost_once(program)
        self.assertEqual(program.quit(), 0)
        self.assertEqual(self.log_bytes(), b"")


if __name__ == "__main__":
    unittest.main()
