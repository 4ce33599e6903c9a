"""The console on a real terminal: KORIMENA in tmux on a pty line.

Received bytes reach the screen (Shift-JIS shown as UTF-8) and the log; typed keys reach
the line; the label line shows the program's labels; F1 asks before quitting; every way
out (F1, SIGTERM, a crash signal) leaves the terminal as it was.
"""

import glob
import os
import select
import signal
import subprocess
import time
import tty
import unittest

from e2e_support import BIN, TempDir, Tmux, have, wait_until

DEADLINE = 10.0


@unittest.skipUnless(have("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(BIN), "build/korimena is not built")
class ConsoleOnATerminal(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        # After the program: its status, then whether the terminal is back in cooked mode.
        script = ("env LANG=C.UTF-8 KORIMENA_LINE1=pty '%s'; echo EXITED:$?; "
                  "stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo -e -icanon -e -echo "
                  "| tr '\\n' ' '; echo; sleep 60" % BIN)
        self.term = Tmux(script, cwd=self.dir.path)
        self.addCleanup(self.term.kill)
        text = wait_until(lambda: "回線1: /dev/" in self.screen() and "LOG" in self.screen()
                          and self.screen(), DEADLINE, what="the pty path and the log name")
        path = text.split("回線1: ")[1].split()[0]
        self.line = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, self.line)
        tty.setraw(self.line)

    def screen(self):
        return self.term.screen()

    def keys(self, *keys):
        self.term.keys(*keys)

    def program_pid(self):
        out = subprocess.run(["pgrep", "-P", str(self.term.pane_pid()), "-f", BIN],
                             capture_output=True)
        return int(out.stdout.split()[0])

    def send(self, data):
        os.write(self.line, data)

    def read_line_until(self, wanted):
        got = b""
        end = time.monotonic() + DEADLINE
        while wanted not in got:
            left = end - time.monotonic()
            self.assertGreater(left, 0, "the line got %r" % got)
            ready, _, _ = select.select([self.line], [], [], left)
            if ready:
                got += os.read(self.line, 4096)
        return got

    def log(self):
        logs = glob.glob(self.dir.join("*.LOG"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], "rb") as f:
            return f.read()

    def assert_terminal_restored(self):
        text = wait_until(lambda: "EXITED:" in self.screen() and "echo" in self.screen()
                          and self.screen(), DEADLINE, what="the program to end")
        after = text.split("EXITED:")[1]
        self.assertIn("icanon", after.split())
        self.assertIn("echo", after.split())
        self.assertNotIn("-icanon", after)
        self.assertNotIn("終 了", text.splitlines()[-1], "label line left behind")
        return after.split()[0]

    def test_session_label_line_keys_and_quit(self):
        last_row = self.screen().rstrip("\n").splitlines()[-1]
        for label in ("終 了", "送 信", "受 信"):
            self.assertIn(label, last_row)
        received = b"plain text\r\n" + "漢字のテキスト".encode("cp932") + b"\nnext\n"
        self.send(received)
        wait_until(lambda: "漢字のテキスト" in self.screen() and "next" in self.screen(),
                   DEADLINE, what="received text on the screen")
        self.assertIn("plain text", self.screen())
        self.keys("abc")
        self.read_line_until(b"abc")
        self.keys("F1")
        wait_until(lambda: "[Y/N]" in self.screen(), DEADLINE, what="the quit question")
        self.keys("n")
        wait_until(lambda: "[Y/N]" not in self.screen(), DEADLINE, what="the question erased")
        self.keys("F1")
        wait_until(lambda: "[Y/N]" in self.screen(), DEADLINE, what="the quit question again")
        self.keys("y")
        self.assertEqual(self.assert_terminal_restored(), "0")
        self.assertEqual(self.log(), received)

    def test_sigterm_ends_through_the_normal_shutdown(self):
        received = bytes(range(0x20, 0x7F)) * 10 + b"\n"
        self.send(received)
        wait_until(lambda: "}~ !\"#" in self.screen(), DEADLINE,
                   what="received bytes on the screen")
        os.kill(self.program_pid(), signal.SIGTERM)
        self.assertEqual(self.assert_terminal_restored(), "0")
        self.assertEqual(self.log(), received)

    def test_crash_signal_restores_the_terminal(self):
        os.kill(self.program_pid(), signal.SIGSEGV)
        self.assertNotEqual(self.assert_terminal_restored(), "0")


if __name__ == "__main__":
    unittest.main()
