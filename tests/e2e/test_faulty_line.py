"""XMODEM and YMODEM against lrzsz over a faulty wire (tests/e2e/faulty_relay.py): a transfer
ends with an identical file or fails cleanly (a cancel on the line, the failure reported, an
XMODEM receive's partial file removed); never is a changed file reported as done.

The one allowance is XMODEM's 8-bit sum, which cannot see some damage (two flips that cancel):
such a file must still have every block in its place with the original block's sum. A few
seeds on 64 KB, run side by side; bench/faulty_line.py runs 20 seeds on 1 MB.
"""

import concurrent.futures
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
import faulty_line  # noqa: E402
from e2e_support import have  # noqa: E402

SIZE = 64 * 1024
BOUND = 130  # the slowest failure here is a sender's 60 s wait, then a second one
# (kind, condition, seed): chosen so that between them they meet damaged data blocks,
# damaged first bytes of blocks, damaged replies and lost bytes.
CASES = [
    ("ymodem-receive", "bitflip1e-4", 1),
    ("ymodem-receive", "bitflip1e-4", 2),
    ("ymodem-receive", "bitflip1e-3", 1),
    ("ymodem-receive", "bitflip1e-3", 2),
    ("ymodem-receive", "drop1e-4", 1),
    ("ymodem-send", "bitflip1e-4", 1),
    ("ymodem-send", "drop1e-4", 1),
    ("xmodem-receive", "bitflip1e-4", 2),
    ("xmodem-receive", "drop1e-4", 1),
    ("xmodem-send", "bitflip1e-4", 1),
    ("xmodem-send", "bitflip1e-4", 2),
    ("xmodem-send", "drop1e-4", 1),
]


@unittest.skipUnless(have("sx", "rx", "sb", "rb") and os.path.exists(faulty_line.DRIVER),
                     "lrzsz or the transfer driver missing")
class FaultyLine(unittest.TestCase):
    def test_identical_or_clean_failure_never_a_changed_file_done(self):
        jobs = [(kind, "ours", condition, seed, SIZE, BOUND, False)
                for kind, condition, seed in CASES]
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            results = list(pool.map(faulty_line.one_run, jobs))
        for r in results:
            with self.subTest(kind=r["kind"], condition=r["condition"], seed=r["seed"]):
                what = f"{r['outcome']} after {r['seconds']} s, result {r['rc']} " \
                       f"{r.get('detail', '')}"
                self.assertIn(r["outcome"], ("identical", "clean", "CORRUPT"), what)
                if r["outcome"] == "CORRUPT":
                    self.assertTrue(r["kind"].startswith("xmodem") and r["checksum_blind"],
                                    "a changed file reported as done: " + what)


if __name__ == "__main__":
    unittest.main()
