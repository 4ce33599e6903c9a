"""Every way out of the program leaves the terminal as it found it.

In tmux, a shell notes `stty -g`, runs KORIMENA, and notes `stty -g` again. For each way out
(a macro's EOT, the usage text, a line that cannot be opened, a missing board BIOS, SIGTERM,
SIGHUP and SIGINT sent by another process, in the session, in a menu and in a transfer, and
the crash signals) the settings must match, the label line must be gone, the scroll region
reset, the cursor visible, the exit status 0 (1 for a line that cannot be opened, the crash
signal's own for a crash), and the log must hold every byte received. F1 and a SIGTERM in the plain session are in
test_session.py and test_console.py.
"""

import os
import signal
import unittest

from e2e_support import BIN, TempDir, Tmux, have, wait_until
from line_ends import PtyLine
from process_info import children, ended

LABELS = ("終 了", "送 信", "受 信")
RECEIVED = b"remote text\r\n" + "日本語".encode("cp932") + b"\r\n" + bytes(range(256)) + \
    b"\r\nLAST-RECEIVED\r\n"


class Shell:
    """A bash in tmux on a pty line; runs the program once and records the way back."""

    def __init__(self, cwd, line, env=None):
        self.cwd = cwd
        self.tmux = Tmux("bash --norc --noprofile", env={"KORIMENA_LINE1": line.path,
                                                          **(env or {})}, cwd=cwd)
        self.tmux.literal("ulimit -c 0; PS1='$ '; stty -g > before.stty\n")
        wait_until(lambda: os.path.exists(self.path("before.stty")), what="stty -g")
        self.shell_pid = self.tmux.pane_pid()

    def path(self, name):
        return os.path.join(self.cwd, name)

    def run(self, args):
        # The marker is computed, so the typed line does not show it.
        self.tmux.literal(f"{BIN} {args}; echo $? > status; stty -g > after.stty; seq 1 40; "
                          "echo END-$((6*7))\n")

    def program_pid(self):
        return wait_until(lambda: next(iter(children(self.shell_pid)), None), 30,
                          what="the program's process")

    def finish(self):
        """The exit status; the terminal's state after the program, as the checks need it."""
        wait_until(lambda: "END-42" in self.tmux.screen(), what="the shell after the program")
        with open(self.path("status")) as f:
            return int(f.read()), self.tmux.screen()

    def stty(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def cursor_visible(self):
        out = self.tmux.tmux("display-message", "-p", "-t", "t", "#{cursor_flag}")
        return out.stdout.strip() == "1"

    def kill(self):
        self.tmux.kill()


@unittest.skipUnless(have("tmux"), "tmux is not installed")
class WaysOut(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.log = self.dir.join("WAYSOUT.LOG")

    def shell(self, env=None):
        """A new line (the device is opened exclusively) and a new shell."""
        self.line = PtyLine()
        self.addCleanup(self.line.close)
        shell = Shell(self.dir.path, self.line, env)
        self.addCleanup(shell.kill)
        return shell

    def assert_terminal_back(self, shell, screen):
        self.assertEqual(shell.stty("before.stty"), shell.stty("after.stty"), "stty settings")
        rows = screen.rstrip("\n").split("\n")
        for label in LABELS:
            self.assertNotIn(label, "\n".join(rows[-3:]), "label line left behind")
        # The scroll region is the whole screen again: the shell's output reached the last row.
        self.assertEqual(len(screen.split("\n")[:25]), 25)
        self.assertEqual(screen.split("\n")[24].strip(), "$", screen)
        self.assertTrue(shell.cursor_visible(), "cursor hidden")

    def log_bytes(self):
        with open(self.log, "rb") as f:
            return f.read()

    def receive_in_session(self, shell):
        shell.tmux.wait_screen("ログファイル")
        self.line.write(RECEIVED)
        shell.tmux.wait_screen("LAST-RECEIVED")

    def test_before_the_session(self):
        """Ways out that come before any log: usage, a wire that cannot be opened, no BIOS."""
        cases = (
            ("usage", "/X", {}, "KORIMENA [/L:", 0),
            ("failed open", "/P:3", {"KORIMENA_LINE3": "/dev/null"},
             "回線のオープンに失敗しました。", 1),
            ("failed open of the port", "/P:0", {"KORIMENA_LINE0": "/dev/null"},
             "回線のオープンに失敗しました。", 1),
            ("no board BIOS", "", {"KORIMENA_TOVBIOS": "off"},
             "ＢＩＯＳが組み込まれていません", 1),
        )
        for name, args, env, text, expected in cases:
            with self.subTest(way=name):
                shell = self.shell(env)
                shell.run(args)
                status, screen = shell.finish()
                self.assertEqual(status, expected)
                self.assertIn(text, shell.tmux.tmux("capture-pane", "-p", "-S", "-", "-t",
                                                    "t").stdout)
                self.assert_terminal_back(shell, screen)
                shell.kill()

    def test_macro_eot(self):
        with open(self.dir.join("GO.MAC"), "w") as f:
            f.write('WAIT("LAST-RECEIVED")\r\nEOT\r\n')
        shell = self.shell()
        shell.run(f"/L:{self.log} GO.MAC")
        shell.tmux.wait_screen("ログファイル")
        self.line.write(RECEIVED + b"NOT-TAKEN")
        status, screen = shell.finish()
        self.assertEqual(status, 0)
        self.assert_terminal_back(shell, screen)
        # Everything up to the end of the awaited text; what follows was never taken.
        self.assertEqual(self.log_bytes(), RECEIVED[:RECEIVED.index(b"LAST-RECEIVED") + 13])

    def test_signals_from_another_process(self):
        """SIGTERM, SIGHUP and SIGINT end through the normal shutdown wherever they come:
        in the session, with a menu open (cursor hidden) and while a transfer waits."""
        def in_session(shell):
            pass

        def in_menu(shell):
            shell.tmux.keys("F4")
            shell.tmux.wait_screen("テキスト送信")

        def in_transfer(shell):
            shell.tmux.keys("F5")
            shell.tmux.wait_screen("ＹＭＯＤＥＭ")
            shell.tmux.keys("Down", "Down", "Enter")
            self.line.wait_received(b"C")

        for where, get_there in (("session", in_session), ("menu", in_menu),
                                 ("transfer", in_transfer)):
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                with self.subTest(signal=sig.name, where=where):
                    shell = self.shell()
                    shell.run(f"/L:{self.log}")
                    self.receive_in_session(shell)
                    get_there(shell)
                    os.kill(shell.program_pid(), sig)
                    status, screen = shell.finish()
                    self.assertEqual(status, 0)
                    self.assert_terminal_back(shell, screen)
                    self.assertEqual(self.log_bytes(), RECEIVED)
                    shell.kill()
                    os.remove(self.log)

    def test_crash_signals_restore_the_terminal(self):
        for sig in (signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(signal=sig.name):
                shell = self.shell()
                shell.run(f"/L:{self.log}")
                self.receive_in_session(shell)
                shell.tmux.keys("F5")  # the cursor is hidden while the menu is open
                shell.tmux.wait_screen("ＹＭＯＤＥＭ")
                os.kill(shell.program_pid(), sig)
                status, screen = shell.finish()
                self.assertEqual(status, 128 + sig)
                self.assert_terminal_back(shell, screen)
                shell.kill()

    def test_the_terminal_going_away_still_writes_the_log(self):
        """The window is closed under the program: its terminal hangs up (SIGHUP, then read
        errors). Nothing is left to restore, but the log must be whole and the program gone."""
        self.line = PtyLine()
        self.addCleanup(self.line.close)
        t = Tmux(f"{BIN} /L:{self.log}", env={"KORIMENA_LINE1": self.line.path},
                 cwd=self.dir.path)
        self.addCleanup(t.kill)
        t.wait_screen("ログファイル")
        pid = t.pane_pid()
        self.line.write(RECEIVED)
        t.wait_screen("LAST-RECEIVED")
        t.tmux("kill-pane", "-t", "t")
        wait_until(lambda: ended(pid), what="the program to end")
        self.assertEqual(self.log_bytes(), RECEIVED)


if __name__ == "__main__":
    unittest.main()
