"""XMODEM and YMODEM against lrzsz over a faulty wire (tests/e2e/faulty_relay.py), on a pipe
and on a pty: a transfer ends with an identical file or fails cleanly (a cancel on the line,
the failure reported, an XMODEM receive's partial file removed); never is a changed file
reported as done. A YMODEM receive that loses bytes ends whole, each block cut short costing
the short quiet, not the full silence.

The one allowance is XMODEM's 8-bit sum, which cannot see some damage (two flips that cancel):
such a file must still have every block in its place with the original block's sum. A few
seeds on 64 KB, run side by side, each by bench/faulty_line.py (which runs 20 seeds on 1 MB)
as the program it is.
"""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import unittest

from e2e_support import DRIVER, ROOT, have

FAULTY_LINE = os.path.join(ROOT, "bench", "faulty_line.py")

SIZE = 64 * 1024
BOUND = 130  # the slowest failure here is a sender's 60 s wait, then a second one
# (kind, condition, seed, wire): chosen so that between them they meet damaged data blocks,
# damaged first bytes of blocks, damaged replies and lost bytes, on a pipe and on a pty.
CASES = [
    ("ymodem-receive", "bitflip1e-4", 1, "exec"),
    ("ymodem-receive", "bitflip1e-4", 2, "exec"),
    ("ymodem-receive", "bitflip1e-3", 1, "exec"),
    ("ymodem-receive", "bitflip1e-3", 2, "exec"),
    ("ymodem-receive", "drop1e-4", 1, "exec"),
    ("ymodem-receive-1k", "drop1e-4", 2, "exec"),
    ("ymodem-receive-1k", "drop1e-4", 3, "pty"),
    ("ymodem-receive-1k", "bitflip1e-4", 1, "pty"),
    ("ymodem-send", "bitflip1e-4", 1, "exec"),
    ("ymodem-send", "drop1e-4", 1, "exec"),
    ("ymodem-send", "drop1e-4", 2, "pty"),
    ("xmodem-receive", "bitflip1e-4", 2, "exec"),
    ("xmodem-receive", "drop1e-4", 1, "exec"),
    ("xmodem-send", "bitflip1e-4", 1, "exec"),
    ("xmodem-send", "bitflip1e-4", 2, "exec"),
    ("xmodem-send", "drop1e-4", 1, "exec"),
    # On a pty the last ACK must reach us although the receiver has ended.
    ("xmodem-send", "bitflip1e-4", 1, "pty"),
]
# A YMODEM block that loses bytes on the way to us costs the short quiet of one to two
# seconds; one of our answers lost costs the full ten-second silence. Beyond those, this
# much time for the run itself.
QUIET, SILENCE, SLACK = 2, 10, 20


def one_run(case):
    """The result faulty_line.py gives for one run of KORIMENA's side (see its --json)."""
    kind, condition, seed, wire = case
    with tempfile.TemporaryDirectory(prefix="korimena-faulty-") as d:
        out = os.path.join(d, "run.json")
        subprocess.run([sys.executable, FAULTY_LINE, "--kinds", kind, "--conditions", condition,
                        "--first-seed", str(seed), "--seeds", "1", "--sides", "ours",
                        "--wires", wire, "--size", str(SIZE), "--bound", str(BOUND),
                        "--jobs", "1", "--json", out], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=BOUND + 60)
        with open(out) as f:
            return json.load(f)["runs"][0]


@unittest.skipUnless(have("sx", "rx", "sb", "rb", "socat") and os.path.exists(DRIVER),
                     "lrzsz, socat or the transfer driver missing")
class FaultyLine(unittest.TestCase):
    def test_identical_or_clean_failure_never_a_changed_file_done(self):
        with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
            results = list(pool.map(one_run, CASES))
        for r in results:
            with self.subTest(kind=r["kind"], condition=r["condition"], seed=r["seed"],
                              wire=r["wire"]):
                what = f"{r['outcome']} after {r['seconds']} s, result {r['rc']} " \
                       f"{r.get('detail', '')} faults {r.get('faults')}"
                self.assertIn(r["outcome"], ("identical", "clean", "CORRUPT"), what)
                if r["outcome"] == "CORRUPT":
                    self.assertTrue(r["kind"].startswith("xmodem") and r["checksum_blind"],
                                    "a changed file reported as done: " + what)
                if r["kind"].startswith("ymodem-receive") and r["condition"] == "drop1e-4":
                    # sb repeats a block cut short once we answer: the file arrives whole.
                    self.assertEqual(r["outcome"], "identical", what)
                    to_us = r["faults"]["b_to_a"]["drops"]
                    to_peer = r["faults"]["a_to_b"]["drops"]
                    self.assertGreater(to_us, 0, "the seed loses no byte: " + what)
                    self.assertLess(r["seconds"], QUIET * to_us + SILENCE * to_peer + SLACK,
                                    what)


if __name__ == "__main__":
    unittest.main()
