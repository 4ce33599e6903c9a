"""The transfer protocols against lrzsz (sx, rx, sb, rb) and a YMODEM-G receiver, over exec:
wires and socat pty pairs, through the one-call transfer driver."""

import os
import shlex
import subprocess
import sys
import time
import unittest

from e2e_support import DRIVER, TempDir, file_bytes, have, random_file, wait_until
from line_ends import PtyCommand, SocatPair

G_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ymodem_g_peer.py")

SIZES = [0, 1, 127, 128, 129, 1023, 1024, 1025, 1 << 20]
# An even second: DOS times keep seconds in steps of two.
MTIME = 1700000000
TRANSFER_TIMEOUT = 120


def xmodem_padded(data):
    return data + b"\x1a" * (-len(data) % 128)


@unittest.skipUnless(have("sx", "rx", "sb", "rb", "socat") and os.path.exists(DRIVER),
                     "lrzsz, socat or the transfer driver missing")
class LrzszTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.peer_dir = self.tmp.join("peer")
        self.our_dir = self.tmp.join("ours")
        os.makedirs(self.peer_dir)
        os.makedirs(self.our_dir)
        self.socat = None

    def tearDown(self):
        self.stop_socat()
        self.tmp.cleanup()

    def stop_socat(self):
        """Ends the pty pair and the peer behind it (its own process group)."""
        if self.socat is not None:
            self.socat.stop()
            self.socat = None

    def source(self, size, where):
        # Named after where it starts, so no peer ever finds a file of that name waiting.
        tag = "p" if where == self.peer_dir else "o"
        return random_file(os.path.join(where, f"{tag}{size}.bin"), size, MTIME)

    def read(self, path):
        return file_bytes(path)

    def wire(self, command, over_pty):
        """The KORIMENA_LINE1 value that puts `command` at the far end."""
        if not over_pty:
            return "exec:" + command
        self.links = getattr(self, "links", 0) + 1
        link = self.tmp.join(f"line{self.links}")
        self.socat = PtyCommand(command, self.peer_dir, link=link)
        return link

    def drive(self, mode, arg, line):
        env = dict(os.environ, KORIMENA_LINE1=line)
        env.pop("KORIMENA_CONSOLE", None)
        done = subprocess.run([DRIVER, mode, arg], env=env, cwd=self.peer_dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=TRANSFER_TIMEOUT)
        return done.returncode, done.stderr.decode(errors="replace")

    def peer_command(self, program, *args):
        return "cd " + shlex.quote(self.peer_dir) + " && " + shlex.join([program, *args])

    # ---- XMODEM ----

    def check_sx_into_xmodem_receive(self, size, over_pty=False):
        src = self.source(size, self.peer_dir)
        out = os.path.join(self.our_dir, "got.bin")
        rc, err = self.drive("xmodem-receive", out,
                             self.wire(self.peer_command("sx", "-q", src), over_pty))
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read(out), xmodem_padded(self.read(src)))

    def check_xmodem_send_into_rx(self, size, over_pty=False):
        src = self.source(size, self.our_dir)
        out = os.path.join(self.peer_dir, f"got{size}.bin")
        # lrzsz refuses paths that name a directory: a bare name in its own directory.
        rc, err = self.drive("xmodem-send", src,
                             self.wire(self.peer_command("rx", "-q", os.path.basename(out)),
                                       over_pty))
        self.assertEqual(rc, 0, err)
        wait_until(lambda: os.path.exists(out), 10, what="rx's file")
        self.assertEqual(self.read(out), xmodem_padded(self.read(src)))

    def test_sx_into_xmodem_receive(self):
        for size in SIZES:
            with self.subTest(size=size):
                self.check_sx_into_xmodem_receive(size)

    def test_xmodem_send_into_rx(self):
        for size in SIZES:
            with self.subTest(size=size):
                self.check_xmodem_send_into_rx(size)

    # ---- YMODEM ----

    def check_sb_into_ymodem_receive(self, size, one_k, over_pty=False):
        src = self.source(size, self.peer_dir)
        args = ["--ymodem", "-q"] + (["-k"] if one_k else []) + [os.path.basename(src)]
        got = os.path.join(self.our_dir, os.path.basename(src))
        if os.path.exists(got):
            os.remove(got)  # an earlier case's: the receive would keep it and store beside it
        rc, err = self.drive("ymodem-receive", self.our_dir,
                             self.wire(self.peer_command("sb", *args), over_pty))
        self.assertEqual(rc, 3, err)
        self.assertEqual(self.read(got), self.read(src))
        self.assertEqual(int(os.stat(got).st_mtime), MTIME)

    def check_ymodem_send_into_rb(self, size, over_pty=False):
        src = self.source(size, self.our_dir)
        got = os.path.join(self.peer_dir, os.path.basename(src))
        rc, err = self.drive("ymodem-send", src,
                             self.wire(self.peer_command("rb", "--ymodem", "-q"), over_pty))
        if size == 0:
            self.assertEqual(rc, 1, err)  # an empty file is not sent
            self.assertFalse(os.path.exists(got))
            return
        self.assertEqual(rc, 0, err)
        wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == size, 10,
                   what="rb's file")
        self.assertEqual(self.read(got), self.read(src))
        wait_until(lambda: int(os.stat(got).st_mtime) == MTIME, 10, what="rb's stamp")

    def test_sb_into_ymodem_receive(self):
        for one_k in (False, True):
            for size in SIZES:
                with self.subTest(size=size, one_k=one_k):
                    self.check_sb_into_ymodem_receive(size, one_k)

    def test_ymodem_send_into_rb(self):
        for size in SIZES:
            with self.subTest(size=size):
                self.check_ymodem_send_into_rb(size)

    def test_sb_batch_ends_with_the_end_of_batch_block(self):
        src = self.source(3000, self.peer_dir)
        rc, err = self.drive(
            "ymodem-receive-batch", self.our_dir,
            self.wire(self.peer_command("sb", "--ymodem", "-k", "-q", os.path.basename(src)),
                      False))
        self.assertEqual(rc, 3, err)  # the batch's end taken
        self.assertIn("files 1", err)
        self.assertEqual(self.read(os.path.join(self.our_dir, "p3000.bin")), self.read(src))

    def test_ymodem_g_send(self):
        for answer in ("ack-g", "g"):
            for size in (1, 1025, 1 << 20):
                with self.subTest(size=size, header_answer=answer):
                    src = self.source(size, self.our_dir)
                    command = shlex.join([sys.executable, G_PEER, self.peer_dir,
                                          "--header-answer=" + answer])
                    rc, err = self.drive("ymodem-send", src, "exec:" + command)
                    self.assertEqual(rc, 0, err)
                    got = os.path.join(self.peer_dir, os.path.basename(src))
                    wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == size, 10,
                               what="the G receiver's file")
                    self.assertEqual(self.read(got), self.read(src))

    def test_a_send_into_rb_on_a_pty_ends_within_a_second_of_rb(self):
        """rb on a pty of its own throws its input away after each request and its output after
        its answer to the end of the batch: the send must end by itself, within a second of rb,
        and never send rb a block twice."""
        src = self.source(200000, self.our_dir)
        ours, theirs = self.tmp.join("ptyA"), self.tmp.join("ptyB")
        self.socat = SocatPair(ours, theirs)
        with open(theirs, "r+b", buffering=0) as line:
            rb = subprocess.Popen(["rb", "--ymodem", "-q"], stdin=line, stdout=line,
                                  stderr=subprocess.DEVNULL, cwd=self.peer_dir)
        env = dict(os.environ, KORIMENA_LINE1=ours)
        driver = subprocess.Popen([DRIVER, "ymodem-send", src], env=env, cwd=self.peer_dir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.assertEqual(rb.wait(TRANSFER_TIMEOUT), 0)
        rb_done = time.monotonic()
        driver.wait(TRANSFER_TIMEOUT)
        self.assertLess(time.monotonic() - rb_done, 1.5)
        self.assertEqual(driver.returncode, 0, driver.stderr.read().decode(errors="replace"))
        driver.stderr.close()
        got = os.path.join(self.peer_dir, os.path.basename(src))
        self.assertEqual(self.read(got), self.read(src))
        self.assertEqual(os.listdir(self.peer_dir), [os.path.basename(src)])

    # ---- the same over a pty pair ----

    def test_over_a_pty_pair(self):
        size = 1 << 20
        for name, check in (
                ("sx", lambda: self.check_sx_into_xmodem_receive(size, True)),
                ("rx", lambda: self.check_xmodem_send_into_rx(size, True)),
                ("sb -k", lambda: self.check_sb_into_ymodem_receive(size, True, True)),
                ("rb", lambda: self.check_ymodem_send_into_rb(size, True))):
            with self.subTest(peer=name):
                try:
                    check()
                finally:
                    self.stop_socat()


if __name__ == "__main__":
    unittest.main()
