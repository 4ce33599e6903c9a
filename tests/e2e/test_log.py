"""The log follows the line: what arrives reaches the file on disk while the session runs, so
`tail -f` shows it and a program killed outright loses at most the last second."""

import os
import signal
import subprocess
import unittest

from e2e_support import BIN, TempDir, wait_until
from line_ends import PtyLine

# Held bytes are written once they have waited a second; this bound leaves room for a busy
# machine without letting a log that waits for a 4096-byte block or the shutdown pass.
ON_DISK_WITHIN = 5.0


class LogFollowsTheLine(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.line = PtyLine()
        self.log = self.dir.join("FOLLOW.LOG")
        self.out = open(self.dir.join("console.out"), "wb")
        env = dict(os.environ, KORIMENA_LINE1=self.line.path, KORIMENA_CONSOLE="raw")
        # No terminal: the session runs on its own until it is signalled.
        self.proc = subprocess.Popen([BIN, "/L:" + self.log], cwd=self.dir.path, env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists(self.log), what="the log file")

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.close()
        self.line.close()
        self.dir.cleanup()

    def on_disk(self):
        with open(self.log, "rb") as f:
            return f.read()

    def shown(self):
        with open(self.dir.join("console.out"), "rb") as f:
            return f.read()

    def send_and_see_it_logged(self, sent, piece):
        self.line.write(piece)
        sent += piece
        wait_until(lambda: self.on_disk() == sent, ON_DISK_WITHIN,
                   what=f"{len(sent)} bytes in the log")
        return sent

    def test_log_grows_on_disk_during_a_quiet_session(self):
        sent = b""
        # Every byte value, a short line, and more than a block, each in its own burst.
        for piece in (bytes(range(256)), b"login: ", os.urandom(5000)):
            sent = self.send_and_see_it_logged(sent, piece)
            self.assertIsNone(self.proc.poll())
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(30), 0)
        self.assertEqual(self.on_disk(), sent)

    def test_sigkill_loses_at_most_the_last_second(self):
        sent = b""
        for piece in (b"first part\r\n", bytes(range(256)) * 3):
            sent = self.send_and_see_it_logged(sent, piece)
        last = b"the last moment\r\n"
        self.line.write(last)
        # (The console shows a line feed as CR LF.)
        wait_until(lambda: b"the last moment" in self.shown(), what="the last bytes shown")
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)
        log = self.on_disk()
        # Everything from before the last second, in order; of the last second, a beginning.
        self.assertEqual(log[:len(sent)], sent)
        self.assertTrue((sent + last).startswith(log), log[len(sent):])


if __name__ == "__main__":
    unittest.main()
