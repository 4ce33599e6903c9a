"""The telnet: and rfc2217: wires against ser2net, serving one end of a socat pty pair; on
the other end runs lrzsz, a scripted peer or a second KORIMENA."""

import os
import subprocess
import unittest

from e2e_support import (BIN, DEFAULT_TIMEOUT, DRIVER, Session, TempDir, assert_idle, file_bytes,
                         have, random_file, sjis, wait_until)
from line_ends import LineEnd, PtyCommand
from ser2net_support import Ser2net

TRANSFER_TIMEOUT = 180
MTIME = 1700000000  # an even second: DOS times keep seconds in steps of two
# What ser2net says first, in telnet mode: none of it may reach the screen.
NEGOTIATION = b"\xff\xfb\x03\xff\xfd\x03"
LINE_TAKES_NOTHING = sjis("回線がデータを受け付けません。")


def far_end(server):
    """The device's peer on the far pty, written and read by the test."""
    return LineEnd.open(server.far, raw=False)


def far_peer(server, argv, cwd):
    """lrzsz on the far pty, through a socat relay as lrzsz runs at the far end of the tests'
    other pty lines: on a terminal of its own it flushes the terminal's queues at exit and
    at retries (tcflush), which throws away the last ACK it wrote or a block under way."""
    return PtyCommand(argv, cwd, device=server.far)


@unittest.skipUnless(have("ser2net", "socat", "sx", "rx", "sb", "rb") and os.access(BIN, os.X_OK),
                     "ser2net, socat, lrzsz or korimena missing")
class Ser2netTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.cleanups = []

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()
        self.tmp.cleanup()

    def server(self, rfc2217=False):
        s = Ser2net(self.tmp.path, rfc2217=rfc2217)
        self.cleanups.append(s.close)
        return s

    def session(self, wire, line=1, speed=9600):
        s = Session(wire, self.tmp.path, line, speed)
        self.cleanups.append(s.kill)
        return s

    def dir(self, name):
        path = self.tmp.join(name)
        os.makedirs(path, exist_ok=True)
        return path

    def source(self, where, name, size):
        return random_file(os.path.join(where, name), size, MTIME)

    def read(self, path):
        return file_bytes(path)

    def transfer(self, server, mode, arg, peer_argv, peer_dir, peer_ends=True):
        """Our transfer driver on the network wire, and `peer_argv` on the far pty once
        ser2net has opened the device for our connection. A peer that does not end by itself
        (rb waits for a next file) is ended once our side is done."""
        env = dict(os.environ, KORIMENA_LINE1=server.wire())
        env.pop("KORIMENA_CONSOLE", None)
        ours = subprocess.Popen([DRIVER, mode, arg], env=env, cwd=peer_dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.cleanups.append(lambda: ours.poll() is None and ours.kill())
        wait_until(lambda: server.device_open() or ours.poll() is not None,
                   what="ser2net opening the device")
        peer = far_peer(server, peer_argv, peer_dir)
        self.cleanups.append(peer.stop)
        _, err = ours.communicate(timeout=TRANSFER_TIMEOUT)
        if not peer_ends:
            return ours.returncode, err.decode(errors="replace"), peer
        peer.wait(timeout=TRANSFER_TIMEOUT)
        return ours.returncode, err.decode(errors="replace"), peer

    # ---- telnet mode ----

    def test_session_text_both_ways_with_ffh_and_cr(self):
        server = self.server()
        s = self.session(server.wire())
        s.wait_shown(sjis("転送速度 9600"))
        wait_until(server.device_open, what="ser2net opening the device")
        far = far_end(server)
        self.cleanups.append(far.close)
        from_device = b"login\xff: \xff\xff\r\n CR NUL \r\0 lone CR \r then \r\r\n== end ==\r\n"
        far.write(from_device)
        s.wait_shown(b"== end ==")
        typed = b"typed \xff\r second\r\n\xff\xff\r"
        s.type(typed)
        far.wait_received(typed)
        assert_idle(self, s.proc.pid, "in the idle session")
        status, log = s.finish()
        self.assertEqual(status, 0)
        self.assertEqual(log, from_device)
        self.assertEqual(bytes(far.received), typed)
        self.assertNotIn(NEGOTIATION, s.shown())

    def check_ymodem_both_ways(self, server, size):
        ours, theirs = self.dir("ours"), self.dir("theirs")
        src = self.source(ours, "up.bin", size)
        rc, err, rb = self.transfer(server, "ymodem-send", src, ["rb", "--ymodem", "-q"], theirs,
                                    peer_ends=False)
        self.assertEqual(rc, 0, err)
        got = os.path.join(theirs, "up.bin")
        wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == size, 10,
                   what="rb's file")
        rb.stop()
        self.assertTrue(self.read(got) == self.read(src), "rb's file differs from ours")

        # Through sb's end-of-batch block, so that sb ends by itself.
        src = self.source(theirs, "down.bin", size)
        rc, err, _ = self.transfer(server, "ymodem-receive-batch", ours,
                                   ["sb", "--ymodem", "-k", "-q", "down.bin"], theirs)
        self.assertEqual(rc, 3, err)  # the batch's end taken
        self.assertIn("files 1", err)
        got = os.path.join(ours, "down.bin")
        self.assertTrue(self.read(got) == self.read(src), "our file differs from sb's")
        self.assertEqual(int(os.stat(got).st_mtime), MTIME)

    def test_ymodem_megabyte_both_ways(self):
        self.check_ymodem_both_ways(self.server(), 1 << 20)

    def test_xmodem_both_ways(self):
        server = self.server()
        ours, theirs = self.dir("ours"), self.dir("theirs")
        size = 100 * 1024 + 1
        pad = b"\x1a" * (-size % 128)
        src = self.source(ours, "up.bin", size)
        rc, err, _ = self.transfer(server, "xmodem-send", src, ["rx", "-q", "up.xm"], theirs)
        self.assertEqual(rc, 0, err)
        got = os.path.join(theirs, "up.xm")
        wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == size + len(pad), 10,
                   what="rx's file")
        self.assertTrue(self.read(got) == self.read(src) + pad, "rx's file differs from ours")

        src = self.source(theirs, "down.bin", size)
        out = os.path.join(ours, "down.xm")
        rc, err, _ = self.transfer(server, "xmodem-receive", out, ["sx", "-q", "down.bin"],
                                   theirs)
        self.assertEqual(rc, 0, err)
        self.assertTrue(self.read(out) == self.read(src) + pad, "our file differs from sx's")

    def test_tadro_batch_to_a_second_korimena_on_the_far_end(self):
        server = self.server()
        send, recv = self.dir("send"), self.dir("recv")
        os.makedirs(os.path.join(recv, "in"))
        stamp = 803191470  # 1995-06-15 13:44:30 JST, an even second
        files = {"ONE.DAT": 1, "TWO.TXT": 1000, "THREE.BIN": 70000}
        for name, size in files.items():
            self.source(send, name, size)
            os.utime(os.path.join(send, name), (stamp, stamp))
        sender = self.macro_run("SEND", 'TADRO(B,"ONE.DAT")\nTADRO(B,"TWO.TXT")\n'
                                'TADRO(U,"THREE.BIN")\nEOT\n', server.wire(), send)
        # The receiver's first offer must find the device open.
        wait_until(lambda: server.device_open() or sender.poll() is not None,
                   what="ser2net opening the device")
        receiver = self.macro_run("RECV", 'TADRO(D,"in/")\nEOT\n', server.far, recv)
        for p, name, where in ((sender, "SEND", send), (receiver, "RECV", recv)):
            self.assertEqual(p.wait(TRANSFER_TIMEOUT), 0, name)
            out = self.read(os.path.join(where, name + ".out"))
            self.assertIn(sjis("マクロが終了しました。"), out, name)
        for name in files:
            got = os.path.join(recv, "in", name)
            self.assertTrue(self.read(got) == self.read(os.path.join(send, name)), name)
            self.assertEqual(int(os.stat(got).st_mtime), stamp, name)

    def macro_run(self, name, macro, wire, cwd):
        with open(os.path.join(cwd, name + ".MAC"), "wb") as f:
            f.write(macro.replace("\n", "\r\n").encode("cp932"))
        env = dict(os.environ, KORIMENA_LINE1=wire, KORIMENA_CONSOLE="raw")
        env.pop("TZ", None)
        with open(os.path.join(cwd, name + ".out"), "wb") as out:
            p = subprocess.Popen([BIN, f"/L:{name}.LOG", name + ".MAC"], cwd=cwd, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        self.cleanups.append(lambda: p.poll() is None and p.kill())
        return p

    def check_server_restarted_in_a_session(self, rfc2217):
        """ser2net ended and started again on its port while the session runs: the line is
        told lost, sleeps, connects again by itself, and text flows both ways; with RFC 2217
        the device is set to the line's speed again."""
        server = self.server(rfc2217=rfc2217)
        s = self.session(server.wire())
        s.wait_shown(sjis("転送速度 9600"))
        wait_until(server.device_open, what="ser2net opening the device")
        far = far_end(server)
        self.cleanups.append(far.close)
        far.write(b"before\xff\r\n")
        s.wait_shown(b"before\xff")
        if rfc2217:
            wait_until(lambda: server.device_speed() == 9600, what="the device at 9600")

        server.stop()
        address = f"127.0.0.1:{server.port}"
        s.wait_shown(f"回線1: 接続が切れました ({address} に接続し直しています)".encode("cp932"))
        assert_idle(self, s.proc.pid, "while the server is away")
        if rfc2217:
            # Set otherwise meanwhile, so that only our settings can make it 9600 again.
            subprocess.run(["stty", "-F", server.device, "1200"], check=True)
        server.start()
        # The retries come 1, 2, 4 and 8 s after the loss: within 16 s of it.
        s.wait_shown(f"回線1: 再び接続しました ({address})".encode("cp932"), timeout=30)
        wait_until(server.device_open, what="ser2net opening the device again")
        if rfc2217:
            wait_until(lambda: server.device_speed() == 9600, what="the device at 9600 again")
        far.write(b"after\xff\r\0\r\n")
        s.wait_shown(b"after")
        typed = b"typed \xff\r\n"
        s.type(typed)
        far.wait_received(typed)
        status, log = s.finish()
        self.assertEqual(status, 0)
        self.assertEqual(log, b"before\xff\r\nafter\xff\r\0\r\n")
        self.assertEqual(bytes(far.received), typed)
        self.assertNotIn(NEGOTIATION, s.shown())
        self.assertNotIn(b"the server", s.shown())  # no refusal, no setting it did not take

    def test_server_restarted_in_a_session(self):
        self.check_server_restarted_in_a_session(rfc2217=False)

    # ---- RFC 2217 ----

    def test_server_restarted_in_a_session_with_rfc2217(self):
        self.check_server_restarted_in_a_session(rfc2217=True)

    def test_speed_set_by_the_program_reaches_the_device(self):
        server = self.server(rfc2217=True)  # the device is configured at 115200
        for line, speed in ((0, 9600), (1, 38400), (1, 2400)):
            with self.subTest(line=line, speed=speed):
                s = Session(server.wire(), self.tmp.path, line, speed)
                try:
                    s.wait_shown(sjis(f"転送速度 {speed}"))
                    wait_until(lambda: server.device_speed() == speed,
                               what=f"the device at {speed}")
                    self.assertNotIn(b"the server", s.shown())  # no refusal, no other setting
                    self.assertEqual(s.finish()[0], 0)
                finally:
                    s.kill()

    def test_ymodem_megabyte_both_ways_with_rfc2217(self):
        self.check_ymodem_both_ways(self.server(rfc2217=True), 1 << 20)

    def test_line0_clear_to_send_follows_the_servers_modem_state(self):
        # ser2net reports the lines of a pty as all off: line 0 may not send, and says so
        # once its wait runs out; a board channel does not wait for CS.
        server = self.server(rfc2217=True)
        s = self.session(server.wire(), line=0)
        s.wait_shown(sjis("転送速度 9600"))
        wait_until(server.device_open, what="ser2net opening the device")
        far = far_end(server)
        self.cleanups.append(far.close)
        far.write(b"from the device\r\n")
        s.wait_shown(b"from the device")  # receiving does not depend on CTS
        s.type(b"h")
        s.wait_shown(LINE_TAKES_NOTHING, timeout=DEFAULT_TIMEOUT + 15)
        try:
            self.assertEqual(os.read(far.read_fd, 100), b"")
        except BlockingIOError:
            pass  # nothing came: as it should
        self.assertEqual(s.finish()[0], 0)

    def test_rfc2217_against_a_server_without_it_works_as_telnet(self):
        server = self.server(rfc2217=False)
        s = self.session(server.wire("rfc2217"))
        notice = f"回線1: rfc2217:127.0.0.1:{server.port}: サーバが COM-PORT-OPTION を断りました"
        s.wait_shown(notice.encode("cp932"))
        wait_until(server.device_open, what="ser2net opening the device")
        far = far_end(server)
        self.cleanups.append(far.close)
        far.write(b"plain\xff\r\n")
        s.type(b"back\xff\r")
        far.wait_received(b"back\xff\r")
        s.wait_shown(b"plain\xff")
        status, log = s.finish()
        self.assertEqual(status, 0)
        self.assertEqual(log, b"plain\xff\r\n")
        self.assertEqual(s.shown().count(b"COM-PORT-OPTION"), 1)


if __name__ == "__main__":
    unittest.main()
