"""What the benchmarks share: the binaries, runs with a time bound that report the process's
own CPU time (user and system apart, without the children it reaped), the pipe wire for a
pair of lrzsz programs, and medians.

The pipe wire is what KORIMENA's `exec:` wire is: a Unix stream socket pair, the far end the
standard input and output of a command run by /bin/sh in its own directory. An lrzsz pair on
it is two such commands joined by one socket pair.
"""

import os
import select
import signal
import socket
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(os.environ.get("KORIMENA_BIN", os.path.join(ROOT, "build", "korimena")))
DRIVER = os.path.abspath(os.environ.get(
    "KORIMENA_XFER_DRIVER", os.path.join(os.path.dirname(BIN), "korimena_xfer_driver")))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MB = 1 << 20


class Run:
    """One finished (or stopped) process: wall seconds, its own user and system CPU seconds,
    and its exit code (None when it was stopped at its bound)."""

    def __init__(self, wall, user, system, rc):
        self.wall, self.user, self.system, self.rc = wall, user, system, rc

    @property
    def cpu(self):
        return self.user + self.system


def own_cpu(pid):
    """User and system CPU seconds of a process that has ended but is not reaped yet: its
    /proc entry still holds its own times, apart from those of the children it reaped (the
    command at the far end of an `exec:` wire)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / CLOCK_TICKS, int(fields[12]) / CLOCK_TICKS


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


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(ours, theirs):
    return ours / theirs if theirs else float("inf")
