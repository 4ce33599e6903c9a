#!/usr/bin/env python3
"""A slow line: runs COMMAND with its output delivered to this process's stdout at most RATE
bytes a second (as a line of that speed would), and this process's stdin passed to COMMAND as
it comes. Ends when COMMAND ends and its output is delivered.

    paced_relay.py RATE -- COMMAND...     (KORIMENA_LINE1='exec:paced_relay.py 1000000 -- sb f')
"""

import os
import select
import subprocess
import sys
import time

CHUNK = 4096


def main():
    rate = float(sys.argv[1])
    command = sys.argv[sys.argv.index("--") + 1:]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    to_child, from_child = child.stdin.fileno(), child.stdout.fileno()
    sources = [0, from_child]
    start, delivered = time.monotonic(), 0
    while from_child in sources:
        ready, _, _ = select.select(sources, [], [])
        for fd in ready:
            data = os.read(fd, CHUNK)
            if not data:
                sources.remove(fd)
                if fd == 0:
                    child.stdin.close()
                continue
            if fd == 0:
                try:
                    os.write(to_child, data)
                except BrokenPipeError:
                    sources.remove(0)
                continue
            delivered += len(data)
            # The line's own pace: these bytes are not on the far side before their time.
            due = start + delivered / rate
            if due > time.monotonic():
                time.sleep(due - time.monotonic())
            view = memoryview(data)
            while view:
                view = view[os.write(1, view):]
    return child.wait()


if __name__ == "__main__":
    sys.exit(main())
