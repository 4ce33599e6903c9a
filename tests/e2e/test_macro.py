"""Macros run by the real binary: the dial-and-fetch example against a scripted modem, and
unattended transfers against lrzsz and a second KORIMENA. Every run must end by itself
(EOT) or through the normal shutdown, with exit status 0 and identical files."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from e2e_support import BIN, ROOT, have, sjis, wait_until
from line_ends import SocatPair

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "modem_peer.py")

RUN_LIMIT = 120  # seconds any one run may take


EXAMPLE = """\
* dial and fetch
:START
SEND("ATZ\\r")
WAIT("OK")
SLEEP(2)
SEND("ATD123\\r")
SWITCH
CASE("CONNECT")
GOTO(LOGIN)
CASE("BUSY")
SLEEP(30)
GOTO(START)
END
:LOGIN
TADRO(D,"")
EXIT
"""


@unittest.skipUnless(os.access(BIN, os.X_OK), "korimena not built")
class MacroRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korimena_e2e_macro_")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def start(self, name, macro, wire, cwd=None, dos=True):
        """Starts korimena on line 1 with `macro`; its console goes to NAME.out."""
        text = macro.replace("\n", "\r\n") if dos else macro
        self.write(name + ".MAC", text.encode("cp932"))
        env = dict(os.environ)
        env.pop("TZ", None)
        env["KORIMENA_LINE1"] = wire
        env["KORIMENA_CONSOLE"] = "raw"
        out = open(self.path(name + ".out"), "wb")
        err = open(self.path(name + ".err"), "wb")
        cwd = cwd or self.dir
        # Named relative to cwd, as on the PC-98 (absolute paths: test_names).
        macro_path = os.path.relpath(self.path(name + ".MAC"), cwd)
        p = subprocess.Popen([BIN, "/L:" + name + ".LOG", macro_path],
                             stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             cwd=cwd, env=env)
        out.close()
        err.close()
        self.procs.append(p)
        return p

    def output(self, name):
        return self.read(name + ".out")

    def finish(self, p, name):
        try:
            status = p.wait(RUN_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end by itself; console:\n%r\nstderr:\n%r"
                      % (name, self.output(name)[-2000:], self.read(name + ".err")[-2000:]))
        self.assertEqual(status, 0, self.read(name + ".err"))
        out = self.output(name)
        self.assertIn(sjis("マクロを実行します。"), out)
        self.assertIn(sjis("マクロが終了しました。"), out)
        self.assertNotIn(sjis("マクロを中断しました。"), out)
        return out

    # ---- the example macro against a scripted modem ----

    def run_example(self, macro, answers):
        payload = os.urandom(3000)
        os.mkdir(self.path("remote"))
        with open(self.path("remote", "FETCH.DAT"), "wb") as f:
            f.write(payload)
        modem_log = self.path("modem.log")
        wire = "exec:%s %s --answers %s --log %s --send %s" % (
            sys.executable, PEER, answers, modem_log, self.path("remote", "FETCH.DAT"))
        p = self.start("EXAMPLE", macro, wire)
        done = sjis("マクロが終了しました。")
        wait_until(lambda: done in self.output("EXAMPLE") or p.poll() is not None, RUN_LIMIT,
                   what="the end of the macro")
        self.assertIsNone(p.poll(), "EXIT must lead to the session, not end the program")
        # The session follows EXIT; the host's request to end takes the normal shutdown.
        p.send_signal(signal.SIGTERM)
        self.finish(p, "EXAMPLE")
        self.assertEqual(self.read("FETCH.DAT"), payload)
        with open(modem_log, "rb") as f:
            sent = f.read()
        log = self.read("EXAMPLE.LOG")
        self.assertIn(b"CONNECT", log)  # what arrived during the waits was logged
        return sent, log

    def test_example_connects_reaches_login_and_receives_by_tadro(self):
        sent, log = self.run_example(EXAMPLE, "CONNECT")
        self.assertTrue(sent.startswith(b"ATZ\rATD123\r"), sent)
        self.assertIn(b"OK", log)

    def test_example_redials_after_busy(self):
        sent, log = self.run_example(EXAMPLE.replace("SLEEP(30)", "SLEEP(1)"), "BUSY,CONNECT")
        self.assertTrue(sent.startswith(b"ATZ\rATD123\rATZ\rATD123\r"), sent)
        self.assertIn(b"BUSY", log)

    @unittest.skipUnless(have("sb"), "lrzsz not installed")
    def test_readme_dial_and_fetch_example_against_a_modem_and_sb(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        start = readme.index("```\n* DIAL.MAC") + 4
        macro = readme[start:readme.index("```", start)]
        # Shorter waits than a real modem needs; the rest as printed.
        for long, short in (("TIMEOUT(60,REDIAL)", "TIMEOUT(3,REDIAL)"), ("SLEEP(30)", "SLEEP(1)")):
            self.assertIn(long, macro)
            macro = macro.replace(long, short)
        payload = os.urandom(20000)
        os.mkdir(self.path("remote"))
        with open(self.path("remote", "news.txt"), "wb") as f:
            f.write(payload)
        modem_log = self.path("modem.log")
        # No answer to the first dial (the timeout dials again), then BUSY, NO CARRIER, CONNECT.
        wire = "exec:%s %s --answers SILENT,BUSY,NO_CARRIER,CONNECT --login guest --home %s " \
               "--log %s" % (sys.executable, PEER, self.path("remote"), modem_log)
        p = self.start("DIAL", macro, wire)
        self.finish(p, "DIAL")
        self.assertEqual(self.read("news.txt"), payload)
        with open(modem_log, "rb") as f:
            sent = f.read()
        self.assertEqual(sent.count(b"ATZ\r"), 4, sent)
        self.assertEqual(sent.count(b"ATDT0312345678\r"), 4, sent)
        for step in (b"guest\r", b"sb --ymodem news.txt\r", b"+++", b"ATH0\r"):
            self.assertIn(step, sent)
        self.assertLess(sent.index(b"+++"), sent.index(b"ATH0\r"))
        # A log name shorter than five letters gets the month and day: DIALmmdd.LOG.
        logs = [n for n in os.listdir(self.dir) if n.startswith("DIAL") and n.endswith(".LOG")]
        self.assertEqual(len(logs), 1, logs)
        self.assertIn(b"login: ", self.read(logs[0]))

    # ---- unattended transfers against lrzsz ----

    def test_transfers_with_lrzsz_then_eot(self):
        cases = [
            # name, the peer's command in remote/, the macro, the file there and here, its size,
            # what the console shows
            ("YDOWN", "sb --ymodem YDOWN.BIN", 'YMODEM(D,"in/")', "YDOWN.BIN", "in/YDOWN.BIN",
             16 * 1024, None),
            # Lower case: rb turns an all-capital name into lower case.
            ("YUP", "rb --ymodem", 'YMODEM(U,"yup.bin")', "yup.bin", "yup.bin", 5000, None),
            ("XUP", "rx XUP.BIN", 'XMODEM(U,"XUP.BIN")', "XUP.BIN", "XUP.BIN", 128 * 40, None),
            ("XDOWN", "sx XDOWN.BIN", 'XMODEM(D,"XIN.BIN")', "XDOWN.BIN", "XIN.BIN", 128 * 40,
             "ＸＭＯＤＥＭ受信 XIN.BIN"),
        ]
        for name, command, macro, there, here, size, shown in cases:
            with self.subTest(name):
                peer = command.split()[0]
                if not have(peer):
                    self.skipTest(peer + " (lrzsz) is not installed")
                work = self.path(name)
                os.makedirs(os.path.join(work, "remote"))
                os.makedirs(os.path.join(work, "in"))
                there, here = os.path.join(work, "remote", there), os.path.join(work, here)
                sent, got = (here, there) if peer in ("rb", "rx") else (there, here)
                payload = os.urandom(size)
                with open(sent, "wb") as f:
                    f.write(payload)
                wire = "exec:cd %s && exec %s 2>/dev/null" % (os.path.join(work, "remote"),
                                                               command)
                p = self.start(name, macro + "\nEOT\n", wire, cwd=work)
                out = self.finish(p, name)
                # A receiving peer may still be closing its file when the program has ended.
                wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == size, 10,
                           what=f"{peer}'s file")
                with open(got, "rb") as f:
                    self.assertEqual(f.read(), payload)
                if shown:
                    self.assertIn(sjis(shown), out)

    # ---- a TADRO batch between two KORIMENAs ----

    @unittest.skipUnless(have("socat"), "socat not installed")
    def test_tadro_batch_of_three_into_a_second_korimena(self):
        a, b = self.path("pty_a"), self.path("pty_b")
        self.addCleanup(SocatPair(a, b).stop)
        os.mkdir(self.path("send"))
        os.mkdir(self.path("recv"))
        os.mkdir(self.path("recv", "in"))
        stamp = 803191470  # 1995-06-15 13:44:30 JST, an even second
        files = {"ONE.DAT": os.urandom(1), "TWO.TXT": os.urandom(1000),
                 "THREE.BIN": os.urandom(3000)}
        for name, data in files.items():
            with open(self.path("send", name), "wb") as f:
                f.write(data)
            os.utime(self.path("send", name), (stamp, stamp))
        receiver = self.start("RECV", 'TADRO(D,"in/")\nEOT\n', b, cwd=self.path("recv"))
        sender = self.start("SEND", 'TADRO(B,"ONE.DAT")\nTADRO(B,"TWO.TXT")\n'
                            'TADRO(U,"THREE.BIN")\nEOT\n', a, cwd=self.path("send"))
        self.finish(sender, "SEND")
        self.finish(receiver, "RECV")
        for name, data in files.items():
            got = self.path("recv", "in", name)
            with open(got, "rb") as f:
                self.assertEqual(f.read(), data, name)
            self.assertEqual(int(os.stat(got).st_mtime), stamp, name)


if __name__ == "__main__":
    unittest.main()
