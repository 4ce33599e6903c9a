"""Started as Linux users start a serial terminal, run by the real binary.

`korimena LINKPATH` on socat's pty link shows what the far side sends; a profile of a
temporary XDG_CONFIG_HOME names the line, its speed, log and directory; `--list` reads a tree
that stands for sysfs and /dev; a signal ends the program at once while the macro reader or a
connect waits; a link left behind by a socat killed with -9 is not followed to the pty a new
shell got in its place; the F1 question and the F4 menu in English under LANG=en_US.UTF-8 and
in Japanese under C.UTF-8; a line that cannot be opened ends with status 1; and the bash
completion offers the options, devices and profiles.
"""

import os
import signal
import socket
import subprocess
import time
import unittest

from e2e_support import BIN, DEFAULT_TIMEOUT, ROOT, TempDir, Tmux, have, wait_until
from line_ends import SocatDevice
from process_info import comm, holds, state

ENGLISH = "env LC_ALL= LANG=en_US.UTF-8"


class ProgramInTmux:
    """KORIMENA started by `command` (words after the binary) in a tmux pane of its own."""

    def __init__(self, test, command, cwd, env=None, prefix=""):
        self.tmux = Tmux(f"{prefix} {BIN} {command}", env=env, cwd=cwd)
        test.addCleanup(self.tmux.kill)

    def quit(self):
        return self.tmux.quit()


@unittest.skipUnless(have("tmux", "socat"), "tmux and socat are needed")
class TheLineOnTheCommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.link = self.dir.join("ttyV0")

    def test_a_socat_link_named_on_the_command_line_is_the_line(self):
        device = SocatDevice(self.link)
        self.addCleanup(device.end)
        program = ProgramInTmux(self, f"/L:STARTUP.LOG {self.link}", self.dir.path)
        program.tmux.wait_screen("ログファイル STARTUP.LOG")
        device.write(b"hello from the far side\r\n")
        program.tmux.wait_screen("hello from the far side")
        program.tmux.literal("typed keys")
        device.wait_received(b"typed keys")
        self.assertNotIn("マクロ", program.tmux.screen())
        self.assertEqual(program.quit(), 0)
        with open(self.dir.join("STARTUP.LOG"), "rb") as f:
            self.assertEqual(f.read(), b"hello from the far side\r\n")

    def test_a_profile_of_the_configuration_names_the_line_speed_log_and_directory(self):
        device = SocatDevice(self.link)
        self.addCleanup(device.end)
        os.makedirs(self.dir.join("config", "korimena"))
        os.makedirs(self.dir.join("runs"))
        with open(self.dir.join("config", "korimena", "config"), "w") as f:
            f.write("[default]\nspeed = 2400\n"
                    f"[bench]\nwire = {self.link}\nspeed = 9600\nlog = BENCH.LOG\n"
                    f"directory = {self.dir.join('runs')}\ncolour = red\n")
        program = ProgramInTmux(self, "bench", self.dir.path,
                                env={"XDG_CONFIG_HOME": self.dir.join("config")},
                                prefix=f"XDG_CONFIG_HOME={self.dir.join('config')}")
        program.tmux.wait_screen("ログファイル BENCH.LOG")
        screen = program.tmux.screen()
        self.assertIn("転送速度 9600", screen)
        self.assertIn("config:8: 知らない設定です: colour", screen)
        device.write(b"profiled\r\n")
        program.tmux.wait_screen("profiled")
        self.assertEqual(program.quit(), 0)
        with open(self.dir.join("runs", "BENCH.LOG"), "rb") as f:
            self.assertEqual(f.read(), b"profiled\r\n")
        self.assertFalse(os.path.exists(self.dir.join("BENCH.LOG")))

    def test_a_line_that_cannot_be_opened_ends_with_status_one(self):
        r = subprocess.run([BIN, "/dev/null"], stdin=subprocess.DEVNULL, capture_output=True,
                           cwd=self.dir.path, env={**os.environ, "LC_ALL": "", "LANG": "C.UTF-8"},
                           timeout=DEFAULT_TIMEOUT)
        self.assertEqual(r.returncode, 1)
        out = r.stdout.decode("utf-8", "replace")
        self.assertIn("回線1: /dev/null: シリアルデバイスではありません", out)
        self.assertIn("回線のオープンに失敗しました。", out)


class SignalsEndEveryWait(unittest.TestCase):
    """SIGTERM while the program waits where a restarted call would wait for ever."""

    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)

    def ends_within_a_second(self, args, env=None, ready=lambda out: True):
        proc = subprocess.Popen([BIN, "/L:SIGNAL.LOG", *args], cwd=self.dir.path,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL,
                                env={**os.environ, "KORIMENA_CONSOLE": "raw", **(env or {})})
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        os.set_blocking(proc.stdout.fileno(), False)
        out = bytearray()

        def started():
            try:
                out.extend(os.read(proc.stdout.fileno(), 65536) or b"")
            except BlockingIOError:
                pass
            return ready(bytes(out))
        wait_until(started, what="the program at its wait")
        # The program is in its wait now; it must not be in it after a second.
        wait_until(lambda: state(proc.pid) == "S", what="the program asleep")
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=DEFAULT_TIMEOUT)
        took = time.monotonic() - start
        proc.stdout.close()
        proc.stdin.close()
        self.assertEqual(status, 0)
        self.assertLess(took, 1.0)
        return took

    def test_a_macro_fifo_without_a_writer(self):
        os.mkfifo(self.dir.join("fifo.mac"))
        self.ends_within_a_second(["fifo.mac"], ready=lambda out: b"SIGNAL.LOG" in out)
        self.assertTrue(os.path.exists(self.dir.join("SIGNAL.LOG")), "the log was opened and closed")

    def test_a_first_connect_that_hangs(self):
        # A listener whose queue is full: the next connect gets no answer at all.
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.listen(0)
        port = server.getsockname()[1]
        fillers = []
        for _ in range(4):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(c)
        self.addCleanup(lambda: [c.close() for c in fillers])
        self.ends_within_a_second([f"tcp:localhost:{port}"],
                                  ready=lambda out: "割り込み".encode("cp932") in out)


class ListOfDevices(unittest.TestCase):
    """--list on a tree that stands for / (sysfs, /dev and /run/lock in it)."""

    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        root = self.dir.path

        def write(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text + "\n")

        def link(path, to):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            os.symlink(to, os.path.join(root, path))

        usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"
        write(f"{usb}/idVendor", "10c4")
        write(f"{usb}/idProduct", "ea60")
        write(f"{usb}/serial", "0001")
        write(f"{usb}/product", "CP2102 USB to UART Bridge Controller")
        os.makedirs(os.path.join(root, "sys/bus/usb-serial/drivers/cp210x"))
        link(f"{usb}/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/cp210x")
        link(f"{usb}/1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0")
        link("sys/class/tty/ttyUSB0", f"../../{usb[4:]}/1-2:1.0/ttyUSB0/tty/ttyUSB0")
        os.makedirs(os.path.join(root, "sys/devices/virtual/tty/tty1"))
        link("sys/class/tty/tty1", "../../devices/virtual/tty/tty1")
        write("dev/ttyUSB0", "")
        write("dev/tty1", "")
        link("dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", "../../ttyUSB0")
        # Locked by a live process: this test's own.
        write("run/lock/LCK..ttyUSB0", "%10d" % os.getpid())

    def listed(self, lang):
        r = subprocess.run([BIN, "--list"], capture_output=True, timeout=DEFAULT_TIMEOUT,
                           env={**os.environ, "KORIMENA_LIST_ROOT": self.dir.path,
                                "LC_ALL": "", "LANG": lang})
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode("utf-8").splitlines()

    def test_the_ports_by_their_stable_names_with_driver_usb_ids_and_holder(self):
        me = "%s (%%s %d)" % (comm(os.getpid()), os.getpid())
        stable = "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0 -> /dev/ttyUSB0"
        self.assertEqual(self.listed("C.UTF-8"), [
            f"{stable}  cp210x  USB 10c4:ea60  シリアル番号 0001  "
            f"\"CP2102 USB to UART Bridge Controller\"  使用中: " + me % "プロセス"])
        self.assertEqual(self.listed("en_US.UTF-8"), [
            f"{stable}  cp210x  USB 10c4:ea60  serial 0001  "
            f"\"CP2102 USB to UART Bridge Controller\"  in use by " + me % "pid"])


@unittest.skipUnless(have("tmux", "socat"), "tmux and socat are needed")
class AStaleLinkIsNotFollowed(unittest.TestCase):
    """socat killed with -9 leaves its link to /dev/pts/N; a new shell gets /dev/pts/N."""

    def test_the_shell_behind_the_old_link_is_left_alone(self):
        d = TempDir()
        self.addCleanup(d.cleanup)
        link = d.join("ttyV0")
        first = SocatDevice(link)
        self.addCleanup(first.end)
        target = first.target
        program = ProgramInTmux(self, f"/L:STARTUP.LOG {link}", d.path)
        program.tmux.wait_screen("ログファイル STARTUP.LOG")
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait(DEFAULT_TIMEOUT)
        program.tmux.wait_screen("回線1: 接続が切れました")
        self.assertTrue(os.path.islink(link), "socat left its link")
        # A new shell, on the number the system gives out next: socat's, if nobody took it.
        shell = Tmux("sh", cwd=d.path)
        self.addCleanup(shell.kill)
        tty = shell.tmux("display-message", "-p", "-t", "t", "#{pane_tty}").stdout.strip()
        if tty != target:
            self.skipTest(f"the new shell got {tty}, not {target}: another program took it")
        # A change in the link's directory makes the program look at the link.
        os.chmod(d.path, 0o700)
        time.sleep(1.5)  # a window for a look that must not take the shell, not a wait
        self.assertNotIn("再び接続しました", program.tmux.screen())
        self.assertFalse(holds(program.tmux.pane_pid(), tty))
        shell.literal("stty -a | grep -o ' icanon'; echo ok-$((40 + 2))")
        shell.keys("Enter")
        shell.wait_screen("ok-42")
        self.assertIn(" icanon", shell.screen(), "the shell's terminal is not raw")
        # The link made again by a new socat: the line is back there.
        os.unlink(link)
        second = SocatDevice(link)
        self.addCleanup(second.end)
        program.tmux.wait_screen(f"回線1: 再び接続しました ({link})")
        second.write(b"second socat\r\n")
        program.tmux.wait_screen("second socat")
        self.assertEqual(program.quit(), 0)


@unittest.skipUnless(have("tmux"), "tmux is needed")
class Languages(unittest.TestCase):
    """The F1 question, the F4 menu and the label line in each language."""

    CASES = (
        ("", "ＫＯＲＩＭＥＮＡ を終了しますか？[Y/N]",
         ("ＴＡＤＲＯ", "ＸＭＯＤＥＭ(128/SUM)", "ＹＭＯＤＥＭ", "テキスト送信"),
         ("終 了", "送 信", "受 信"), "ログファイル"),
        (ENGLISH, "Quit KORIMENA? [Y/N]",
         ("TADRO", "XMODEM (128/SUM)", "YMODEM", "Text send"), ("Quit", "Send", "Recv"),
         "Log file"),
    )

    def test_the_question_the_menu_and_the_labels(self):
        for prefix, question, items, labels, log_line in self.CASES:
            with self.subTest(english=bool(prefix)):
                d = TempDir()
                self.addCleanup(d.cleanup)
                program = ProgramInTmux(self, "/L:STARTUP.LOG", d.path, prefix=prefix)
                program.tmux.wait_screen(log_line)
                bottom = program.tmux.screen().rstrip("\n").splitlines()[-1]
                for label in labels:
                    self.assertIn(label, bottom)
                program.tmux.keys("F4")
                program.tmux.wait_screen(items[-1])
                screen = program.tmux.screen()
                for item in items:
                    self.assertIn(item, screen)
                program.tmux.keys("Escape")
                wait_until(lambda: items[-1] not in program.tmux.screen(), what="the menu gone")
                program.tmux.keys("F1")
                program.tmux.wait_screen(question)
                program.tmux.literal("n")
                wait_until(lambda: question not in program.tmux.screen(), what="the question gone")
                self.assertEqual(program.quit(), 0)


class BashCompletion(unittest.TestCase):
    def complete(self, line, env):
        script = ('source "$1"; COMP_LINE="$2"; COMP_POINT=${#2}; _korimena; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        r = subprocess.run(["bash", "-c", script, "_", os.path.join(ROOT, "completion", "korimena"),
                            line], capture_output=True, text=True, env=env,
                           timeout=DEFAULT_TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()

    def test_options_speeds_devices_and_profiles(self):
        d = TempDir()
        self.addCleanup(d.cleanup)
        os.makedirs(d.join("korimena"))
        with open(d.join("korimena", "config"), "w") as f:
            f.write("[default]\nspeed = 9600\n[lab]\nwire = pty\n[ bench ]\n")
        env = {**os.environ, "XDG_CONFIG_HOME": d.path}
        self.assertEqual(self.complete("korimena --l", env), ["--list"])
        self.assertEqual(self.complete("korimena /B:115", env), ["115200"])  # after the colon
        self.assertEqual(self.complete("korimena -p:3", env), ["3", "30", "31", "32"])
        self.assertEqual(self.complete("korimena la", env), ["lab"])
        self.assertIn("bench", self.complete("korimena ", env))
        self.assertNotIn("default", self.complete("korimena ", env))
        ttys = sorted(p for p in os.listdir("/dev") if p.startswith("ttyS"))
        if ttys:
            self.assertIn("/dev/" + ttys[0], self.complete("korimena /dev/ttyS", env))


if __name__ == "__main__":
    unittest.main()
