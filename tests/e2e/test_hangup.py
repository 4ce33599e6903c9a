"""Hang-ups: the far end of the line goes away in the middle of a session or of a transfer.

The program must not crash or spin (afterwards it uses under 1% of a core, read from /proc, and
wakes rarely), must say once that the line was lost, must end a transfer in progress with that
protocol's timeout, and F1 must still quit with every received byte in the log.

Wires: a serial device whose far end disappears (the slave of a pty whose master the test
closes: reads then fail with EIO, as for a USB adapter pulled out; named by its own /dev/pts
path it cannot come back, since that number goes to the next terminal), the program's own pty
whose peer closes the slave, and a TCP connection that the other side closes or resets (the
program then reconnects by itself, to a listener nobody serves any more).
"""

import os
import unittest

from e2e_support import RecordedProgram, TempDir, assert_idle, have, wait_until
from line_ends import LineEnd, PtyLine, SocketEnd, listener
from process_info import CpuUse

LOST = "接続が切れました"
ABORTED = "中断!!"
NAK, ACK, SOH = b"\x15", b"\x06", b"\x01"


def xmodem_block(number, data):
    return SOH + bytes([number, 255 - number]) + data + bytes([sum(data) & 0xFF])


class Wire:
    """How the test's side of the line is made: `spec` for KORIMENA_LINE1, and attach(),
    once the program runs, gives the far end (a LineEnd) whose hang_up() is the fault."""

    def __init__(self, spec, attach, close=lambda: None):
        self.spec, self.attach, self.close = spec, attach, close


def device_gone():
    """The program opens a pty's slave as its serial device; hanging up closes the master."""
    line = PtyLine()
    return Wire(line.path, lambda program: line, line.close)


def programs_pty():
    """The program's own pty (KORIMENA_LINE1=pty); the test is the peer on its slave."""
    def attach(program):
        program.tmux.wait_screen("回線1: /dev/")
        return LineEnd.open(program.tmux.screen().split("回線1: ")[1].split()[0])
    return Wire("pty", attach)


def tcp(reset):
    """The program connects out (tcp:); the test's side closes the connection, or resets
    it. The listener stays, served by nobody, for the program's reconnecting."""
    server = listener()
    return Wire(f"tcp:127.0.0.1:{server.getsockname()[1]}",
                lambda program: SocketEnd.accept(server, reset=reset), server.close)


class Program(RecordedProgram):
    """KORIMENA on line 1 of `wire`, logging to `log`."""

    def __init__(self, wire, cwd, log):
        super().__init__(f"/L:{log}", {"KORIMENA_LINE1": wire.spec}, cwd)


def ended(screen, result):
    """The transfer's heading and progress gone from the screen, its result line there."""
    heading = result.split(" ")[0]
    return result in screen and screen.count(heading) == 1 and "Block" not in screen


@unittest.skipUnless(have("tmux"), "tmux is not installed")
class HangUps(unittest.TestCase):
    WIRES = (("serial device gone", device_gone), ("peer closes the program's pty", programs_pty),
             ("tcp closed", lambda: tcp(reset=False)), ("tcp reset", lambda: tcp(reset=True)))

    def start(self, make_wire):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.log = self.dir.join("HANGUP.LOG")
        wire = make_wire()
        self.addCleanup(wire.close)
        program = Program(wire, self.dir.path, self.log)
        self.addCleanup(program.tmux.kill)
        end = wire.attach(program)
        self.addCleanup(end.close)
        return end, program

    def assert_quiet(self, program, when, since=None):
        assert_idle(self, program.pid, when, since)

    def assert_lost_once(self, program):
        self.assertEqual(program.said(LOST), 1, "the loss is told once")

    def log_bytes(self):
        with open(self.log, "rb") as f:
            return f.read()

    def test_mid_session(self):
        for name, make_wire in self.WIRES:
            with self.subTest(wire=name):
                end, program = self.start(make_wire)
                received = b"before the hang-up\n" + bytes(range(256)) * 20 + b"\nLAST-LINE\n"
                end.write(received)
                program.tmux.wait_screen("LAST-LINE")
                end.hang_up()
                program.wait_said(LOST)
                self.assert_quiet(program, "after the hang-up")
                program.tmux.literal("typed into a dead line\n")
                self.assert_quiet(program, "after typing into the dead line")
                self.assert_lost_once(program)
                self.assertEqual(program.tmux.quit(), 0)
                self.assertEqual(self.log_bytes(), received)
                self.doCleanups()

    def test_mid_xmodem_receive(self):
        """The receiver's 10-second wait runs out: cancel, no partial file, session again."""
        for name, make_wire in self.WIRES:
            with self.subTest(wire=name):
                end, program = self.start(make_wire)
                received = b"remote> "
                end.write(received)
                program.tmux.wait_screen("remote>")
                program.tmux.keys("F5")
                program.tmux.wait_screen("ＸＭＯＤＥＭ(128/SUM)")
                program.tmux.keys("Down", "Enter")
                program.tmux.wait_screen("File name")
                program.tmux.literal("GOT.BIN")
                program.tmux.keys("Enter")
                end.wait_byte(NAK)
                for number in (1, 2):
                    end.write(xmodem_block(number, bytes([number]) * 128))
                    end.wait_byte(ACK)
                end.hang_up()
                waiting = CpuUse(program.pid)
                program.wait_said(ABORTED)  # the receiver's wait runs out meanwhile
                self.assert_quiet(program, "while the transfer waited on the dead line", waiting)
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
                self.assertEqual(program.tmux.quit(), 0)
                self.assertEqual(self.log_bytes(), received)
                self.doCleanups()

    def test_mid_ymodem_receive_esc_still_stops_it(self):
        """On a line that may come back (the program's pty, whose next peer may attach),
        YMODEM waits ten silences of ten seconds; meanwhile it must not spin, and ESC ends
        it at once."""
        end, program = self.start(programs_pty)
        program.tmux.keys("F5")
        program.tmux.wait_screen("ＹＭＯＤＥＭ")
        program.tmux.keys("Down", "Down", "Enter")
        end.wait_byte(b"C")
        end.hang_up()
        self.assert_quiet(program, "while YMODEM waits on the dead line")
        program.tmux.keys("Escape")
        wait_until(lambda: ended(program.tmux.screen(),
                                 "Ｙ－ＭＯＤＥＭ受信 中断!! ESC キーで中断しました。"), 30,
                   what="the transfer to end on ESC")
        program.wait_said(LOST)  # held while the transfer's screen was up
        self.assert_quiet(program, "after the transfer ended")
        self.assert_lost_once(program)
        self.assertEqual(program.tmux.quit(), 0)
        self.assertEqual(self.log_bytes(), b"")


if __name__ == "__main__":
    unittest.main()
