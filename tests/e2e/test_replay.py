"""Replay of a log in tmux, recordings others can play, and logs that do not match their record.

A session in tmux gets host text at fixed places with a 2 s pause between two parts; its log
and a timing record of when the parts came (written here, beside the log) are replayed in
another tmux: the host's text stands at the same rows and columns, at the record's pace. The
session's own recording (KORIMENA_CAST) and one made from the log (--cast) are read by
asciinema.
"""

import json
import os
import subprocess
import time
import unittest

from e2e_support import BIN, TempDir, Tmux, have, sjis, wait_until
from line_ends import PtyLine

PAUSE = 2.0
# The host's text: a cleared screen, text placed by the cursor, the PC-98's own characters
# (graph mode, the half-width box drawing of row 11) and kanji; then the second part.
PART1 = (b"\x1b[2J\x1b[3;5H" + sjis("一つ目の行") + b"\x1b[5;10H\x1b)3\x98\x95\x95\x99\x1b)0"
         + b"\x1b[6;10H\x86\x43\x86\x43\x86\x43" + b" ASCII\r\n")
PART2 = b"\x1b[12;30H" + sjis("二つ目 ｶﾀｶﾅ") + b"\x1b[14;1HEND-OF-HOST-TEXT\r\n"
MARKS = ["一つ目の行", "┌──┐", "───", "二つ目 ｶﾀｶﾅ", "END-OF-HOST-TEXT"]


def clock_line(offset, seconds, event=""):
    wall = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(1798850000 + int(seconds)))
    line = "%d %s.%03d %.3f" % (offset, wall, int(seconds * 1000) % 1000, seconds)
    return line + (" " + event if event else "") + "\n"


def started(script, cwd):
    """A tmux pane that runs `script` once the pane has its size (a replay draws at once)."""
    term = Tmux("echo READY; read go; " + script if not script.startswith("echo READY")
                else script, cwd=cwd, width=80, height=25)
    term.wait_screen("READY")
    term.keys("Enter")
    return term


def places(screen):
    """Row and column of each mark on a captured screen."""
    found = {}
    for row, text in enumerate(screen.splitlines()):
        for mark in MARKS:
            at = text.find(mark)
            if at >= 0:
                # Columns as the terminal counts them: kanji and kana before the mark.
                found[mark] = (row, sum(2 if ord(c) > 0x2E7F and c < "\uff61" else 1
                                        for c in text[:at]))
    return found


@unittest.skipUnless(have("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(BIN), "build/korimena is not built")
class ReplayOfASession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = TempDir()
        cls.log = cls.dir.join("SESSION1.LOG")
        cls.session_cast = cls.dir.join("session.cast")
        line = PtyLine()
        term = Tmux(f"{BIN} /L:{cls.log}", env={"KORIMENA_LINE1": line.path,
                                                 "KORIMENA_CAST": cls.session_cast,
                                                 "KORIMENA_TIMES": "1"},
                    cwd=cls.dir.path, width=80, height=25)
        try:
            term.wait_screen("SESSION1.LOG")
            start = time.monotonic()
            line.write(PART1)
            term.wait_screen("ASCII")
            first = time.monotonic() - start
            # The host's pause: the second part comes 2 s after the first.
            wait_until(lambda: time.monotonic() - start >= first + PAUSE, PAUSE + 5,
                       interval=0.005, what="the end of the pause")
            line.write(PART2)
            second = time.monotonic() - start
            term.wait_screen("END-OF-HOST-TEXT")
            cls.session_screen = term.screen()
            term.keys("F1")
            term.wait_screen("[Y/N]")
            term.keys("y")
            term.wait_exit()
        finally:
            term.kill()
            line.close()
        with open(cls.log, "rb") as f:
            assert f.read() == PART1 + PART2
        # The session's own timing record: its runs at the log's offsets, the pause between.
        with open(cls.log + ".times") as f:
            record = f.read().splitlines()
        runs = [line.split() for line in record if not line.startswith("#")]
        runs = [r for r in runs if len(r) == 4]
        assert [int(r[0]) for r in runs][0] == 0, record
        assert len(PART1) in [int(r[0]) for r in runs], record
        gap = [float(r[3]) for r in runs if int(r[0]) == len(PART1)][0] - float(runs[0][3])
        assert abs(gap - (second - first)) < 0.3, (gap, second - first, record)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def replay(self, *args, env=None):
        """Replays in tmux; (seconds the replay took, the screen before it ended)."""
        words = " ".join(["'%s'" % BIN, "--replay", "'%s'" % self.log, *args])
        script = ("echo READY; read go; s=$(date +%%s%%N); %s; st=$?; e=$(date +%%s%%N); "
                  "echo; echo \"TOOK $(( (e - s) / 1000000 )) STATUS $st\"; sleep 60" % words)
        term = started(script, self.dir.path)
        self.addCleanup(term.kill)
        text = wait_until(lambda: "STATUS" in term.screen() and term.screen(), 30,
                          what="the replay to end")
        took = text.split("TOOK ")[1].split()
        self.assertEqual(took[2], "0", text)
        return int(took[0]) / 1000, text, term

    def test_host_text_stands_where_the_session_showed_it(self):
        took, screen, _ = self.replay()
        session = places(self.session_screen)
        self.assertEqual(sorted(session), sorted(MARKS), self.session_screen)
        self.assertEqual(places(screen), session, screen)
        self.assertGreaterEqual(took, PAUSE - 0.5)
        self.assertLessEqual(took, PAUSE + 0.5)

    def test_speed_ten_is_ten_times_faster(self):
        took, screen, _ = self.replay("--speed", "10")
        self.assertIn("END-OF-HOST-TEXT", screen)
        self.assertLess(took, 0.5)

    def test_gap_limit_shortens_the_pause(self):
        took, _, _ = self.replay("--max-gap", "0.5")
        self.assertLess(took, 1.2)

    def test_keys_pause_and_end_it(self):
        # Space holds the second part back; space again lets it come.
        # (The pane stays: tmux scrolls a dead pane's screen to say so.)
        words = "'%s' --replay '%s' --max-gap 30; echo STATUS $?; sleep 60" % (BIN, self.log)
        term = started(words, self.dir.path)
        self.addCleanup(term.kill)
        term.wait_screen("ASCII")
        term.keys("Space")
        paused_at = time.monotonic()
        wait_until(lambda: time.monotonic() - paused_at > PAUSE + 0.5, PAUSE + 5, interval=0.05,
                   what="a pause longer than the record's")
        self.assertNotIn("END-OF-HOST-TEXT", term.screen())
        term.keys("Space")
        term.wait_screen("STATUS 0", timeout=10)
        self.assertIn("END-OF-HOST-TEXT", term.screen())
        # q and ESC end a replay in its pause, before the second part.
        for key in ("q", "Escape"):
            t = started(words.replace("--max-gap 30", "--max-gap 60"), self.dir.path)
            self.addCleanup(t.kill)
            t.wait_screen("ASCII")
            t.keys(key)
            t.wait_screen("STATUS 0", timeout=5)
            self.assertNotIn("END-OF-HOST-TEXT", t.screen(), key)

    def test_plain_utf8_when_not_a_terminal(self):
        out = subprocess.run([BIN, "--replay", self.log], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        text = out.stdout.decode("utf-8")
        self.assertNotIn("\x1b", text)
        self.assertNotIn("\r", text)
        for mark in MARKS:
            self.assertIn(mark, text)

    def test_recordings_play_in_asciinema(self):
        cast = self.dir.join("from-log.cast")
        out = subprocess.run([BIN, "--replay", self.log, "--cast", cast], capture_output=True,
                             timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(out.returncode, 0, out.stderr)
        for path in (cast, self.session_cast):
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            header = json.loads(lines[0])
            self.assertEqual(header["version"], 2)
            events = [json.loads(line) for line in lines[1:]]
            times = [e[0] for e in events]
            self.assertEqual(times, sorted(times), path)
            shown = "".join(e[2] for e in events if e[1] == "o")
            self.assertIn("二つ目 ｶﾀｶﾅ", shown, path)
            if path == cast:
                # The pause of the record is in the recording.
                second = next(e[0] for e in events if "END-OF-HOST-TEXT" in e[2])
                self.assertAlmostEqual(second - events[0][0], PAUSE, delta=0.3)
            if have("asciinema"):
                # asciinema reads keys from its terminal: it plays in one.
                player = Tmux("asciinema cat '%s'; echo CAT-STATUS $?; sleep 60" % path,
                              cwd=self.dir.path)
                self.addCleanup(player.kill)
                played = wait_until(lambda: "CAT-STATUS" in player.screen() and player.screen(),
                                    30, what="asciinema to end")
                self.assertIn("CAT-STATUS 0", played, path)
                self.assertIn("END-OF-HOST-TEXT", played, path)
                self.assertIn("二つ目 ｶﾀｶﾅ", played, path)


@unittest.skipUnless(have("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(BIN), "build/korimena is not built")
class RecordingOfASession(unittest.TestCase):
    def test_a_new_size_is_a_resize_event(self):
        d = TempDir()
        self.addCleanup(d.cleanup)
        cast = d.join("resized.cast")
        term = Tmux(f"{BIN} /L:RESIZED.LOG", env={"KORIMENA_LINE1": "pty", "KORIMENA_CAST": cast},
                    cwd=d.path, width=80, height=25)
        self.addCleanup(term.kill)
        term.wait_screen("RESIZED.LOG")
        term.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
        def recorded():
            with open(cast, encoding="utf-8") as f:
                return f.read()

        wait_until(lambda: '"r", "100x' in recorded(), 10, what="the resize event")
        term.keys("F1")
        term.wait_screen("[Y/N]")
        term.keys("y")
        term.wait_exit()
        lines = recorded().splitlines()
        self.assertEqual(json.loads(lines[0])["width"], 80)
        events = [json.loads(line) for line in lines[1:]]
        self.assertIn(["r", "100x30"], [e[1:] for e in events if e[1] == "r"])
        self.assertIn("RESIZED.LOG", "".join(e[2] for e in events if e[1] == "o"))


@unittest.skipUnless(os.path.exists(BIN), "build/korimena is not built")
class LogsThatDoNotMatch(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)

    def run_replay(self, log_bytes, record=None, *args, lang=None):
        log = self.dir.join("BAD.LOG")
        with open(log, "wb") as f:
            f.write(log_bytes)
        if record is not None:
            with open(log + ".times", "w") as f:
                f.write(record)
        env = dict(os.environ, LANG=lang) if lang else None
        return subprocess.run([BIN, "--replay", log, *args], capture_output=True, timeout=30,
                              stdin=subprocess.DEVNULL, env=env)

    def test_bad_bytes_and_a_record_that_does_not_match(self):
        log = b"ok " + b"\x82" + b"\xff\x80 mid " + sjis("漢字") + b"\x1b[12;3"
        record = ("# KORIMENA timing record 1, time zone UTC+09:00 (JST)\n"
                  + clock_line(0, 0.1) + clock_line(5, 0.05)       # time going back
                  + "not a line at all\n" + clock_line(999, 0.2)  # past the end of the log
                  + clock_line(2, 0.3))                           # offset going back
        out = self.run_replay(log, record, "--cast", self.dir.join("bad.cast"),
                              lang="en_US.UTF-8")
        self.assertEqual(out.returncode, 0, out.stderr)
        said = out.stderr.decode()
        self.assertIn("3 lines left out (1 not understood, 1 past the log's end, "
                      "1 going back in it)", said)
        self.assertIn("1 times going back", said)
        self.assertIn("ends inside a control sequence", said)
        self.assertEqual(said.count("left out"), 1)
        plain = self.run_replay(log)
        self.assertEqual(plain.returncode, 0)
        self.assertIn("漢字", plain.stdout.decode("utf-8"))
        # Without a translation asked for, the notes are in Japanese.
        self.assertIn("制御シーケンスか文字の途中で終わっています", plain.stderr.decode())

    def test_no_log_or_a_wrong_command_line(self):
        out = subprocess.run([BIN, "--replay", self.dir.join("NONE.LOG")], capture_output=True,
                             timeout=30)
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"NONE.LOG", out.stderr)
        for words in (["--replay"], ["--replay", "x", "--speed", "0"],
                      ["--replay", "x", "--max-gap", "soon"], ["--replay", "x", "--what"]):
            out = subprocess.run([BIN, *words], capture_output=True, timeout=30)
            self.assertEqual(out.returncode, 2, words)
            self.assertIn("使い方: korimena --replay".encode(), out.stderr)
        out = subprocess.run([BIN, "--replay"], capture_output=True, timeout=30,
                             env=dict(os.environ, LANG="en_US.UTF-8"))
        self.assertIn(b"korimena: --replay needs a file\nusage: korimena --replay", out.stderr)


if __name__ == "__main__":
    unittest.main()
