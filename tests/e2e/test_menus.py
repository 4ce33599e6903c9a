"""The transfer menus from a real terminal: KORIMENA in tmux on a pty line, the other end
driven by lrzsz, by an echoing peer, or by a second KORIMENA. After each transfer the menu,
dialog and progress lines must be gone, the cursor back where the menu was opened, and below
it the line that tells how the transfer ended."""

import os
import re
import select
import socket
import subprocess
import threading
import unittest

from e2e_support import BIN, TempDir, Tmux, have, wait_until
from line_ends import PtyLine

# 1995-06-15 04:45:30 UTC: an even second, so a DOS time stamp keeps it exactly.
STAMP = 803191530


class Relay:
    """Joins two pty masters: what one KORIMENA sends, the other receives. `log` keeps each
    read as (the master it came from, its bytes), in the order relayed."""

    def __init__(self, a, b):
        self.a, self.b = a, b
        self.log = []
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        peer = {self.a: self.b, self.b: self.a}
        while True:
            ready, _, _ = select.select([self.a, self.b, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    continue
                self.log.append((fd, data))
                view = memoryview(data)
                while view:
                    view = view[os.write(peer[fd], view):]

    def sent_by(self, fd):
        return b"".join(data for source, data in list(self.log) if source == fd)

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        os.close(self.stop_r)
        os.close(self.stop_w)


class Gate:
    """Joins KORIMENA's line to a YMODEM peer's and, once an EOT has been acknowledged, lets
    nothing more from the peer through: lrzsz goes on asking for a next file (rb) or sends
    leftovers (sb), which the session would rightly show over the restored screen. Without
    `gate`, everything goes through. `sent` keeps what KORIMENA sent."""

    def __init__(self, korimena, peer, gate=True):
        self.k, self.p = korimena, peer
        self.gate = gate
        self.sent = bytearray()
        self.closed = False
        self.skip = {korimena: 0, peer: 0}
        self.eot = {korimena: False, peer: False}
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def watch(self, fd, data):
        """Follows the blocks from fd; True when fd acknowledged the other side's EOT."""
        other = self.p if fd == self.k else self.k
        acked = False
        for b in data:
            if self.skip[fd]:
                self.skip[fd] -= 1
            elif b == 0x01:
                self.skip[fd] = 132
            elif b == 0x02:
                self.skip[fd] = 1028
            elif b == 0x04:
                self.eot[fd] = True
            elif b == 0x06 and self.eot[other]:
                acked = True
        return acked

    def run(self):
        while True:
            ready, _, _ = select.select([self.k, self.p, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            for fd in (self.k, self.p):
                if fd not in ready:
                    continue
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    continue
                acked = self.gate and self.watch(fd, data)
                if fd == self.k:
                    self.sent += data
                if fd == self.p and self.closed:
                    continue
                to = self.p if fd == self.k else self.k
                view = memoryview(data)
                while view:
                    view = view[os.write(to, view):]
                if acked:
                    self.closed = True

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        os.close(self.stop_r)
        os.close(self.stop_w)


class Echo:
    """A peer that sends back every byte it receives, and keeps a copy."""

    def __init__(self, fd):
        self.fd = fd
        self.received = bytearray()
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            ready, _, _ = select.select([self.fd, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            data = os.read(self.fd, 4096)
            self.received += data
            os.write(self.fd, data)

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        os.close(self.stop_r)
        os.close(self.stop_w)


def payload(size, seed):
    return bytes((i * 131 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


class Terminal:
    """One KORIMENA in its own tmux, on the given line."""

    def __init__(self, line_path, cwd, args="", env=None):
        self.tmux = Tmux(f"{BIN} {args}", env=dict(env or {}, KORIMENA_LINE1=line_path), cwd=cwd)
        try:
            self.tmux.wait_screen("ログファイル")
        except AssertionError:
            self.tmux.kill()
            raise

    def cursor(self):
        out = self.tmux.tmux("display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y}")
        x, y = out.stdout.split()
        return int(x), int(y)

    def rows(self):
        return self.tmux.screen().split("\n")

    def wait_cursor(self, where, timeout=30):
        wait_until(lambda: self.cursor() == where, timeout, what=f"the cursor at {where}")

    def restored(self, where, keep=""):
        """Nothing below the menu's place but `keep`, and the cursor back there."""
        if self.cursor() != (where[0] + len(keep), where[1]):
            return False
        x, y = where
        rows = self.rows()
        return rows[y][x:].strip() == keep and all(r.strip() == "" for r in rows[y + 1:23])

    def wait_restored(self, where, keep="", timeout=60):
        try:
            wait_until(lambda: self.restored(where, keep), timeout, what="the screen restored")
        except AssertionError:
            raise AssertionError(f"not restored at {where}, cursor {self.cursor()}:\n"
                                 + self.tmux.screen())

    def reported(self, where, lines):
        """The screen restored at `where` and, from the next line (the same one when the menu
        was opened in the first column), the result lines in order, each beginning with the
        text given, and nothing below them; the cursor at the start of the line after."""
        x, y = where
        cx, cy = self.cursor()
        rows = self.rows()
        first = y if x == 0 else y + 1
        if cx != 0 or cy <= first or (x != 0 and rows[y][x:].strip()):
            return False
        # A long line wraps: the rows are read as one text, blanks left out.
        below = re.sub(r"\s", "", "".join(rows[first:cy]))
        at = 0
        for line in lines:
            at = below.find(re.sub(r"\s", "", line), at)
            if at < 0:
                return False
        return all(r.strip() == "" for r in rows[cy:23])

    def wait_reported(self, where, lines, timeout=60):
        try:
            wait_until(lambda: self.reported(where, lines), timeout, what="the result lines")
        except AssertionError:
            raise AssertionError(f"no {lines} below {where}, cursor {self.cursor()}:\n"
                                 + self.tmux.screen())

    def kill(self):
        self.tmux.kill()


@unittest.skipUnless(have("tmux", "sb", "rb", "sx", "rx"), "needs tmux and lrzsz")
class MenusAgainstLrzsz(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.work = self.dir.join("work")
        self.other = self.dir.join("other")
        os.makedirs(self.work)
        os.makedirs(self.other)
        self.line = PtyLine(for_peer=True)
        self.addCleanup(self.line.close)
        self.peer = None
        self.gate = None
        self.peer_line = None
        self.addCleanup(self.close_peer)
        self.term = Terminal(self.line.path, self.work)
        self.addCleanup(self.term.kill)
        # Something from the remote side, so the menu opens in the middle of a line.
        os.write(self.line.master, b"remote> ")
        self.term.tmux.wait_screen("remote>")
        self.where = self.term.cursor()

    def close_peer(self):
        self.stop_peer()
        if self.gate:
            self.gate.close()
        if self.peer_line:
            self.peer_line.close()

    def start_peer(self, *args, cwd, gate=True):
        """An lrzsz program joined to the line through a Gate. It runs on a socket, not a
        tty: on a tty of its own it would turn on XON/XOFF, and the kernel would take those
        bytes out of the data."""
        ours, theirs = socket.socketpair()
        self.peer_line = ours
        self.gate = Gate(self.line.master, ours.fileno(), gate)
        err = open(os.path.join(self.dir.path, "peer.err"), "wb")
        self.peer = subprocess.Popen(list(args), stdin=theirs, stdout=theirs, stderr=err, cwd=cwd)
        theirs.close()
        err.close()

    def stop_peer(self):
        if self.peer and self.peer.poll() is None:
            self.peer.kill()
            self.peer.wait()

    def wait_peer(self, timeout=60):
        self.assertEqual(self.peer.wait(timeout), 0, self.peer_errors())

    def peer_errors(self):
        with open(os.path.join(self.dir.path, "peer.err"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def menu(self, key, downs, heading):
        self.term.tmux.keys(key)
        self.term.tmux.wait_screen("ＹＭＯＤＥＭ")
        self.term.tmux.wait_screen("ＸＭＯＤＥＭ(128/SUM)")
        for _ in range(downs):
            self.term.tmux.keys("Down")
        self.term.tmux.keys("Enter")
        if heading:
            self.term.tmux.wait_screen(heading)

    def file_name(self, name):
        self.term.tmux.wait_screen("File name")
        self.term.tmux.literal(name)
        self.term.tmux.keys("Enter")

    def source(self, name, data):
        path = os.path.join(self.other, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (STAMP, STAMP))
        return path

    def finish(self, result):
        self.term.wait_reported(self.where, [result])
        self.stop_peer()
        self.term.tmux.quit()

    def received(self, path, size):
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) == size, what=path)
        with open(path, "rb") as f:
            return f.read()

    def stamped(self, path):
        wait_until(lambda: int(os.stat(path).st_mtime) == STAMP, what=f"{path} stamped")

    def test_ymodem_receive_lands_identical_and_stamped(self):
        data = payload(70000, 1)
        src = self.source("YREC.BIN", data)
        self.menu("F5", 2, "Ｙ－ＭＯＤＥＭ受信")
        # No gate: F5 takes sb's whole batch, its end block included, and sb ends well.
        self.start_peer("sb", "--ymodem", src, cwd=self.other, gate=False)
        got = os.path.join(self.work, "YREC.BIN")
        self.assertEqual(self.received(got, len(data)), data)
        self.stamped(got)
        self.wait_peer()
        self.finish("Ｙ－ＭＯＤＥＭ受信 完了: YREC.BIN  70000 バイト")

    def test_ymodem_send_reaches_rb_and_ends_its_batch(self):
        data = payload(50000, 2)
        src = self.source("ysnd.bin", data)  # rb would lower-case an upper-case name
        self.menu("F4", 2, "Ｙ－ＭＯＤＥＭ送信")
        self.file_name(src)
        # No gate: rb's request for a next file gets the end of the batch, and rb ends.
        self.start_peer("rb", "--ymodem", cwd=self.dir.path, gate=False)
        self.wait_peer()
        got = self.dir.join("ysnd.bin")
        self.assertEqual(self.received(got, len(data)), data)
        self.stamped(got)
        self.finish("Ｙ－ＭＯＤＥＭ送信 完了: " + src + "  50000 バイト")

    def test_xmodem_receive_from_sx(self):
        data = payload(128 * 300, 3)
        src = self.source("XREC.BIN", data)
        self.menu("F5", 1, "Ｘ－ＭＯＤＥＭ受信")
        self.file_name("XREC.BIN")
        self.start_peer("sx", src, cwd=self.other, gate=False)
        self.wait_peer()
        self.assertEqual(self.received(os.path.join(self.work, "XREC.BIN"), len(data)), data)
        self.finish("Ｘ－ＭＯＤＥＭ受信 完了: XREC.BIN  38400 バイト")

    def test_xmodem_send_to_rx(self):
        data = payload(128 * 200, 4)
        src = self.source("XSND.BIN", data)
        self.menu("F4", 1, "Ｘ－ＭＯＤＥＭ送信")
        self.file_name(src)
        self.start_peer("rx", "XGOT.BIN", cwd=self.dir.path, gate=False)
        self.wait_peer()
        self.assertEqual(self.received(self.dir.join("XGOT.BIN"), len(data)), data)
        self.finish("Ｘ－ＭＯＤＥＭ送信 完了: " + src + "  25600 バイト")

    def test_xmodem_onto_a_file_already_there_with_a_silent_peer(self):
        notes = os.path.join(self.work, "notes.txt")
        with open(notes, "w") as f:
            f.write("important\n")
        self.menu("F5", 1, "Ｘ－ＭＯＤＥＭ受信")
        self.file_name("notes.txt")
        self.term.tmux.wait_screen("Block")
        with open(notes) as f:
            self.assertEqual(f.read(), "important\n")  # not emptied while the run waits
        self.term.wait_reported(
            self.where, ["Ｘ－ＭＯＤＥＭ受信 中断!! 相手から応答がありません (時間切れ)。"])
        with open(notes) as f:
            self.assertEqual(f.read(), "important\n")
        self.assertEqual([n for n in os.listdir(self.work) if not n.endswith(".LOG")],
                         ["notes.txt"])
        self.term.tmux.quit()

    def test_text_send_to_an_echoing_peer(self):
        text = b"HELLO-ECHO-TEXT"
        src = self.source("T.TXT", text + b"\x1aNOT-SENT")
        echo = Echo(self.line.master)
        try:
            self.menu("F4", 3, None)
            self.file_name(src)
            wait_until(lambda: bytes(echo.received) == text, what="the text at the peer")
            self.term.tmux.wait_screen("remote> HELLO-ECHO-TEXT")
        finally:
            echo.close()
        # The echo stays: it belongs to the session; the dialog is gone. The line that tells
        # how the send went follows the echo.
        self.term.wait_restored(self.where, "HELLO-ECHO-TEXT")
        self.term.tmux.wait_screen("テキスト送信 完了: " + src)
        screen = self.term.tmux.screen()
        self.assertLess(screen.index("HELLO-ECHO-TEXT"), screen.index("テキスト送信 完了"))
        self.term.tmux.quit()


@unittest.skipUnless(have("tmux", "rb"), "needs tmux and lrzsz")
class YmodemMacroBatchToRb(unittest.TestCase):
    def test_a_macro_batch_of_two_files_ends_rb_with_status_0(self):
        tmp = TempDir()
        self.addCleanup(tmp.cleanup)
        work, got = tmp.join("work"), tmp.join("got")
        os.makedirs(work)
        os.makedirs(got)
        sent = {"a.bin": payload(3000, 5), "b.bin": payload(40000, 6)}
        for name, data in sent.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        with open(os.path.join(work, "SEND.MAC"), "w") as f:
            f.write('YMODEM(U,"a.bin")\nYMODEM(U,"b.bin")\nEXIT\n')
        line = PtyLine(for_peer=True)
        self.addCleanup(line.close)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        gate = Gate(line.master, ours.fileno(), gate=False)
        self.addCleanup(gate.close)
        err = open(tmp.join("rb.err"), "wb")
        rb = subprocess.Popen(["rb", "--ymodem"], stdin=theirs, stdout=theirs, stderr=err, cwd=got)
        theirs.close()
        err.close()
        self.addCleanup(lambda: rb.poll() is None and (rb.kill(), rb.wait()))
        term = Terminal(line.path, work, "SEND.MAC")
        self.addCleanup(term.kill)
        status = rb.wait(90)
        with open(tmp.join("rb.err"), "rb") as f:
            self.assertEqual(status, 0, f.read())
        for name, data in sent.items():
            with open(os.path.join(got, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        term.tmux.wait_screen("Ｙ－ＭＯＤＥＭ送信 完了: b.bin  40000 バイト")
        self.assertIn("Ｙ－ＭＯＤＥＭ送信 完了: a.bin  3000 バイト", term.tmux.screen())
        term.tmux.quit()


@unittest.skipUnless(have("tmux"), "needs tmux")
class TadroBetweenTwoKorimenas(unittest.TestCase):
    def setUp(self):
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)
        self.recv_dir = self.dir.join("recv")
        self.send_dir = self.dir.join("send")
        os.makedirs(self.recv_dir)
        os.makedirs(self.send_dir)
        self.a, self.b = PtyLine(for_peer=True), PtyLine(for_peer=True)
        self.addCleanup(self.a.close)
        self.addCleanup(self.b.close)
        self.relay = Relay(self.a.master, self.b.master)
        self.addCleanup(self.relay.close)
        self.terms = []
        self.addCleanup(lambda: [t.kill() for t in self.terms])

    def files(self, count):
        out = {}
        for i in range(count):
            name = f"F{i + 1}.BIN"
            data = payload(1000 + 40000 * i, 10 + i)
            path = os.path.join(self.send_dir, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (STAMP + 2 * i, STAMP + 2 * i))
            out[name] = data
        return out

    def receiver(self):
        r = Terminal(self.a.path, self.recv_dir)
        self.terms.append(r)
        where = r.cursor()
        r.tmux.keys("F5")
        r.tmux.wait_screen("ＴＡＤＲＯ")
        r.tmux.keys("Enter")
        r.tmux.wait_screen("Ｔ－ＡＤＲＯ受信")
        return r, where

    def check(self, receiver, where, sent):
        def complete():
            for i, (name, data) in enumerate(sent.items()):
                p = os.path.join(self.recv_dir, name)
                if not os.path.exists(p) or os.path.getsize(p) != len(data):
                    return False
                if int(os.stat(p).st_mtime) != STAMP + 2 * i:
                    return False
            return True
        wait_until(complete, 90, what="the received files, stamped")
        for name, data in sent.items():
            with open(os.path.join(self.recv_dir, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        receiver.wait_reported(where, ["Ｔ－ＡＤＲＯ受信 完了: " + name for name in sent])

    def test_a_batch_of_three_from_a_macro(self):
        sent = self.files(3)
        with open(os.path.join(self.send_dir, "SEND.MAC"), "w") as f:
            f.write('TADRO(B,"F1.BIN")\nTADRO(B,"F2.BIN")\nTADRO(U,"F3.BIN")\nEXIT\n')
        receiver, where = self.receiver()
        self.terms.append(Terminal(self.b.path, self.send_dir, "SEND.MAC"))
        self.check(receiver, where, sent)
        # From the first file's end on: the next offer, then accept, end and offer for each
        # further file. The sender took every offer at once, so none had to be repeated.
        said = self.relay.sent_by(self.a.master)
        self.assertEqual(said[said.index(b"E"):], b"EM" + b"MEM" * 2)
        receiver.tmux.quit()
        self.terms[1].tmux.quit()

    def test_one_file_from_the_send_menu(self):
        sent = self.files(1)
        receiver, where = self.receiver()
        sender = Terminal(self.b.path, self.send_dir)
        self.terms.append(sender)
        sender_where = sender.cursor()
        sender.tmux.keys("F4")
        sender.tmux.wait_screen("テキスト送信")
        sender.tmux.keys("Enter")
        sender.tmux.wait_screen("File name")
        sender.tmux.literal("F1.BIN")
        sender.tmux.keys("Enter")
        self.check(receiver, where, sent)
        sender.wait_reported(sender_where, ["Ｔ－ＡＤＲＯ送信 完了: F1.BIN  1000 バイト"])
        receiver.tmux.quit()
        sender.tmux.quit()


if __name__ == "__main__":
    unittest.main()
