"""Transfers a user can watch and trust, from a real terminal: KORIMENA in tmux receiving from
lrzsz's sb through a line of about a megabyte a second. The status line on the last text row
shows the share done and the rate; ESC stops the transfer and leaves its result line on the
screen; SIGTERM leaves NAME.part and no temporary file; F5 takes sb's whole batch, so sb ends
well at once; a line that goes away is the reason; a host's cursor query gets the whole answer;
a file a killed run left is kept at the next start; and without a terminal there is no
status line."""

import os
import shlex
import signal
import sys
import time
import unittest

from e2e_support import (BIN, RecordedProgram, Session, TempDir, file_bytes, have,
                         random_file, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
PACED = os.path.join(HERE, "paced_relay.py")
STATUS_ROW = 23  # the last text row of a 25-row terminal, above the label line
MB = 1 << 20


@unittest.skipUnless(have("tmux", "sb"), "tmux or lrzsz missing")
class TransferWatch(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.addCleanup(self.tmp.cleanup)
        self.peer = self.tmp.join("peer")
        self.ours = self.tmp.join("ours")
        os.makedirs(self.peer)
        os.makedirs(self.ours)

    def start(self, far_command, pace=None):
        """KORIMENA in tmux on an exec: line to far_command (run in the peer's directory),
        its output to us at `pace` bytes a second when given."""
        command = far_command
        if pace:
            command = f"{shlex.quote(sys.executable)} {PACED} {pace} -- {far_command}"
        line = f"exec:cd {shlex.quote(self.peer)} && exec {command}"
        self.program = RecordedProgram("/L:WATCH.LOG", {"KORIMENA_LINE1": line}, self.ours)
        self.tmux = self.program.tmux
        self.addCleanup(self.tmux.kill)

    def receive_menu(self):
        self.tmux.keys("F5")
        self.tmux.wait_screen("ＹＭＯＤＥＭ")
        self.tmux.keys("Down", "Down", "Enter")

    def status_row(self):
        rows = self.tmux.screen().split("\n")
        return rows[STATUS_ROW] if len(rows) > STATUS_ROW else ""

    def wait_progress(self):
        """The status row with the file, a share done and a rate (a second of data moved)."""
        return wait_until(lambda: (lambda r: r if "%" in r and "B/s" in r else None)(
            self.status_row()), 30, what="a share and a rate on the status row")

    def test_a_slow_receive_shows_its_share_and_rate_and_the_result_replaces_it(self):
        src = random_file(os.path.join(self.peer, "big.bin"), 5 * MB, 1700000001)
        self.start("sb --ymodem -k -q big.bin", pace=MB)
        self.receive_menu()
        row = self.wait_progress()
        self.assertIn("big.bin", row)
        self.assertIn("/5.0MB", row)
        self.assertIn("残り", row)
        self.tmux.wait_screen("Ｙ－ＭＯＤＥＭ受信 完了: big.bin  5242880 バイト", 60)
        self.assertNotIn("%", self.status_row())
        got = os.path.join(self.ours, "big.bin")
        self.assertEqual(file_bytes(got), file_bytes(src))
        self.assertEqual(int(os.stat(got).st_mtime), 1700000001)  # the odd second kept

    def test_esc_stops_the_receive_and_its_result_line_stays(self):
        random_file(os.path.join(self.peer, "big.bin"), 5 * MB)
        self.start("sb --ymodem -k -q big.bin", pace=MB // 2)
        self.receive_menu()
        self.wait_progress()
        self.tmux.keys("Escape")
        self.tmux.wait_screen("中断!! ESC キーで中断しました。")
        # The rest of the block and sb's cancel are read away, not shown over the line.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertIn("中断!! ESC キーで中断しました。", self.tmux.screen())
            time.sleep(0.2)  # watching the screen stay as it is
        self.assertTrue(os.path.exists(os.path.join(self.ours, "big.bin.part")))
        self.tmux.keys("F1")
        self.tmux.wait_screen("[Y/N]")
        self.tmux.keys("y")
        self.assertEqual(self.tmux.wait_exit(), 0)
        self.assertEqual(file_bytes(os.path.join(self.ours, "WATCH.LOG")), b"")

    def test_sigterm_keeps_what_came_as_part_and_leaves_no_temporary_file(self):
        random_file(os.path.join(self.peer, "big.bin"), 5 * MB)
        self.start("sb --ymodem -k -q big.bin", pace=MB // 2)
        self.receive_menu()
        self.wait_progress()
        os.kill(self.program.pid, signal.SIGTERM)
        self.assertEqual(self.tmux.wait_exit(), 0)
        names = os.listdir(self.ours)
        self.assertIn("big.bin.part", names)
        self.assertEqual([n for n in names if n.startswith(".korimena-")], [])
        self.assertGreater(os.path.getsize(os.path.join(self.ours, "big.bin.part")), 0)
        self.program.wait_said("プログラムの終了を求められたので中断しました。")

    def test_f5_takes_sbs_whole_batch_and_sb_ends_well_at_once(self):
        a = random_file(os.path.join(self.peer, "a.bin"), 100000)
        b = random_file(os.path.join(self.peer, "b.bin"), 3000)
        self.start("sb --ymodem -k -q a.bin b.bin")
        self.receive_menu()
        self.tmux.wait_screen("Ｙ－ＭＯＤＥＭ受信 完了: b.bin  3000 バイト")
        done = time.monotonic()
        self.program.wait_said("コマンドが終了しました (終了コード 0)", timeout=5)
        self.assertLess(time.monotonic() - done, 1.5)
        self.assertIn("Ｙ－ＭＯＤＥＭ受信 完了: a.bin  100000 バイト", self.tmux.screen())
        self.assertEqual(file_bytes(os.path.join(self.ours, "a.bin")), file_bytes(a))
        self.assertEqual(file_bytes(os.path.join(self.ours, "b.bin")), file_bytes(b))
        self.assertNotIn("**B0", self.tmux.screen())

    def test_a_sender_that_dies_is_a_lost_line_told_once_after_the_result(self):
        random_file(os.path.join(self.peer, "big.bin"), 5 * MB)
        self.start("timeout -s KILL 3 " + shlex.quote(sys.executable) +
                   f" {PACED} {MB // 2} -- sb --ymodem -k -q big.bin")
        self.receive_menu()
        self.tmux.wait_screen("中断!! 回線が切れました。", 30)
        notice = "回線1: 接続が切れました"
        self.tmux.wait_screen(notice)
        screen = self.tmux.screen()
        self.assertLess(screen.index("回線が切れました"), screen.index(notice))
        self.assertEqual(self.program.said(notice), 1)

    def test_a_hosts_cursor_query_gets_the_whole_answer(self):
        answer = self.tmp.join("answer")
        script = ("import os,select,sys; os.write(1, b'\\x1b[6n'); got=b'';\n"
                  "while len(got) < 8 and select.select([0], [], [], 5)[0]:\n"
                  "    got += os.read(0, 8 - len(got))\n"
                  f"open({answer!r}, 'wb').write(got)")
        self.start(f"{shlex.quote(sys.executable)} -c {shlex.quote(script)}")
        wait_until(lambda: os.path.exists(answer) and os.path.getsize(answer) == 8, 15,
                   what="the answer at the far end")
        got = file_bytes(answer)
        self.assertEqual(got[:2], b"\x1b[")
        self.assertEqual(got[4:5] + got[7:], b";R")
        self.assertTrue(got[2:4].isdigit() and got[5:7].isdigit(), got)

    def test_a_file_a_killed_run_left_is_kept_at_the_next_start(self):
        with open(os.path.join(self.ours, ".korimena-abc123"), "wb") as f:
            f.write(b"half of it")
        with open(os.path.join(self.ours, ".korimena-abc123.name"), "wb") as f:
            f.write("報告.pdf".encode())
        self.start("sleep 30")
        self.tmux.wait_screen("前回の受信で名前を付けられなかったファイルを 報告.pdf.part "
                              "として残しました。")
        self.assertEqual(sorted(n for n in os.listdir(self.ours) if "korimena" in n or
                                "報告" in n), ["報告.pdf.part"])


@unittest.skipUnless(have("sb"), "lrzsz missing")
class NoStatusLineWithoutATerminal(unittest.TestCase):
    def test_a_receive_to_a_pipe_draws_no_status_line(self):
        tmp = TempDir()
        self.addCleanup(tmp.cleanup)
        src = random_file(tmp.join("f.bin"), 200000)
        line = f"exec:cd {shlex.quote(tmp.path)} && exec sb --ymodem -k -q f.bin"
        ours = tmp.join("ours")
        os.makedirs(ours)
        session = Session(line, ours)
        self.addCleanup(session.kill)
        session.type(b"\x1b[15~")  # F5
        session.wait_shown("ＹＭＯＤＥＭ".encode("cp932"))
        session.type(b"\x1b[B\x1b[B\r")
        session.wait_shown("完了: f.bin".encode("cp932"))
        self.assertNotIn(b"\x1b[K", session.shown())
        self.assertEqual(file_bytes(os.path.join(ours, "f.bin")), file_bytes(src))


if __name__ == "__main__":
    unittest.main()
