#!/usr/bin/env python3
"""A scripted modem at the far end of the line, on standard input and output.

ATZ (and any other AT command) is answered with OK; each ATD takes the next answer from
--answers (CONNECT, BUSY, NO_CARRIER for "NO CARRIER", or SILENT for none at all; CONNECT
once they run out). After CONNECT the peer sends the --send files by TADRO, as a remote host
would, and then stays connected until hung up. With --login NAME it is a host instead: it asks
"login: ", wants NAME, gives a "$ " prompt and runs the `sb` command typed there (lrzsz, in
--home) on the line; "+++" then takes it back to command mode, where ATH hangs up.
Every byte received is appended to --log so a test can see what the macro sent.
"""

import argparse
import os
import select
import subprocess
import sys
import time

CR = b"\r"


class Line:
    def __init__(self, log_path, chunk=4096):
        self.pending = bytearray()
        self.log = open(log_path, "ab", buffering=0) if log_path else None
        # One byte at a time leaves whatever follows a command on the line for the program
        # the command starts.
        self.chunk = chunk

    def read(self, timeout):
        """One byte, or None after `timeout` seconds; exits when the line hangs up."""
        if not self.pending:
            ready, _, _ = select.select([0], [], [], timeout)
            if not ready:
                return None
            data = os.read(0, self.chunk)
            if not data:
                sys.exit(0)
            if self.log:
                self.log.write(data)
            self.pending += data
        b = self.pending[0]
        del self.pending[0]
        return b

    def write(self, data):
        while data:
            n = os.write(1, data)
            data = data[n:]


def wait_letter(line, letters, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        b = line.read(max(0.0, deadline - time.monotonic()))
        if b is not None and bytes([b]) in letters:
            return bytes([b])
    return None


def tadro_send(line, paths):
    """The sending side of a TADRO batch."""
    for i, path in enumerate(paths):
        if wait_letter(line, b"M", 60) is None:
            return
        with open(path, "rb") as f:
            data = f.read()
        t = time.localtime(os.stat(path).st_mtime)
        header = "%s %d %d/%d/%d %d:%d:%d" % (
            os.path.basename(path), len(data), t.tm_year, t.tm_mon, t.tm_mday,
            t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
        line.write(header.encode("ascii") + CR)
        if wait_letter(line, b"MA", 10) != b"M":
            return
        line.write(data)
        if wait_letter(line, b"EA", 10) != b"E":
            return
        if wait_letter(line, b"M", 60) is None:
            return
        if i == len(paths) - 1:
            line.write(CR)


def read_line(line):
    """The bytes up to the next CR, LF dropped."""
    text = bytearray()
    while True:
        b = line.read(None)
        if b == 0x0D:
            return bytes(text)
        if b != 0x0A:
            text.append(b)


def host_session(line, login, home):
    """A remote host after CONNECT: login, then a shell that runs sb; returns at "+++"."""
    line.write(b"\r\nlogin: ")
    while read_line(line) != login.encode("ascii"):
        line.write(b"\r\nLogin incorrect\r\nlogin: ")
    while True:
        line.write(b"\r\n$ ")
        command = bytearray()
        while True:
            b = line.read(None)
            command.append(b)
            if command.endswith(b"+++"):
                line.write(b"\r\nOK\r\n")
                return
            if b == 0x0D:
                break
        words = bytes(command).strip().decode("ascii", "replace").split()
        if words and words[0] == "sb":
            subprocess.run(words, cwd=home, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", default="CONNECT")
    parser.add_argument("--send", nargs="*", default=[])
    parser.add_argument("--log")
    parser.add_argument("--login")
    parser.add_argument("--home", default=".")
    args = parser.parse_args()
    answers = [a.replace("_", " ") for a in args.answers.split(",") if a]
    line = Line(args.log, chunk=1 if args.login else 4096)
    command = bytearray()
    while True:
        b = line.read(None)
        if b == 0x0A:
            continue
        if b != 0x0D:
            command.append(b)
            continue
        text = bytes(command).upper()
        command.clear()
        if text.startswith(b"ATD"):
            answer = answers.pop(0) if answers else "CONNECT"
            if answer == "SILENT":
                continue
            if answer == "CONNECT" and args.login:
                line.write(b"\r\nCONNECT 9600\r\n")
                host_session(line, args.login, args.home)
                continue
            if answer == "CONNECT":
                # No line end after CONNECT: the next bytes belong to the transfer.
                line.write(b"\r\nCONNECT")
                tadro_send(line, args.send)
                while True:
                    line.read(None)
            line.write(b"\r\n" + answer.encode("ascii") + b"\r\n")
        elif text.startswith(b"AT"):
            line.write(b"\r\nOK\r\n")


if __name__ == "__main__":
    main()
