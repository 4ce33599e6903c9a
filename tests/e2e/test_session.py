"""The terminal session in a real terminal (tmux) on a pty line."""

import os
import signal
import subprocess
import unittest

from e2e_support import BIN, TempDir, Tmux, sjis, wait_until
from line_ends import PtyLine


class SessionInTmux(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.line = PtyLine()
        self.log = self.dir.join("SESSION.LOG")
        # A shell runs the program so that the terminal can be inspected after it ends.
        self.tmux = Tmux("bash --norc --noprofile", env={"KORIMENA_LINE1": self.line.path},
                         cwd=self.dir.path)
        self.tmux.literal("stty -g > before.stty; PS1='$ '\n")
        self.noted("before.stty")
        self.tmux.literal(f"{BIN} /L:{self.log} /B:9600; echo EXIT-$?; stty -g > after.stty\n")
        self.tmux.wait_screen("ログファイル")

    def tearDown(self):
        self.tmux.kill()
        self.line.close()
        self.dir.cleanup()

    def log_bytes(self):
        with open(self.log, "rb") as f:
            return f.read()

    def noted(self, name):
        """What `stty -g > name` wrote, once written: the shell creates the file first."""
        def written():
            try:
                with open(self.dir.join(name)) as f:
                    text = f.read()
            except OSError:
                return None
            return text if text.endswith("\n") else None
        return wait_until(written, what=name)

    def quit_with_f1(self):
        self.tmux.keys("F1")
        self.tmux.wait_screen("ＫＯＲＩＭＥＮＡ を終了しますか？[Y/N]")
        self.tmux.literal("y")
        self.tmux.wait_screen("EXIT-0")
        self.noted("after.stty")

    def test_received_bytes_are_shown_and_logged_raw(self):
        self.tmux.wait_screen("転送速度 9600")
        self.tmux.wait_screen("回線番号 1")
        received = b"plain text\n" + sjis("日本語の行です") + b"\r\n" + b"\x1b[1mbold\x1b[0m\n"
        self.line.write(received)
        self.tmux.wait_screen("日本語の行です")
        screen = self.tmux.screen()
        self.assertIn("plain text", screen)
        self.assertIn("bold", screen)
        self.quit_with_f1()
        self.assertEqual(self.log_bytes(), received)

    def test_typed_keys_go_to_the_line_without_echo(self):
        self.tmux.literal("ATZ")
        self.tmux.keys("Enter")
        self.line.wait_received(b"ATZ\r")
        self.assertNotIn("ATZ", self.tmux.screen())
        self.tmux.keys("Escape")
        self.tmux.keys("Up")
        self.tmux.literal("日")
        self.line.wait_received(sjis("日"))
        self.assertEqual(bytes(self.line.received), b"ATZ\r" + sjis("日"))
        self.quit_with_f1()

    def test_label_line_and_quit_question(self):
        self.tmux.wait_screen("終 了")
        bottom = self.tmux.screen().rstrip("\n").split("\n")[-1]
        for label in ("終 了", "送 信", "受 信"):
            self.assertIn(label, bottom)
        self.tmux.keys("F1")
        self.tmux.wait_screen("[Y/N]")
        self.tmux.literal("n")
        wait_until(lambda: "[Y/N]" not in self.tmux.screen(), what="the question to vanish")
        self.line.write(b"still here\n")
        self.tmux.wait_screen("still here")
        self.quit_with_f1()
        self.assertEqual(self.noted("before.stty"), self.noted("after.stty"),
                         "terminal settings restored")
        bottom = self.tmux.screen().rstrip("\n").split("\n")[-1]
        self.assertNotIn("送 信", bottom)


class SignalsEndThroughTheShutdown(unittest.TestCase):
    def test_sigterm_writes_every_received_byte_to_the_log(self):
        d = TempDir()
        line = PtyLine()
        log = d.join("SIGTERM.LOG")
        try:
            t = Tmux(f"{BIN} /L:{log}", env={"KORIMENA_LINE1": line.path}, cwd=d.path)
            t.wait_screen("ログファイル")
            data = bytes(range(256)) * 40 + b"END-OF-DATA"
            line.write(data)
            t.wait_screen("END-OF-DATA")
            os.kill(t.pane_pid(), signal.SIGTERM)  # the pane runs the program itself
            self.assertEqual(t.wait_exit(), 0)
            with open(log, "rb") as f:
                self.assertEqual(f.read(), data)
        finally:
            t.kill()
            line.close()
            d.cleanup()


class WithoutATerminal(unittest.TestCase):
    def test_usage_ends_with_status_zero_and_a_missing_bios_with_one(self):
        for args, env, expected, status in (
            (["/X"], {}, "KORIMENA [/L:", 0),
            ([], {"KORIMENA_TOVBIOS": "off"}, "ＢＩＯＳが組み込まれていません", 1),
        ):
            r = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, capture_output=True,
                               env={**os.environ, **env, "LANG": "C.UTF-8"}, timeout=30)
            self.assertEqual(r.returncode, status)
            self.assertIn(expected, r.stdout.decode("utf-8", "replace"))

    def test_a_wire_that_cannot_be_opened_fails_the_open(self):
        # A device that is there but is no terminal; one that is not there is waited for.
        for args, line in (([], "1"), (["/P:3"], "3"), (["/P:0"], "0")):
            with self.subTest(line=line):
                r = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, capture_output=True,
                                   env={**os.environ, f"KORIMENA_LINE{line}": "/dev/null",
                                        "LANG": "C.UTF-8"}, timeout=30)
                out = r.stdout.decode("utf-8", "replace")
                self.assertEqual(r.returncode, 1, "a script can tell")
                self.assertIn(f"回線{line}: /dev/null: シリアルデバイスではありません", out)
                self.assertIn("回線のオープンに失敗しました。", out)
                self.assertNotIn("ログファイル", out)


if __name__ == "__main__":
    unittest.main()
