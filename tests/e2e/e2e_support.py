"""Shared pieces of the end-to-end tests: the binary, bounded waits, tmux and ptys."""

import fcntl
import os
import shutil
import subprocess
import tempfile
import threading
import time
import uuid

from process_info import CpuUse, state, zombie_status

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.abspath(os.environ.get("KORIMENA_BIN", os.path.join(ROOT, "build", "korimena")))
# One protocol run of the program on line 1, through its starters (tests/driver).
DRIVER = os.path.abspath(os.environ.get(
    "KORIMENA_XFER_DRIVER", os.path.join(os.path.dirname(BIN), "korimena_xfer_driver")))

# The program's messages in its own language, Japanese, whatever the locale of the shell that
# runs the tests: a test that wants English asks for it.
for _name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
    os.environ.pop(_name, None)
os.environ["LANG"] = "C.UTF-8"

# Generous bounds: the tests must pass on a busy two-core machine.
DEFAULT_TIMEOUT = 30.0
F_SETPIPE_SZ = 1031  # fcntl: a pipe's size


def wait_until(condition, timeout=DEFAULT_TIMEOUT, interval=0.02, what="condition"):
    """Polls condition() until it is true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def sjis(text):
    return text.encode("cp932")


class Session:
    """KORIMENA in its terminal session on `line` without a terminal: keys from a pipe, the
    display (raw bytes) into a pipe that a reader thread empties, at most `display_rate` bytes
    a second when given; the log in cwd/SESSION.LOG."""

    def __init__(self, wire, cwd, line=1, speed=9600, display_rate=None):
        env = dict(os.environ, KORIMENA_CONSOLE="raw")
        env[f"KORIMENA_LINE{line}"] = wire
        if line == 0:
            env["KORIMENA_TOVBIOS"] = "off"
        self.log_path = os.path.join(cwd, "SESSION.LOG")
        self.proc = subprocess.Popen([BIN, f"/P:{line}", f"/B:{speed}", "/L:SESSION.LOG"],
                                     cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if display_rate:
            fcntl.fcntl(self.proc.stdout.fileno(), F_SETPIPE_SZ, 4096)
        self.rate = display_rate
        self.display = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1024 if self.rate else 65536)
            if not chunk:
                return
            with self.lock:
                self.display += chunk
            if self.rate:
                # The slow display itself, not a wait for anything: it paces the reading.
                time.sleep(len(chunk) / self.rate)

    def shown(self):
        with self.lock:
            return bytes(self.display)

    def wait_shown(self, data, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: data in self.shown(), timeout, what=f"{data[:60]!r} on the display")

    def type(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self):
        """Ends the program as a SIGTERM from another process does; its status and the log."""
        self.proc.terminate()
        status = self.proc.wait(timeout=DEFAULT_TIMEOUT)
        self.reader.join(timeout=DEFAULT_TIMEOUT)
        with open(self.log_path, "rb") as f:
            return status, f.read()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=DEFAULT_TIMEOUT)
        self.proc.stdin.close()
        self.proc.stdout.close()


class Tmux:
    """One tmux server of its own, with one window running a command in a real terminal."""

    def __init__(self, command, env=None, cwd=None, width=80, height=25):
        self.socket = f"korimena-{uuid.uuid4().hex[:8]}"
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env.setdefault("TERM", "xterm-256color")
        full_env["LANG"] = "C.UTF-8"
        full_env["LC_ALL"] = "C.UTF-8"
        self.env = full_env
        args = ["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                "-x", str(width), "-y", str(height), "-s", "t"]
        for k in ("KORIMENA_LINE0", "KORIMENA_LINE1", "KORIMENA_LINE2", "KORIMENA_TOVBIOS",
                  "KORIMENA_CONSOLE", "KORIMENA_NAMES", "TZ"):
            if k in (env or {}):
                args += ["-e", f"{k}={env[k]}"]
        args.append(command)
        subprocess.run(args, check=True, env=full_env, cwd=cwd)
        self.tmux("set-option", "-g", "remain-on-exit", "on")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=check, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def literal(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t").stdout

    def wait_screen(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.screen(), timeout, what=f"{text!r} on the screen")

    def pane_dead(self):
        out = self.tmux("display-message", "-p", "-t", "t", "#{pane_dead} #{pane_dead_status}",
                        check=False).stdout.split()
        return out if len(out) >= 2 and out[0] == "1" else None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        pid = self.pane_pid()

        def ended():
            dead = self.pane_dead()
            if dead:
                return [int(dead[1])]
            # tmux may leave a finished program a zombie for a while without marking the pane
            # dead; the kernel already has its exit status.
            status = zombie_status(pid)
            return None if status is None else [status]

        return wait_until(ended, timeout, what="the program's exit")[0]

    def quit(self):
        """F1 and y, as a user quits the program in the pane: its exit status."""
        pid = self.pane_pid()
        self.keys("F1")
        self.wait_screen("[Y/N]")
        self.literal("y")
        try:
            return self.wait_exit()
        except AssertionError:
            raise AssertionError(f"no exit after F1 y (state {state(pid) or 'gone'}):\n"
                                 + self.screen())

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").stdout.strip())

    def kill(self):
        self.tmux("kill-server", check=False)


class RecordedProgram:
    """KORIMENA as a tmux pane of its own, so the pane's pid is the program's; everything it
    writes is recorded in cwd/screen.out, so a notice can be counted after it has scrolled
    away (or the menus have erased it)."""

    def __init__(self, args, env, cwd):
        self.output = os.path.join(cwd, "screen.out")
        # The program waits for a key before it starts, so the recording misses nothing.
        self.tmux = Tmux(f"read; exec {BIN} {args}", env=env, cwd=cwd)
        self.tmux.tmux("pipe-pane", "-t", "t", "cat > " + self.output)
        self.tmux.keys("Enter")
        self.tmux.wait_screen("ログファイル")
        self.pid = self.tmux.pane_pid()

    def said(self, text):
        """How often the program has written text."""
        with open(self.output, "rb") as f:
            return f.read().decode("utf-8", "replace").count(text)

    def wait_said(self, text, times=1, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: self.said(text) >= times, timeout, what=f"{text!r} from the program")


def random_file(path, size, mtime=None):
    """Writes `size` random bytes to path, stamped with mtime when given; returns path."""
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def have(*programs):
    return all(shutil.which(p) for p in programs)


# A spinning program takes a whole core, one that polls every few milliseconds wakes a hundred
# times a second or more; the idle program sleeps in its one wait and wakes for what arrives
# (keys, a retry): 0.1% of a core and a few wake-ups a second at the most, on a loaded machine
# too. As schedstat counts CPU to the nanosecond, half a second tells them apart by far.
IDLE_WINDOW = 0.5
IDLE_SHARE = 0.01  # of one core
IDLE_WAKEUPS = 20  # a second


def assert_idle(test, pid, when, since=None):
    """Fails `test` when the process spins: uses more than IDLE_SHARE of a core or wakes
    more than IDLE_WAKEUPS times a second, from now or since `since` (a CpuUse taken before
    a wait the test makes anyway), over IDLE_WINDOW seconds at least."""
    use = since or CpuUse(pid)
    left = IDLE_WINDOW - use.seconds()
    if left > 0:
        time.sleep(left)  # a measurement window, not a wait for a condition
    share, wakeups, seconds = use.since()
    what = f"{share:.2%} of a core, {wakeups:.0f} wake-ups a second over {seconds:.1f} s {when}"
    test.assertLess(share, IDLE_SHARE, what)
    test.assertLess(wakeups, IDLE_WAKEUPS, what)


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="korimena-e2e-")

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
