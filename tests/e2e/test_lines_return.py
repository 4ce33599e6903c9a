"""Lines that come back, run by the real binary in tmux against real peers.

A device made by socat (`socat pty,raw,echo=0,link=DIR/ttyV0 STDIO`) is ended and a new socat
makes it again at the same path, as a USB adapter pulled and plugged in again: the second
peer's text is shown and it gets the typed keys, on a board channel and on the built-in port.
The same for a path that is not there when the program starts, for picocom attaching twice to
the program's pty, for a tcp peer that ends and starts again, and for two connections in turn
on listen:. While the line is away the program must not spin.
"""

import unittest

from e2e_support import RecordedProgram, TempDir, Tmux, assert_idle, have, wait_until
from line_ends import SocatDevice, SocketEnd, listener
from process_info import holds


class Program(RecordedProgram):
    """KORIMENA with `args`, logging to RETURN.LOG; its tmux server ends with the test."""

    def __init__(self, test, env, args="", cwd=None):
        super().__init__(f"/L:RETURN.LOG {args}", env, cwd)
        test.addCleanup(self.tmux.kill)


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
                assert_idle(self, program.pid, "while the device is away")
                second = self.device()
                program.wait_said(f"回線{line}: 再び接続しました ({self.link})")
                exchange(self, program, second, b"second")
                self.assertEqual(program.said("接続が切れました"), 1)
                self.assertEqual(program.tmux.quit(), 0)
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
        self.assertEqual(program.tmux.quit(), 0)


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
            wait_until(lambda: holds(picocom.pane_pid(), path), what="picocom to open the pty")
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
        self.assertEqual(program.tmux.quit(), 0)

    def test_a_tcp_peer_that_ends_and_starts_again(self):
        server = listener()
        port = server.getsockname()[1]
        program = Program(self, {"KORIMENA_LINE1": f"tcp:127.0.0.1:{port}"}, cwd=self.dir.path)
        peer = SocketEnd.accept(server)
        exchange(self, program, peer, b"first")
        peer.close()
        server.close()  # the peer program ends
        program.wait_said(f"回線1: 接続が切れました (127.0.0.1:{port} に接続し直しています)")
        server = listener(port)  # and starts again
        self.addCleanup(server.close)
        peer = SocketEnd.accept(server)
        self.addCleanup(peer.close)
        program.wait_said(f"回線1: 再び接続しました (127.0.0.1:{port})")
        exchange(self, program, peer, b"second")
        self.assertEqual(program.tmux.quit(), 0)

    def test_two_connections_in_turn_on_listen(self):
        program = Program(self, {"KORIMENA_LINE1": "listen:0"}, cwd=self.dir.path)
        port = int(program.tmux.screen().split("回線1: 127.0.0.1:")[1].split()[0])
        for times, (turn, notice) in enumerate(((b"first", "回線1: 接続しました (127.0.0.1:"),
                                                (b"second", "回線1: 再び接続しました (127.0.0.1:")),
                                               1):
            peer = SocketEnd.connect(port)
            self.addCleanup(peer.close)
            program.wait_said(notice)
            exchange(self, program, peer, turn)
            peer.close()
            program.wait_said(f"(127.0.0.1:{port} で接続を待っています)", times)
        self.assertEqual(program.tmux.quit(), 0)


if __name__ == "__main__":
    unittest.main()
