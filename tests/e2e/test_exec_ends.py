"""exec: wires whose command ends, run by the real binary from macros without a terminal.

The peer is killed in the middle of each transfer kind (lrzsz for XMODEM and YMODEM, a slow
TADRO peer of our own): the transfer ends within a few seconds, not after the protocol's
silences, the program says that the line was lost and how the command ended, and the macro
goes on to its EOT. And nothing the program sent is lost at the end: SEND then EOT into
exec:cat delivers every byte, every time.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import BIN, have, wait_until
from process_info import children

HERE = os.path.dirname(os.path.abspath(__file__))
TADRO_PEER = os.path.join(HERE, "tadro_slow_peer.py")
ENDS_WITHIN = 8.0  # seconds from the kill to the program's exit; the silences are 10 to 100
BIG = 64 << 20  # bytes: far more than moves before the kill
KILLED = "回線1: 接続が切れました (コマンドがシグナル 9 (SIGKILL) で終わりました)"


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def receiving(directory):
    """Bytes received so far into `directory`: a file is written under a hidden temporary
    name and gets its own only when it is whole."""
    try:
        names = [n for n in os.listdir(directory) if n.startswith(".korimena-")]
    except OSError:
        return 0
    return max((size(os.path.join(directory, n)) for n in names), default=0)


@unittest.skipUnless(os.access(BIN, os.X_OK), "korimena not built")
class CommandsThatEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korimena_e2e_exec_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(self.path("remote"))
        os.mkdir(self.path("in"))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def big_file(self, *parts):
        with open(self.path(*parts), "wb") as f:
            f.truncate(BIG)

    def start(self, macro, wire, line=1):
        with open(self.path("RUN.MAC"), "wb") as f:
            f.write(macro.replace("\n", "\r\n").encode("cp932"))
        env = dict(os.environ, KORIMENA_CONSOLE="raw")
        env[f"KORIMENA_LINE{line}"] = wire
        self.out = self.path("RUN.out")
        with open(self.out, "wb") as out:
            p = subprocess.Popen([BIN, f"/P:{line}", "/L:RUN.LOG", "RUN.MAC"], cwd=self.dir,
                                 env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        return p

    def output(self):
        with open(self.out, "rb") as f:
            return f.read().decode("cp932", "replace")

    def kill_peer_when(self, p, under_way):
        """Kills the command once the transfer is under way; the seconds until the program
        ended by itself."""
        wait_until(under_way, 60, interval=0.01, what="the transfer to be under way")
        peer = wait_until(lambda: children(p.pid), 10, what="the command")[0]
        os.kill(peer, signal.SIGKILL)
        killed = time.monotonic()
        self.assertEqual(p.wait(60), 0)
        return time.monotonic() - killed

    def check_ended(self, p, under_way):
        seconds = self.kill_peer_when(p, under_way)
        out = self.output()
        self.assertLess(seconds, ENDS_WITHIN, out[-1500:])
        self.assertEqual(out.count(KILLED), 1, out[-1500:])
        self.assertIn("マクロが終了しました。", out)

    @unittest.skipUnless(have("sb"), "lrzsz not installed")
    def test_ymodem_receive(self):
        self.big_file("remote", "BIG.BIN")
        p = self.start('YMODEM(D,"in/")\nEOT\n',
                       f"exec:cd {self.path('remote')} && exec sb --ymodem BIG.BIN 2>/dev/null")
        self.check_ended(p, lambda: receiving(self.path("in")) > 64 * 1024)
        self.assertGreater(size(self.path("in", "BIG.BIN.part")), 64 * 1024)

    @unittest.skipUnless(have("rb"), "lrzsz not installed")
    def test_ymodem_send(self):
        self.big_file("big.bin")
        p = self.start('YMODEM(U,"big.bin")\nEOT\n',
                       f"exec:cd {self.path('remote')} && exec rb --ymodem 2>/dev/null")
        self.check_ended(p, lambda: size(self.path("remote", "big.bin")) > 64 * 1024)

    @unittest.skipUnless(have("sx"), "lrzsz not installed")
    def test_xmodem_receive(self):
        self.big_file("remote", "BIG.BIN")
        p = self.start('XMODEM(D,"XIN.BIN")\nEOT\n',
                       f"exec:cd {self.path('remote')} && exec sx BIG.BIN 2>/dev/null")
        self.check_ended(p, lambda: receiving(self.dir) > 16 * 1024)
        self.assertFalse(os.path.exists(self.path("XIN.BIN")))

    @unittest.skipUnless(have("rx"), "lrzsz not installed")
    def test_xmodem_send(self):
        self.big_file("BIG.BIN")
        p = self.start('XMODEM(U,"BIG.BIN")\nEOT\n',
                       f"exec:cd {self.path('remote')} && exec rx BIG.BIN 2>/dev/null")
        self.check_ended(p, lambda: size(self.path("remote", "BIG.BIN")) > 16 * 1024)

    def test_tadro_receive(self):
        p = self.start('TADRO(D,"in/")\nEOT\n',
                       f"exec:exec {sys.executable} {TADRO_PEER} send BIG.BIN {BIG}")
        self.check_ended(p, lambda: receiving(self.path("in")) > 64 * 1024)
        self.assertGreater(size(self.path("in", "BIG.BIN.part")), 64 * 1024)

    def test_tadro_send(self):
        self.big_file("BIG.BIN")
        got = self.path("remote", "got")
        p = self.start('TADRO(U,"BIG.BIN")\nEOT\n',
                       f"exec:exec {sys.executable} {TADRO_PEER} receive {got}")
        self.check_ended(p, lambda: size(got) > 64 * 1024)

    def test_send_then_eot_into_cat_delivers_every_byte(self):
        got = self.path("remote", "got")
        for line in (1, 0):
            for run in range(20):
                with self.subTest(line=line, run=run):
                    if os.path.exists(got):
                        os.remove(got)
                    p = self.start('SEND("hello")\nEOT\n', f"exec:cat > {got}", line)
                    self.assertEqual(p.wait(30), 0)
                    with open(got, "rb") as f:
                        self.assertEqual(f.read(), b"hello")

    def test_the_loss_is_told_on_a_line_of_its_own_after_the_text_before_it(self):
        p = self.start("SLEEP(4)\nEOT\n", "exec:printf 'abc def'; sleep 1; printf ghi")
        self.assertEqual(p.wait(30), 0)
        out = self.output()
        self.assertIn("abc defghi\r\n回線1: 接続が切れました (コマンドが終了しました (終了コード 0))\r\n",
                      out)

    def test_the_drain_at_the_end_waits_while_the_peer_takes_and_no_longer(self):
        """8 KB typed by TEXTS (it fits the line's buffers), then EOT: a peer that starts
        reading late still gets every byte; one that never reads costs the two seconds of the
        drain, the moment to exit and the hang-up, not more."""
        data = b"0123456789abcdef-" * 480 + b"\r\n"
        with open(self.path("TEXT.TXT"), "wb") as f:
            f.write(data)
        got = self.path("remote", "got")
        p = self.start('TEXTS("TEXT.TXT")\nEOT\n', f"exec:sleep 1.5; exec cat > {got}")
        self.assertEqual(p.wait(30), 0)
        with open(got, "rb") as f:
            self.assertTrue(f.read() == data, "bytes were lost at the end")

        p = self.start('TEXTS("TEXT.TXT")\nEOT\n', "exec:exec sleep 100")
        text_sent = time.monotonic()
        wait_until(lambda: "マクロが終了しました。" in self.output(), 30, what="the EOT")
        self.assertEqual(p.wait(30), 0)
        self.assertLess(time.monotonic() - text_sent, 8)


if __name__ == "__main__":
    unittest.main()
