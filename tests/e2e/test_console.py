"""The console on a real terminal: KORIMENA in tmux on a pty line.

Received bytes reach the screen (Shift-JIS shown as UTF-8) and the log; typed keys reach
the line; the label line shows the program's labels; F1 asks before quitting; every way
out (F1, SIGTERM, a crash signal) leaves the terminal as it was.
"""

import glob
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.abspath(os.environ.get("KORIMENA_BIN", os.path.join(REPO, "build", "korimena")))
DEADLINE = 10.0


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(BIN), "build/korimena is not built")
class ConsoleOnATerminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korimena-e2e-")
        self.socket = "korimena-e2e-%d-%s" % (os.getpid(), self._testMethodName)
        # After the program: its status, then whether the terminal is back in cooked mode.
        script = ("env LANG=C.UTF-8 KORIMENA_LINE1=pty '%s'; echo EXITED:$?; "
                  "stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo -e -icanon -e -echo "
                  "| tr '\\n' ' '; echo; sleep 60" % BIN)
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "k", "-c", self.dir, script)
        text = wait_for(lambda: "line 1: /dev/" in self.screen() and "LOG" in self.screen()
                        and self.screen(), "the pty path and the log name")
        path = text.split("line 1: ")[1].split()[0]
        self.line = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.line)

    def tearDown(self):
        os.close(self.line)
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=True,
                              capture_output=True).stdout.decode("utf-8", "replace")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "k")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "k", *keys)

    def pid(self):
        return int(self.tmux("display-message", "-p", "-t", "k", "#{pane_pid}"))

    def program_pid(self):
        out = subprocess.run(["pgrep", "-P", str(self.pid()), "-f", BIN], capture_output=True)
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
        logs = glob.glob(os.path.join(self.dir, "*.LOG"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], "rb") as f:
            return f.read()

    def assert_terminal_restored(self):
        text = wait_for(lambda: "EXITED:" in self.screen() and "echo" in self.screen()
                        and self.screen(), "the program to end")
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
        wait_for(lambda: "漢字のテキスト" in self.screen() and "next" in self.screen(),
                 "received text on the screen")
        self.assertIn("plain text", self.screen())
        self.keys("abc")
        self.read_line_until(b"abc")
        self.keys("F1")
        wait_for(lambda: "[Y/N]" in self.screen(), "the quit question")
        self.keys("n")
        wait_for(lambda: "[Y/N]" not in self.screen(), "the question erased")
        self.keys("F1")
        wait_for(lambda: "[Y/N]" in self.screen(), "the quit question again")
        self.keys("y")
        self.assertEqual(self.assert_terminal_restored(), "0")
        self.assertEqual(self.log(), received)

    def test_sigterm_ends_through_the_normal_shutdown(self):
        received = bytes(range(0x20, 0x7F)) * 10 + b"\n"
        self.send(received)
        wait_for(lambda: "}~ !\"#" in self.screen(), "received bytes on the screen")
        os.kill(self.program_pid(), signal.SIGTERM)
        self.assertEqual(self.assert_terminal_restored(), "0")
        self.assertEqual(self.log(), received)

    def test_crash_signal_restores_the_terminal(self):
        os.kill(self.program_pid(), signal.SIGSEGV)
        self.assertNotEqual(self.assert_terminal_restored(), "0")


if __name__ == "__main__":
    unittest.main()
