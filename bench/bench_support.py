"""What the benchmarks share: the binaries, runs with a time bound that report the process's
own CPU time (user and system apart, without the children it reaped), the pipe wire for a
pair of lrzsz programs, and medians; and the end-to-end tests' helpers, which the benchmarks
use as they are (the far end of a line, tmux, ser2net, /proc).

The pipe wire is what KORIMENA's `exec:` wire is: a Unix stream socket pair, the far end the
standard input and output of a command run by /bin/sh in its own directory. An lrzsz pair on
it is two such commands joined by one socket pair.
"""

import importlib.abc
import importlib.util
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
E2E = os.path.join(ROOT, "tests", "e2e")
# The helper modules of tests/e2e that the benchmarks import by name, as the tests do.
TEST_HELPERS = ("e2e_support", "line_ends", "process_info", "ser2net_support", "test_load")


class TestHelpers(importlib.abc.MetaPathFinder):
    """Finds the modules named in TEST_HELPERS in tests/e2e, which is no package, after every
    other place has been looked in: the benchmarks need no change of sys.path, and the
    helpers import each other as they do under the tests."""

    def find_spec(self, name, path=None, target=None):
        if path is None and name in TEST_HELPERS:
            return importlib.util.spec_from_file_location(name, os.path.join(E2E, name + ".py"))
        return None


sys.meta_path.append(TestHelpers())

# What the benchmarks take from the tests' helpers, imported from here.
from e2e_support import BIN, DRIVER, TempDir, Tmux, have, wait_until  # noqa: E402
from line_ends import PtyCommand, PtyLine, SocatDevice, SocatPair, listener  # noqa: E402
from process_info import (CLOCK_TICKS, children, comm, context_switches, cpu_seconds,  # noqa: E402
                          cpu_ticks, holds, listened_on, listening_port, own_cpu, schedstat,
                          sockets, state)
from ser2net_support import Ser2net  # noqa: E402
from test_load import stream_through_session  # noqa: E402

__all__ = [
    "BIN", "CLOCK_TICKS", "DRIVER", "E2E", "MB", "ROOT", "PtyCommand", "PtyLine", "Run", "Ser2net",
    "SocatDevice", "SocatPair", "TempDir", "Tmux", "children", "comm", "context_switches",
    "cpu_seconds", "cpu_ticks", "finish", "have", "holds", "listened_on", "listener",
    "listening_port", "median", "own_cpu", "pane_program", "pipe_pair", "ratio", "run",
    "schedstat", "sockets", "start_far", "state", "stop", "stream_through_session", "wait_until",
]

MB = 1 << 20


class Run:
    """One finished (or stopped) process: wall seconds, its own user and system CPU seconds,
    and its exit code (None when it was stopped at its bound)."""

    def __init__(self, wall, user, system, rc):
        self.wall, self.user, self.system, self.rc = wall, user, system, rc

    @property
    def cpu(self):
        return self.user + self.system


def finish(proc, start, limit):
    """Waits for proc up to `limit` seconds from `start` (SIGTERM at the bound, SIGKILL 5 s
    later), reads its own CPU time and reaps it."""
    ended = os.pidfd_open(proc.pid)
    stopped = False
    try:
        if not select.select([ended], [], [], max(0.0, start + limit - time.monotonic()))[0]:
            stopped = True
            proc.terminate()
            if not select.select([ended], [], [], 5)[0]:
                proc.kill()
            select.select([ended], [], [])
        wall = time.monotonic() - start
    finally:
        os.close(ended)
    # Ended, not reaped yet: /proc still holds its own times, apart from those of the
    # children it reaped (the command at the far end of an `exec:` wire).
    user, system = own_cpu(proc.pid)
    _, status = os.waitpid(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return Run(wall, user, system, None if stopped else proc.returncode)


def run(argv, cwd, limit, env=None, stdin=None, stdout=None, started=None):
    """Runs argv to its end (bounded); standard input and output /dev/null unless given.
    started(proc) is called once it runs."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL if stdin is None else stdin,
                            stdout=subprocess.DEVNULL if stdout is None else stdout,
                            stderr=subprocess.DEVNULL)
    if started:
        started(proc)
    return finish(proc, start, limit)


def start_far(command, cwd, line):
    """`command` run by /bin/sh in cwd, in a process group of its own, on the fd `line`."""
    return subprocess.Popen(["/bin/sh", "-c", command], cwd=cwd, stdin=line, stdout=line,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def stop(proc, grace=10):
    """Lets a far end finish on its own for a moment, then ends its process group."""
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def pipe_pair(far_command, far_cwd, near_argv, near_cwd, limit, env=None, started=None):
    """The far command and near_argv joined by a socket pair, as an `exec:` wire joins
    KORIMENA to its command; the near side is measured, from before the far one starts."""
    near_end, far_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    start = time.monotonic()
    far = start_far(far_command, far_cwd, far_end)
    try:
        near = subprocess.Popen(near_argv, cwd=near_cwd, env=env, stdin=near_end,
                                stdout=near_end, stderr=subprocess.DEVNULL)
        if started:
            started(near)
        near_end.close()
        far_end.close()
        return finish(near, start, limit)
    finally:
        near_end.close()
        far_end.close()
        stop(far)


def pane_program(tmux, name):
    """The pid of the program `name` that the tmux pane runs itself (not through a shell)."""
    pid = tmux.pane_pid()
    assert comm(pid) == name, "the pane should run the program itself"
    return pid


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(ours, theirs):
    return ours / theirs if theirs else float("inf")
