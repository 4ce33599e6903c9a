"""Japanese on a UTF-8 Linux system, from a real terminal: a name typed in the dialog finds
the UTF-8-named file and rb gets it under the name the header carries (Shift-JIS for PC-98
peers, UTF-8 with KORIMENA_NAMES=utf8); a PC-98 sender's Shift-JIS name and sb's UTF-8 name
are both stored under their UTF-8 names; a UTF-8 macro, named by an absolute path, sends
Shift-JIS."""

import os
import shlex
import socket
import subprocess
import sys
import unittest

from e2e_support import BIN, TempDir, Tmux, have, wait_until
from line_ends import PtyLine
from test_menus import Gate, Terminal, payload

SENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sender_peer.py")
NAME = "日本語ファイル.txt"


def block0_name(stream):
    """The name in the first YMODEM header block of what a sender sent."""
    at = stream.find(b"\x01\x00\xff")
    if at < 0:
        at = stream.find(b"\x02\x00\xff")
    assert at >= 0, "no header block among %d bytes" % len(stream)
    return stream[at + 3:at + 3 + 128].split(b"\0")[0]


@unittest.skipUnless(have("tmux", "rb", "sb"), "needs tmux and lrzsz")
class NamesThroughTheMenus(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.work = self.dir.join("work")
        self.peer_dir = self.dir.join("peer")
        os.makedirs(self.work)
        os.makedirs(self.peer_dir)
        self.line = PtyLine(for_peer=True)
        self.addCleanup(self.line.close)
        self.peer = None
        self.addCleanup(self.stop_peer)

    def terminal(self, env=None):
        term = Terminal(self.line.path, self.work, env=env)
        self.addCleanup(term.kill)
        return term, term.cursor()

    def start_peer(self, args, gate):
        """A peer on a socket joined to the line by a Gate (closing after the EOT or not)."""
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        relay = Gate(self.line.master, ours.fileno(), gate)
        self.addCleanup(relay.close)
        self.err = self.dir.join("peer.err")
        with open(self.err, "wb") as err:
            self.peer = subprocess.Popen(args, stdin=theirs, stdout=theirs, stderr=err,
                                         cwd=self.peer_dir)
        theirs.close()
        return relay

    def stop_peer(self):
        if self.peer and self.peer.poll() is None:
            self.peer.kill()
            self.peer.wait()

    def wait_peer(self):
        with open(self.err, "rb") as f:
            self.assertEqual(self.peer.wait(90), 0, f.read())

    def menu(self, term, key, downs, heading):
        term.tmux.keys(key)
        term.tmux.wait_screen("ＸＭＯＤＥＭ(128/SUM)")
        for _ in range(downs):
            term.tmux.keys("Down")
        term.tmux.keys("Enter")
        term.tmux.wait_screen(heading)

    def send_typed_name_to_rb(self, names, announced):
        data = payload(30000, 7)
        with open(os.path.join(self.work, NAME), "wb") as f:
            f.write(data)
        term, where = self.terminal({"KORIMENA_NAMES": names} if names else None)
        self.menu(term, "F4", 2, "Ｙ－ＭＯＤＥＭ送信")
        term.tmux.wait_screen("File name")
        term.tmux.literal(NAME)
        term.tmux.keys("Enter")
        tap = self.start_peer(["rb", "--ymodem"], False)
        self.wait_peer()
        self.assertEqual(block0_name(bytes(tap.sent)), announced)
        self.assertEqual(os.listdir(os.fsencode(self.peer_dir)), [announced])
        with open(os.path.join(os.fsencode(self.peer_dir), announced), "rb") as f:
            self.assertEqual(f.read(), data)
        term.wait_reported(where, ["Ｙ－ＭＯＤＥＭ送信 完了: " + NAME + "  30000 バイト"])
        term.tmux.quit()

    def test_a_typed_japanese_name_goes_to_rb_in_shift_jis(self):
        self.send_typed_name_to_rb(None, NAME.encode("cp932"))

    def test_a_typed_japanese_name_goes_to_rb_in_utf8_when_asked(self):
        self.send_typed_name_to_rb("utf8", NAME.encode("utf-8"))

    def test_a_shift_jis_name_from_a_pc98_sender_is_stored_under_its_utf8_name(self):
        # ソ and 表 end in the byte 5Ch: no directory separator inside them.
        name = "ソ表の" + NAME
        data = payload(5000, 8)
        src = os.path.join(self.peer_dir, "src.bin")
        with open(src, "wb") as f:
            f.write(data)
        term, where = self.terminal()
        self.menu(term, "F5", 0, "Ｔ－ＡＤＲＯ受信")
        self.start_peer([sys.executable, SENDER, "tadro", src, "--name-hex",
                         name.encode("cp932").hex()], False)
        self.wait_peer()
        got = os.path.join(self.work, name)
        wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == len(data), what=got)
        with open(got, "rb") as f:
            self.assertEqual(f.read(), data)
        term.wait_reported(where, ["Ｔ－ＡＤＲＯ受信 完了: " + name + "  5000 バイト"])
        self.assertEqual(sorted(n for n in os.listdir(self.work) if not n.endswith(".LOG")),
                         [name])
        term.tmux.quit()

    def receive_from_sb(self, name, shown):
        data = payload(20000, 9)
        with open(os.path.join(self.peer_dir, name), "wb") as f:
            f.write(data)
        term, where = self.terminal()
        self.menu(term, "F5", 2, "Ｙ－ＭＯＤＥＭ受信")
        # No gate: F5 takes sb's whole batch, its end block included, and sb ends well.
        self.start_peer(["sb", "--ymodem", name], False)
        got = os.path.join(self.work, name)
        wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == len(data), what=got)
        with open(got, "rb") as f:
            self.assertEqual(f.read(), data)
        self.wait_peer()
        term.wait_reported(where, ["Ｙ－ＭＯＤＥＭ受信 完了: " + shown])
        term.tmux.quit()

    def test_sb_with_a_utf8_name_is_stored_as_is(self):
        self.receive_from_sb(NAME, NAME + "  20000 バイト")

    def test_a_utf8_name_without_a_shift_jis_form_is_stored_as_is(self):
        self.receive_from_sb("café.txt", "caf")  # é is no character the PC-98 can show


@unittest.skipUnless(have("tmux"), "needs tmux")
class Utf8Macros(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.line = PtyLine()
        self.addCleanup(self.line.close)

    def run_korimena(self, macro_word):
        tmux = Tmux(BIN + " " + shlex.quote(macro_word), env={"KORIMENA_LINE1": self.line.path},
                    cwd=self.dir.path)
        self.addCleanup(tmux.kill)
        return tmux

    def test_an_absolute_path_to_a_utf8_macro_runs_and_sends_shift_jis(self):
        folder = self.dir.join("マクロ")
        os.makedirs(folder)
        macro = os.path.join(folder, "送信.mac")
        with open(macro, "w", encoding="utf-8") as f:
            f.write('SEND("こんにちは、世界\\r")\nWAIT("了解")\nSEND("ｶﾅ")\nEOT\n')
        tmux = self.run_korimena(macro)
        self.line.wait_received("こんにちは、世界\r".encode("cp932"))
        self.line.write("了解".encode("cp932"))
        self.line.wait_received("こんにちは、世界\r".encode("cp932") + "ｶﾅ".encode("cp932"))
        self.assertEqual(tmux.wait_exit(), 0)
        self.assertIn("マクロが終了しました。", tmux.screen())
        self.assertNotIn("こんにちは".encode("utf-8"), bytes(self.line.received))

    def test_a_directory_as_the_macro_file_is_reported(self):
        os.makedirs(self.dir.join("マクロ"))
        tmux = self.run_korimena("マクロ")
        tmux.wait_screen("マクロファイルが読めませんでした。")
        self.assertNotIn("マクロが終了しました。", tmux.screen())
        tmux.keys("F1")
        tmux.wait_screen("[Y/N]")
        tmux.literal("y")
        self.assertEqual(tmux.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
