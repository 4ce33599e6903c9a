#!/usr/bin/env python3
"""1 GB of random bytes through the session: received, shown (converted for a UTF-8 terminal,
written to /dev/null) and logged. Prints the program's resident memory at the start, after the
first MB, at its peak and at the end, and whether the log's SHA-256 is the data's.

Usage: bench/load_1gb.py [--mb 1024] [--raw]     (KORIMENA_BIN picks the binary)
"""

import argparse
import shutil
import sys
import tempfile

from bench_support import MB, stream_through_session


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--mb", type=int, default=1024)
    p.add_argument("--raw", action="store_true", help="KORIMENA_CONSOLE=raw: no conversion")
    p.add_argument("--timeout", type=float, default=1800)
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="korimena-load-")
    last = [0]

    def progress(logged, rss):
        if logged - last[0] >= 128 * MB:
            last[0] = logged
            print(f"  {logged // MB:5d} MB logged, RSS {rss} kB", file=sys.stderr, flush=True)

    try:
        r = stream_through_session(a.mb * MB, work, a.timeout, console_raw=a.raw,
                                   progress=progress)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    mode = "raw console" if a.raw else "console converted to UTF-8"
    print(f"{a.mb} MB of random bytes through the session ({mode}, output to /dev/null)")
    print(f"  log identical (SHA-256): {'yes' if r['identical'] else 'NO'}, "
          f"{r['log_bytes']} bytes, exit status {r['status']}")
    print(f"  RSS start {r['rss_start_kb']} kB, after the first MB {r['rss_after_first_mb_kb']} kB,"
          f" peak {r['rss_peak_kb']} kB, end {r['rss_end_kb']} kB "
          f"(growth after the first MB: {r['rss_peak_kb'] - r['rss_after_first_mb_kb']} kB)")
    print(f"  {r['seconds']:.1f} s, {a.mb / r['seconds']:.1f} MB/s, "
          f"{r['cpu_seconds'] / a.mb * 1000:.1f} ms CPU per MB")
    sys.exit(0 if r["identical"] and r["status"] == 0 else 1)


if __name__ == "__main__":
    main()
