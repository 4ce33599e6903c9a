"""Shared pieces of the end-to-end tests: the binary, bounded waits, tmux and ptys."""

import os
import pty
import select
import shutil
import subprocess
import tempfile
import termios
import time
import tty
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("KORIMENA_BIN", os.path.join(ROOT, "build", "korimena"))

# Generous bounds: the tests must pass on a busy two-core machine.
DEFAULT_TIMEOUT = 30.0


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


class PtyLine:
    """A pseudo-terminal whose slave path KORIMENA opens as a device; the test holds the master."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.received = bytearray()

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [], 1.0)
            try:
                n = os.write(self.master, view)
            except BlockingIOError:
                continue
            view = view[n:]

    def pump(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                return
            if not chunk:
                return
            self.received += chunk

    def wait_received(self, data, timeout=DEFAULT_TIMEOUT):
        def seen():
            self.pump()
            return data in self.received
        wait_until(seen, timeout, what=f"{data!r} from the program")

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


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
                return int(dead[1])
            # tmux may leave a finished program a zombie for a while without marking the pane
            # dead; the kernel already has its exit status (wait status, field 52).
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except FileNotFoundError:
                return None
            if fields[0] == "Z":
                return (int(fields[49]) >> 8) & 0xFF
            return None

        status = wait_until(lambda: (lambda v: None if v is None else [v])(ended()), timeout,
                            what="the program's exit")
        return status[0]

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").stdout.strip())

    def kill(self):
        self.tmux("kill-server", check=False)


def have(*programs):
    return all(shutil.which(p) for p in programs)


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="korimena-e2e-")

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
