"""ZMODEM against lrzsz's sz and rz both ways and against a second KORIMENA, through exec:,
the program's own pty, a device path (a socat pty link) and telnet: to ser2net, through the
one-call transfer driver; and in tmux, a host shell's sz and rz started from the session."""

import os
import re
import shlex
import signal
import subprocess
import time
import unittest

from e2e_support import (BIN, DRIVER, TempDir, Tmux, file_bytes, have,
                         random_file, wait_until)
from ser2net_support import Ser2net

MTIME = 1700000000  # an even second: DOS times keep seconds in steps of two
TRANSFER_TIMEOUT = 120
# Bytes a ZMODEM sender must escape or a network could take: IAC, ZDLE, XON, "@" CR.
AWKWARD = b"\xff\xff\x18\x11\x13\x91\x93@\r@\x8d\r\n\x00\x7f"


def awkward_file(path, size, mtime=MTIME):
    """`size` bytes, random but for the awkward ones spread through them."""
    data = bytearray(os.urandom(size))
    for at in range(0, size, 997):
        piece = AWKWARD[:size - at]
        data[at:at + len(piece)] = piece
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))
    return path


def said(output, text):
    """Whether the driver's console output holds text (UTF-8 or Shift-JIS)."""
    return text.encode() in output or text.encode("cp932") in output


@unittest.skipUnless(have("sz", "rz", "socat") and os.path.exists(DRIVER),
                     "lrzsz, socat or the transfer driver missing")
class ZmodemLrzszTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.peer_dir = self.tmp.join("peer")
        self.our_dir = self.tmp.join("ours")
        os.makedirs(self.peer_dir)
        os.makedirs(self.our_dir)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                p.wait(timeout=10)
        self.tmp.cleanup()

    def background(self, argv, cwd):
        p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(p)
        return p

    def wire(self, command, how):
        """The KORIMENA_LINE1 value that puts `command` (run in the peer's directory) at the far
        end: exec:, or a device path (a socat pty link)."""
        if how == "exec":
            return "exec:cd " + shlex.quote(self.peer_dir) + " && " + command
        link = self.tmp.join(f"line{len(self.processes)}")
        self.background(["socat", f"PTY,raw,echo=0,link={link}", f"SYSTEM:{command}"],
                        self.peer_dir)
        wait_until(lambda: os.path.exists(link), 10, what="the socat pty")
        return link

    def drive(self, line, mode, *args, env=None):
        """The driver on line 1: its exit status and its console output."""
        full = dict(os.environ, KORIMENA_LINE1=line, **(env or {}))
        full.pop("KORIMENA_CONSOLE", None)
        done = subprocess.run([DRIVER, mode, *args], env=full, cwd=self.our_dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TRANSFER_TIMEOUT)
        return done.returncode, done.stdout

    def assert_same(self, ours, theirs):
        self.assertTrue(file_bytes(ours) == file_bytes(theirs), f"{ours} differs from {theirs}")

    # ---- sz into our receive ----

    def test_sz_in_every_mode_into_our_receive(self):
        sizes = [0, 1, 1025, 1 << 20]
        for name in [f"s{size}.bin" for size in sizes]:
            awkward_file(os.path.join(self.peer_dir, name), int(name[1:-4]))
        names = " ".join(f"s{size}.bin" for size in sizes)
        for how in ("exec", "device"):
            for options in ("", "-e", "-8", "-w 4096"):
                with self.subTest(wire=how, sz=options):
                    for n in os.listdir(self.our_dir):
                        os.remove(os.path.join(self.our_dir, n))
                    rc, out = self.drive(self.wire(f"sz -q {options} {names}", how),
                                         "zmodem-receive", ".")
                    self.assertEqual(rc, 4, out)  # the end of the batch
                    self.assertTrue(said(out, "合計: 4 ファイル"), out)
                    for size in sizes:
                        got = os.path.join(self.our_dir, f"s{size}.bin")
                        self.assert_same(got, os.path.join(self.peer_dir, f"s{size}.bin"))
                        self.assertEqual(int(os.stat(got).st_mtime), MTIME)

    def test_a_batch_of_three_with_a_japanese_name_both_ways(self):
        names = ["first.bin", "日本語のファイル.txt", "third file.bin"]
        for i, name in enumerate(names):
            awkward_file(os.path.join(self.peer_dir, name), 3000 * (i + 1))
        rc, out = self.drive(self.wire("sz -q " + shlex.join(names), "exec"), "zmodem-receive",
                             ".")
        self.assertEqual(rc, 4, out)
        for name in names:
            self.assert_same(os.path.join(self.our_dir, name), os.path.join(self.peer_dir, name))
        # Back again into rz, the names in UTF-8 for a Linux peer.
        back = self.tmp.join("back")
        os.makedirs(back)
        rc, out = self.drive("exec:cd " + shlex.quote(back) + " && rz -q", "zmodem-send", *names,
                             env={"KORIMENA_NAMES": "utf8"})
        self.assertEqual(rc, 0, out)
        self.assertTrue(said(out, "合計: 3 ファイル  18000 バイト"), out)
        for name in names:
            wait_until(lambda: os.path.exists(os.path.join(back, name)), 10, what=name)
            self.assert_same(os.path.join(back, name), os.path.join(self.our_dir, name))

    def test_sz_r_resumes_a_receive_stopped_with_esc(self):
        src = awkward_file(os.path.join(self.peer_dir, "big.bin"), 3 << 20)
        env = dict(os.environ, KORIMENA_LINE1=self.wire("sz -q big.bin", "exec"))
        env.pop("KORIMENA_CONSOLE", None)
        ours = subprocess.Popen([DRIVER, "zmodem-receive", "."], env=env, cwd=self.our_dir,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        self.processes.append(ours)

        def received_a_part():
            return any(n.startswith(".korimena-") and
                       os.path.getsize(os.path.join(self.our_dir, n)) >= 100000
                       for n in os.listdir(self.our_dir))
        wait_until(received_a_part, what="a part of the file received")
        out, _ = ours.communicate(input=b"\x1b", timeout=TRANSFER_TIMEOUT)
        self.assertEqual(ours.returncode, 255, out)
        part = os.path.join(self.our_dir, "big.bin.part")
        self.assertTrue(os.path.exists(part), out)
        kept = os.path.getsize(part)
        self.assertEqual(file_bytes(part), file_bytes(src)[:kept])
        rc, out = self.drive(self.wire("sz -q -r big.bin", "exec"), "zmodem-receive", ".")
        self.assertEqual(rc, 4, out)
        self.assertTrue(said(out, f"big.bin.part の {kept} バイトに続けて受信"), out)
        self.assert_same(os.path.join(self.our_dir, "big.bin"), src)
        self.assertFalse(os.path.exists(part))

    def test_sz_y_never_replaces(self):
        src = awkward_file(os.path.join(self.peer_dir, "f.bin"), 5000)
        with open(os.path.join(self.our_dir, "f.bin"), "wb") as f:
            f.write(b"mine")
        rc, out = self.drive(self.wire("sz -q -y f.bin", "exec"), "zmodem-receive", ".")
        self.assertEqual(rc, 4, out)
        self.assertEqual(file_bytes(os.path.join(self.our_dir, "f.bin")), b"mine")
        self.assert_same(os.path.join(self.our_dir, "f.bin.1"), src)
        self.assertTrue(said(out, "上書きの指定は受け付けず"), out)

    # ---- our send into rz ----

    def test_our_send_into_rz_and_rz_e(self):
        names = ["up.bin", "empty.bin"]
        awkward_file(os.path.join(self.our_dir, "up.bin"), (1 << 20) + 3)
        awkward_file(os.path.join(self.our_dir, "empty.bin"), 0)
        for how in ("exec", "device"):
            for options in ("", "-e"):
                with self.subTest(wire=how, rz=options):
                    for name in names:
                        if os.path.exists(os.path.join(self.peer_dir, name)):
                            os.remove(os.path.join(self.peer_dir, name))
                    rc, out = self.drive(self.wire(f"rz -q {options}", how), "zmodem-send",
                                         *names)
                    self.assertEqual(rc, 0, out)
                    self.assertTrue(said(out, "合計: 2 ファイル"), out)
                    for name in names:
                        got = os.path.join(self.peer_dir, name)
                        wait_until(lambda: os.path.exists(got), 10, what="rz's " + name)
                        self.assert_same(got, os.path.join(self.our_dir, name))

    def test_korimena_to_korimena_over_a_pty_pair(self):
        a, b = self.tmp.join("ptyA"), self.tmp.join("ptyB")
        self.background(["socat", f"PTY,raw,echo=0,link={a}", f"PTY,raw,echo=0,link={b}"],
                        self.tmp.path)
        wait_until(lambda: os.path.exists(a) and os.path.exists(b), 10, what="the pty pair")
        names = ["one.bin", "two.bin"]
        for i, name in enumerate(names):
            awkward_file(os.path.join(self.our_dir, name), 200000 * (i + 1) + 7)
        env = dict(os.environ, KORIMENA_LINE1=b)
        env.pop("KORIMENA_CONSOLE", None)
        receiver = subprocess.Popen([DRIVER, "zmodem-receive", self.peer_dir], env=env,
                                    cwd=self.peer_dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.processes.append(receiver)
        rc, out = self.drive(a, "zmodem-send", *names)
        self.assertEqual(rc, 0, out)
        theirs, _ = receiver.communicate(timeout=TRANSFER_TIMEOUT)
        self.assertEqual(receiver.returncode, 4, theirs)
        for name in names:
            self.assert_same(os.path.join(self.peer_dir, name), os.path.join(self.our_dir, name))

    def test_through_the_programs_own_pty(self):
        src = awkward_file(os.path.join(self.peer_dir, "p.bin"), 300000)
        env = dict(os.environ, KORIMENA_LINE1="pty")
        env.pop("KORIMENA_CONSOLE", None)
        ours = subprocess.Popen([DRIVER, "zmodem-receive", "."], env=env, cwd=self.our_dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        self.processes.append(ours)
        shown = b""
        notice = re.compile(rb"(?:line |\xe5\x9b\x9e\xe7\xb7\x9a)1: (/dev/pts/\d+)\r?\n")
        while not notice.search(shown):
            chunk = os.read(ours.stdout.fileno(), 4096)
            self.assertTrue(chunk, shown)
            shown += chunk
        path = notice.search(shown).group(1).decode()
        self.background(["socat", f"FILE:{path},raw,echo=0", "SYSTEM:sz -q p.bin"], self.peer_dir)
        rest, _ = ours.communicate(timeout=TRANSFER_TIMEOUT)
        self.assertEqual(ours.returncode, 4, shown + rest)
        self.assert_same(os.path.join(self.our_dir, "p.bin"), src)


@unittest.skipUnless(have("ser2net", "socat", "sz", "rz") and os.path.exists(DRIVER),
                     "ser2net, socat, lrzsz or the transfer driver missing")
class ZmodemSer2netTest(unittest.TestCase):
    """telnet: to ser2net: the 0xFF bytes (telnet's IAC) and "@" CR of the file reach the
    other end as they are, both ways."""

    def setUp(self):
        self.tmp = TempDir()
        self.server = Ser2net(self.tmp.path)
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=10)
        self.server.close()
        self.tmp.cleanup()

    def transfer(self, mode, arg, peer_argv, peer_dir, our_dir):
        env = dict(os.environ, KORIMENA_LINE1=self.server.wire())
        env.pop("KORIMENA_CONSOLE", None)
        ours = subprocess.Popen([DRIVER, mode, arg], env=env, cwd=our_dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        wait_until(lambda: self.server.device_open() or ours.poll() is not None,
                   what="ser2net opening the device")
        # lrzsz through a relay on the far pty, as the other ser2net tests run it.
        peer = subprocess.Popen(["socat", f"FILE:{self.server.far},raw,echo=0",
                                 "SYSTEM:" + shlex.join(peer_argv)], cwd=peer_dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.peers.append(peer)
        out, _ = ours.communicate(timeout=TRANSFER_TIMEOUT)
        peer.wait(timeout=TRANSFER_TIMEOUT)
        return ours.returncode, out

    def test_both_ways_through_telnet(self):
        ours, theirs = self.tmp.join("ours"), self.tmp.join("theirs")
        os.makedirs(ours)
        os.makedirs(theirs)
        up = awkward_file(os.path.join(ours, "up.bin"), 300000)
        rc, out = self.transfer("zmodem-send", "up.bin", ["rz", "-q"], theirs, ours)
        self.assertEqual(rc, 0, out)
        self.assertTrue(file_bytes(os.path.join(theirs, "up.bin")) == file_bytes(up))
        down = awkward_file(os.path.join(theirs, "down.bin"), 300000)
        rc, out = self.transfer("zmodem-receive", ".", ["sz", "-q", "down.bin"], theirs, ours)
        self.assertEqual(rc, 4, out)
        self.assertTrue(file_bytes(os.path.join(ours, "down.bin")) == file_bytes(down))


@unittest.skipUnless(have("sz", "rz", "socat", "tmux") and os.access(BIN, os.X_OK),
                     "lrzsz, socat, tmux or korimena missing")
class ZmodemStartedByTheHostTest(unittest.TestCase):
    """In tmux, KORIMENA on a host shell (an exec: wire, the shell on a pty of its own as on a
    serial host): sz and rz typed there start the transfer without a key."""

    PROMPT = "host$ "
    SHOWN_PROMPT = "host$"  # as tmux shows it: trailing blanks are not kept

    def setUp(self):
        self.tmp = TempDir()
        self.host = self.tmp.join("host")
        self.here = self.tmp.join("here")
        os.makedirs(self.host)
        os.makedirs(self.here)
        shell = (f"cd {shlex.quote(self.host)} && PS1={shlex.quote(self.PROMPT)} exec socat - "
                 "EXEC:'sh -i',pty,stderr,setsid,ctty,sane,echo=0")
        self.tmux = Tmux(BIN, env={"KORIMENA_LINE1": "exec:" + shell}, cwd=self.here,
                         width=100, height=30)
        self.tmux.wait_screen(self.SHOWN_PROMPT)

    def tearDown(self):
        self.tmux.kill()
        self.tmp.cleanup()

    def type_on_host(self, command):
        self.tmux.literal(command)
        self.tmux.keys("Enter")

    def prompts(self):
        return self.tmux.screen().count(self.SHOWN_PROMPT)

    def prompt_after(self, text):
        """Whether the host's prompt stands on the screen below `text`."""
        screen = self.tmux.screen()
        at = screen.find(text)
        return at >= 0 and self.SHOWN_PROMPT in screen[at:]

    def test_sz_on_the_host_lands_the_file_and_the_prompt_follows_at_once(self):
        src = awkward_file(os.path.join(self.host, "down.bin"), 200000)
        got = os.path.join(self.here, "down.bin")
        self.type_on_host("sz down.bin")
        wait_until(lambda: os.path.exists(got), what="the file landing")
        landed = time.monotonic()
        done = "Ｚ－ＭＯＤＥＭ受信 完了: down.bin  200000 バイト"
        wait_until(lambda: self.prompt_after(done), timeout=1.0,
                   what="the host's next prompt within a second")
        self.assertLess(time.monotonic() - landed, 1.0)
        self.assertTrue(file_bytes(got) == file_bytes(src))
        self.assertNotIn("B00000000", self.tmux.screen())  # nothing of the header is shown

    def test_rz_on_the_host_opens_the_send_dialog(self):
        src = awkward_file(os.path.join(self.here, "up.bin"), 200000)
        self.type_on_host("rz")
        self.tmux.wait_screen("File name")
        self.tmux.literal("up.bin")
        self.tmux.keys("Enter")
        got = os.path.join(self.host, "up.bin")
        wait_until(lambda: os.path.exists(got) and os.path.getsize(got) == 200000,
                   what="rz's file")
        self.assertTrue(file_bytes(got) == file_bytes(src))
        done = "Ｚ－ＭＯＤＥＭ送信 完了: up.bin  200000 バイト"
        wait_until(lambda: self.prompt_after(done), what="the prompt after the send")
        # ESC in the dialog ends the host's rz at once: its prompt comes back.
        before = self.prompts()
        self.type_on_host("rz")
        wait_until(lambda: "File name" in self.tmux.screen(), what="the dialog again")
        self.tmux.keys("Escape")
        wait_until(lambda: "File name" not in self.tmux.screen() and self.prompts() > before,
                   timeout=5, what="the prompt after rz ended")


if __name__ == "__main__":
    unittest.main()
