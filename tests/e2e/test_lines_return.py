"""Lines that come back, run by the real binary in tmux against real peers.

A device made by socat (`socat pty,raw,echo=0,link=DIR/ttyV0 STDIO`) is ended and a new socat
makes it again at the same path, as a USB adapter pulled and plugged in again: the second
peer's text is shown and it gets the typed keys, on a board channel and on the built-in port.
The same for a path that is not there when the program starts, for picocom attaching twice to
the program's pty, for a tcp peer that ends and starts again, and for two connections in turn
on listen:. While the line is away the program must not spin.
"""

import os
import socket
import subprocess
import unittest

from e2e_support import RecordedProgram, TempDir, Tmux, cpu_share, have, wait_until

CPU_WINDOW = 3.0  # seconds over which the CPU is measured


class SocatDevice:
    """A serial device at `link`; its far end is socat's standard input and output. Ending
    socat takes the device away: its pty hangs up and the link is removed."""

    def __init__(self, link):
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={link}", "STDIO"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.lexists(link), 10, what="socat's device")
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.received = bytearray()

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def wait_received(self, data):
        def seen():
            try:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
            except BlockingIOError:
                chunk = b""
            self.received += chunk or b""
            return data in self.received
        wait_until(seen, what=f"{data!r} at the device's far end")

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass


class SocketPeer:
    def __init__(self, conn):
        self.conn = conn
        self.conn.settimeout(0.2)
        self.received = bytearray()

    def write(self, data):
        self.conn.sendall(data)

    def wait_received(self, data):
        def seen():
            try:
                self.received += self.conn.recv(65536)
            except socket.timeout:
                pass
            return data in self.received
        wait_until(seen, what=f"{data!r} at the peer")

    def end(self):
        self.conn.close()


class Program(RecordedProgram):
    """KORIMENA with `args`, logging to RETURN.LOG; its tmux server ends with the test."""

    def __init__(self, test, env, args="", cwd=None):
        super().__init__(f"/L:RETURN.LOG {args}", env, cwd)
        test.addCleanup(self.tmux.kill)

    def wait_screen(self, text, timeout=30):
        self.tmux.wait_screen(text, timeout)

    def quit(self):
        self.tmux.keys("F1")
        self.tmux.wait_screen("[Y/N]")
        self.tmux.literal("y")
        return self.tmux.wait_exit()


def exchange(test, program, peer, tag):
    """The peer's text is shown, and the typed keys reach the peer."""
    peer.write(b"from the %s peer\r\n" % tag)
    program.wait_said("from the %s peer" % tag.decode())
    program.tmux.literal("keys-%s" % tag.decode())
    peer.wait_received(b"keys-%s" % tag)


@unittest.skipUnless(have("tmux", "socat"), "tmux and socat are needed")
class DevicesComeBack(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.link = self.dir.join("ttyV0")

    def device(self):
        d = SocatDevice(self.link)
        self.addCleanup(d.end)
        return d

    def test_unplugged_and_plugged_in_again_on_a_channel_and_on_the_port(self):
        for line, args in ((1, ""), (0, "/P:0")):
            with self.subTest(line=line):
                first = self.device()
                program = Program(self, {f"KORIMENA_LINE{line}": self.link}, args, self.dir.path)
                exchange(self, program, first, b"first")
                first.end()
                program.wait_said(f"回線{line}: 接続が切れました ({self.link} を待っています)")
                share = cpu_share(program.pid, CPU_WINDOW)
                self.assertLess(share, 0.01, f"CPU {share:.1%} while the device is away")
                second = self.device()
                program.wait_said(f"回線{line}: 再び接続しました ({self.link})")
                exchange(self, program, second, b"second")
                self.assertEqual(program.said("接続が切れました"), 1)
                self.assertEqual(program.quit(), 0)
                self.doCleanups()
                self.setUp()

    def test_a_device_not_there_at_start_is_waited_for(self):
        program = Program(self, {"KORIMENA_LINE1": self.link}, cwd=self.dir.path)
        program.wait_said(f"回線1: {self.link} を待っています")
        program.tmux.literal("typed into nothing")
        device = self.device()
        program.wait_said(f"回線1: 接続しました ({self.link})")
        exchange(self, program, device, b"late")
        self.assertNotIn(b"typed into nothing", device.received)
        self.assertEqual(program.quit(), 0)


@unittest.skipUnless(have("tmux", "picocom"), "tmux and picocom are needed")
class PeersComeBack(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)

    def test_picocom_attaches_twice_to_the_programs_pty(self):
        program = Program(self, {"KORIMENA_LINE1": "pty"}, cwd=self.dir.path)
        path = program.tmux.screen().split("回線1: ")[1].split()[0]
        for times, turn in enumerate(("first", "second"), 1):
            picocom = Tmux(f"picocom -q {path}")
            self.addCleanup(picocom.kill)
            wait_until(lambda: any(os.path.realpath(f"/proc/{picocom.pane_pid()}/fd/{fd}") == path
                                   for fd in os.listdir(f"/proc/{picocom.pane_pid()}/fd")),
                       what="picocom to open the pty")
            if turn == "second":
                program.wait_said(f"回線1: 再び接続しました ({path})")
            picocom.literal(f"typed in picocom {turn}")
            program.wait_said(f"typed in picocom {turn}")
            program.tmux.literal(f"typed in korimena {turn}")
            picocom.wait_screen(f"typed in korimena {turn}")
            picocom.keys("C-a", "C-q")
            picocom.wait_exit()
            program.wait_said("回線1: 接続が切れました", times)
            picocom.kill()
        self.assertEqual(program.quit(), 0)

    def test_a_tcp_peer_that_ends_and_starts_again(self):
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        program = Program(self, {"KORIMENA_LINE1": f"tcp:127.0.0.1:{port}"}, cwd=self.dir.path)
        server.settimeout(30)
        peer = SocketPeer(server.accept()[0])
        exchange(self, program, peer, b"first")
        peer.end()
        server.close()  # the peer program ends
        program.wait_said(f"回線1: 接続が切れました (127.0.0.1:{port} に接続し直しています)")
        server = socket.socket()  # and starts again
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", port))
        server.listen(1)
        self.addCleanup(server.close)
        server.settimeout(30)
        peer = SocketPeer(server.accept()[0])
        self.addCleanup(peer.end)
        program.wait_said(f"回線1: 再び接続しました (127.0.0.1:{port})")
        exchange(self, program, peer, b"second")
        self.assertEqual(program.quit(), 0)

    def test_two_connections_in_turn_on_listen(self):
        program = Program(self, {"KORIMENA_LINE1": "listen:0"}, cwd=self.dir.path)
        port = int(program.tmux.screen().split("回線1: 127.0.0.1:")[1].split()[0])
        for times, (turn, notice) in enumerate(((b"first", "回線1: 接続しました (127.0.0.1:"),
                                                (b"second", "回線1: 再び接続しました (127.0.0.1:")),
                                               1):
            peer = SocketPeer(socket.create_connection(("127.0.0.1", port), timeout=30))
            self.addCleanup(peer.end)
            program.wait_said(notice)
            exchange(self, program, peer, turn)
            peer.end()
            program.wait_said(f"(127.0.0.1:{port} で接続を待っています)", times)
        self.assertEqual(program.quit(), 0)


if __name__ == "__main__":
    unittest.main()
