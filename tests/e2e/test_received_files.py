"""Received files through the program's starters against real senders (sx, sb and a
scripted sender that announces any name), run by the transfer driver: a full disk, a
read-only receive directory, a file already there, names with control bytes. The line that
tells how each transfer ended is read from the driver's console output."""

import os
import re
import shlex
import subprocess
import sys
import time
import unittest

from e2e_support import DRIVER, TempDir, have, random_file

SENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sender_peer.py")
TRANSFER_TIMEOUT = 150
ESCAPE = re.compile(rb"\x1b\[[0-9;>?]*[A-Za-z]")


@unittest.skipUnless(have("sx", "sb") and os.path.exists(DRIVER),
                     "lrzsz or the transfer driver missing")
class ReceivedFilesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.addCleanup(self.tmp.cleanup)
        self.peer_dir = self.tmp.join("peer")
        self.recv = self.tmp.join("recv")
        os.makedirs(self.peer_dir)
        os.makedirs(self.recv)

    def mount_tmpfs(self, options):
        """A tmpfs of our own over the receive directory, or the test is skipped."""
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.recv],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skipTest("mount refused: " + done.stdout.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.recv])

    def source(self, name, size):
        return random_file(os.path.join(self.peer_dir, name), size)

    def receive(self, protocol, name, announce=None):
        """One receive by `protocol` of the peer's file `name` (announced under the bytes
        `announce` by the scripted sender when given); status, output, seconds."""
        if protocol == "xmodem":
            mode, arg, peer = "xmodem-receive", os.path.join(self.recv, name), ["sx", "-q"]
        elif protocol == "ymodem" and announce is None:
            mode, arg, peer = "ymodem-receive", self.recv, ["sb", "--ymodem", "-k", "-q"]
        else:
            mode = "%s-receive" % protocol
            arg, peer = self.recv, [sys.executable, SENDER, protocol]
        args = peer + [name] + (["--name-hex", announce.hex()] if announce else [])
        command = "cd " + shlex.quote(self.peer_dir) + " && " + shlex.join(args)
        env = dict(os.environ, KORIMENA_LINE1="exec:" + command)
        env.pop("KORIMENA_CONSOLE", None)
        start = time.monotonic()
        done = subprocess.run([DRIVER, mode, arg], env=env, cwd=self.peer_dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TRANSFER_TIMEOUT)
        out = ESCAPE.sub(b"", done.stdout).decode("utf-8", "replace")
        return done.returncode, out, time.monotonic() - start

    def listing(self):
        return sorted(os.listdir(self.recv))

    def clear(self):
        for name in os.listdir(self.recv):
            os.remove(os.path.join(self.recv, name))

    def test_a_full_disk_stops_each_protocol_and_says_so(self):
        self.mount_tmpfs("size=1m")
        self.source("big.bin", 3 << 20)
        heading = {"xmodem": "Ｘ－ＭＯＤＥＭ受信", "ymodem": "Ｙ－ＭＯＤＥＭ受信",
                   "tadro": "Ｔ－ＡＤＲＯ受信"}
        for protocol in ("xmodem", "ymodem", "tadro"):
            with self.subTest(protocol=protocol):
                _, out, seconds = self.receive(protocol, "big.bin")
                self.assertIn(heading[protocol] + " 中断!! ディスクがいっぱいです。", out)
                self.assertLess(seconds, 60)
                if protocol == "xmodem":
                    self.assertEqual(self.listing(), [])  # no partial file, no temporary one
                else:
                    self.assertEqual(self.listing(), ["big.bin.part"])
                    self.assertLessEqual(os.path.getsize(os.path.join(self.recv, "big.bin.part")),
                                         1 << 20)
                    self.assertIn("big.bin.part に残しました。", out)
                self.clear()

    def test_a_read_only_receive_directory_makes_no_file(self):
        if os.geteuid() == 0:
            self.mount_tmpfs("ro")  # root writes through permissions
        else:
            os.chmod(self.recv, 0o555)
            self.addCleanup(os.chmod, self.recv, 0o755)
        self.source("f.bin", 5000)
        for protocol in ("xmodem", "ymodem", "tadro"):
            with self.subTest(protocol=protocol):
                _, out, seconds = self.receive(protocol, "f.bin")
                self.assertRegex(out, r"中断!! ファイル .*f\.bin を作れません \((Read-only file "
                                      r"system|Permission denied)\)。")
                self.assertEqual(self.listing(), [])
                self.assertLess(seconds, 60)

    def test_a_file_already_there_is_kept(self):
        src = self.source("f.bin", 70000)
        with open(src, "rb") as f:
            data = f.read()
        for protocol in ("ymodem", "tadro"):
            with self.subTest(protocol=protocol):
                with open(os.path.join(self.recv, "f.bin"), "wb") as f:
                    f.write(b"mine")
                _, out, _ = self.receive(protocol, "f.bin")
                self.assertEqual(self.listing(), ["f.bin", "f.bin.1"], out)
                with open(os.path.join(self.recv, "f.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"mine")
                with open(os.path.join(self.recv, "f.bin.1"), "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertIn("完了: " + os.path.join(self.recv, "f.bin.1") + "  70000 バイト", out)
                self.assertIn("(" + os.path.join(self.recv, "f.bin") + " は既にあります)", out)
                self.clear()

    def test_xmodem_replaces_the_typed_name_with_a_whole_file(self):
        src = self.source("f.bin", 128 * 40)
        with open(os.path.join(self.recv, "f.bin"), "wb") as f:
            f.write(b"old")
        _, out, _ = self.receive("xmodem", "f.bin")
        self.assertEqual(self.listing(), ["f.bin"])
        with open(src, "rb") as a, open(os.path.join(self.recv, "f.bin"), "rb") as b:
            self.assertEqual(b.read(), a.read())
        self.assertIn("Ｘ－ＭＯＤＥＭ受信 完了: ", out)

    def test_control_bytes_in_a_name_become_underscores(self):
        self.source("s.bin", 3000)
        announced = b"esc\x1b]0;PWN\x07\nname.txt"
        for protocol in ("ymodem", "tadro"):
            with self.subTest(protocol=protocol):
                _, out, _ = self.receive(protocol, "s.bin", announced)
                self.assertEqual(self.listing(), ["esc_]0;PWN__name.txt"], out)
                self.assertNotIn("\x07", out)
                self.assertNotIn("PWN\n", out)
                self.clear()


if __name__ == "__main__":
    unittest.main()
