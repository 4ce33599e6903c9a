#!/usr/bin/env python3
"""Replay of a 20 MB log into tmux as fast as it goes (no timing record), beside `cat` of its
UTF-8 conversion (iconv -f CP932) into the same kind of tmux pane: seconds from the start until
the program has written the last byte and the last line is on the screen; medians of several
runs, the two taking turns.

The log is a PC-98 host session's kind of text: Shift-JIS lines of kanji, kana and ASCII with
cursor positioning, attributes and JIS box drawing, all of it in CP932 so that iconv converts
it whole. cat writes the converted bytes as they are; the replay reads the Shift-JIS, carries
out the PC-98's sequences and converts, through the screen driver.

Usage: python3 bench/bench_replay.py [--mb N] [--runs N]
"""

import os
import subprocess
import sys
import time

from bench_support import BIN, TempDir, Tmux, have, wait_until

LAST = "LAST-LINE-OF-THE-REPLAY-BENCH"


def log_data(megabytes, box):
    """Lines placed by the cursor, with attributes; with box, three pieces of JIS box drawing
    in each (two columns each on the PC-98, one on a terminal that draws them narrow)."""
    rows = []
    middle = "─┼─" if box else "受信"
    for i in range(64):
        text = "%05d 受信ログ ｶﾀｶﾅ %s テキスト" % (i, middle)
        rows.append(b"\x1b[%d;1H" % (i % 23 + 1) + text.encode("cp932")
                    + b"\x1b[7m reverse \x1b[m the quick brown fox\r\n")
    block = b"".join(rows)
    n = int(megabytes * (1 << 20)) // len(block)
    return block * n + b"\x1b[24;1H" + LAST.encode() + b"\r\n"


def median(values):
    return sorted(values)[len(values) // 2]


def timed(term_dir, script):
    """Runs `script` in a fresh tmux pane; the milliseconds it took, once LAST is shown."""
    term = Tmux("echo READY; read go; s=$(date +%s%N); " + script +
                "; e=$(date +%s%N); echo TOOK $(( (e - s) / 1000000 )); sleep 60",
                cwd=term_dir, width=100, height=30)
    try:
        term.wait_screen("READY")
        term.keys("Enter")
        screen = wait_until(lambda: "TOOK" in term.screen() and term.screen(), 600,
                            interval=0.05, what="the run to end")
        assert LAST in screen, screen
        return int(screen.split("TOOK ")[1].split()[0]) / 1000
    finally:
        term.kill()


def main():
    args = sys.argv[1:]
    mb = int(args[args.index("--mb") + 1]) if "--mb" in args else 20
    runs = int(args[args.index("--runs") + 1]) if "--runs" in args else 5
    if not have("tmux", "iconv"):
        sys.exit("needs tmux and iconv")
    d = TempDir()
    try:
        for box in (False, True):
            log = d.join("BENCH.LOG")
            with open(log, "wb") as f:
                f.write(log_data(mb, box))
            utf8 = d.join("BENCH.utf8")
            subprocess.run(["iconv", "-f", "CP932", "-t", "UTF-8", "-o", utf8, log], check=True)
            size = os.path.getsize(log) / (1 << 20)
            replay, cat = [], []
            for _ in range(runs):
                replay.append(timed(d.path, f"'{BIN}' --replay '{log}' 2>/dev/null"))
                cat.append(timed(d.path, f"cat '{utf8}'"))
            r, c = median(replay), median(cat)
            kind = "text with box drawing" if box else "text"
            print(f"replay of {size:.1f} MB ({kind}) into tmux: korimena --replay {r:.2f} s "
                  f"({size / r:.1f} MB/s), cat of the iconv output {c:.2f} s ({size / c:.1f} "
                  f"MB/s); ratio {c / r:.2f} (runs: replay {replay}, cat {cat})")
    finally:
        d.cleanup()


if __name__ == "__main__":
    main()
