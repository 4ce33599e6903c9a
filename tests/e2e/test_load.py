"""Load: a long stream of random bytes through the session (received, shown, logged) keeps
the program's resident memory flat and the log identical to what was sent.

The line is an exec: wire whose command writes the bytes and, at the end, their SHA-256 into a
file; the program's output goes to /dev/null (it is converted and written all the same). When
the log holds every byte, SIGTERM ends the program through the normal shutdown. bench/load_1gb.py
runs the same with 1 GB.
"""

import hashlib
import os
import shlex
import signal
import subprocess
import sys
import time
import unittest

from e2e_support import BIN, TempDir, wait_until
from process_info import cpu_seconds, rss_kb

# Writes argv[1] random bytes to standard output, then their SHA-256 to the file argv[2].
GENERATOR = r"""
import hashlib, os, sys
left, h, out = int(sys.argv[1]), hashlib.sha256(), sys.stdout.buffer
while left:
    chunk = os.urandom(min(left, 1 << 20))
    h.update(chunk)
    out.write(chunk)
    left -= len(chunk)
out.flush()
open(sys.argv[2] + ".part", "w").write(h.hexdigest())
os.rename(sys.argv[2] + ".part", sys.argv[2])
"""

MB = 1 << 20


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MB), b""):
            h.update(chunk)
    return h.hexdigest()


def stream_through_session(size, workdir, timeout, console_raw=False, progress=None):
    """Runs the program on `size` random bytes; returns what was measured. `size` is a
    multiple of the 4096-byte log block, so the whole stream is in the log before the end."""
    log = os.path.join(workdir, "LOADTEST.LOG")
    digest_file = os.path.join(workdir, "sent.sha256")
    command = shlex.join([sys.executable, "-c", GENERATOR, str(size), digest_file])
    env = dict(os.environ, KORIMENA_LINE1="exec:exec " + command)
    if console_raw:
        env["KORIMENA_CONSOLE"] = "raw"
    else:
        env.pop("KORIMENA_CONSOLE", None)
    proc = subprocess.Popen([BIN, f"/L:{log}"], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    samples = []  # (log bytes, RSS in kB)
    try:
        wait_until(lambda: os.path.exists(log), 30, what="the log file")
        samples.append((0, rss_kb(proc.pid)))
        deadline = start + timeout
        while True:
            logged = os.path.getsize(log)
            samples.append((logged, rss_kb(proc.pid)))
            if progress:
                progress(logged, samples[-1][1])
            if logged >= size and os.path.exists(digest_file):
                break
            if proc.poll() is not None:
                raise AssertionError(f"the program ended early with {proc.returncode}")
            if time.monotonic() > deadline:
                raise AssertionError(f"only {logged} of {size} bytes logged in {timeout}s")
            time.sleep(0.1)
        seconds = time.monotonic() - start
        cpu = cpu_seconds(proc.pid)
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    samples.append((os.path.getsize(log), samples[-1][1]))
    with open(digest_file) as f:
        sent = f.read().strip()
    after_first_mb = next((r for n, r in samples if n >= MB), samples[-1][1])
    return {
        "status": status,
        "identical": sha256_of(log) == sent,
        "log_bytes": os.path.getsize(log),
        "seconds": seconds,
        "cpu_seconds": cpu,
        "rss_start_kb": samples[0][1],
        "rss_after_first_mb_kb": after_first_mb,
        "rss_peak_kb": max(r for _, r in samples),
        "rss_end_kb": samples[-2][1],
    }


class LoadThroughTheSession(unittest.TestCase):
    SIZE = int(os.environ.get("KORIMENA_LOAD_MB", "64")) * MB

    def check(self, console_raw):
        d = TempDir()
        self.addCleanup(d.cleanup)
        r = stream_through_session(self.SIZE, d.path, timeout=300, console_raw=console_raw)
        self.assertEqual(r["status"], 0)
        self.assertEqual(r["log_bytes"], self.SIZE)
        self.assertTrue(r["identical"], "the log differs from the bytes sent")
        # Flat: after the first MB, no more than a few pages of growth.
        growth = r["rss_peak_kb"] - r["rss_after_first_mb_kb"]
        self.assertLessEqual(growth, 256, f"RSS grew by {growth} kB: {r}")

    def test_random_bytes_converted_for_the_terminal(self):
        self.check(console_raw=False)

    def test_random_bytes_passed_raw(self):
        self.check(console_raw=True)


if __name__ == "__main__":
    unittest.main()
