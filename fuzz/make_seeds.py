#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: real escapes, keys, headers, blocks
and macro lines in the input layouts the targets read (see each *_fuzz.cpp). Run it again
after changing a layout; the fuzzers add their own finds to copies, never to these."""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

SOH, STX, EOT, ACK, NAK, CAN, SUB = 1, 2, 4, 6, 0x15, 0x18, 0x1A
ESC = b"\x1b"


def sj(text):
    return text.encode("cp932")


# ---- wire records: [when] [length low] [length high] [bytes] ----

def reply(data):
    """Sent after the program's next send."""
    return bytes([0]) + struct.pack("<H", len(data)) + data


def after(seconds, data):
    return bytes([seconds & 0x3F]) + struct.pack("<H", len(data)) + data


def at_once(data):
    return bytes([0x80]) + struct.pack("<H", len(data)) + data


def keys(data, seconds=1):
    return bytes([0x40 | (seconds & 0x3F)]) + struct.pack("<H", len(data)) + data


# ---- protocol blocks ----

def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def xmodem_block(number, data):
    data = data.ljust(128, bytes([SUB]))
    return bytes([SOH, number & 0xFF, 0xFF - (number & 0xFF)]) + data + bytes([sum(data) & 0xFF])


def ymodem_block(number, data, first=None, pad=SUB):
    if first is None:
        first = STX if len(data) > 128 else SOH
    size = 1024 if first == STX else 128
    data = data.ljust(size, bytes([pad]))
    crc = crc16(data)
    return bytes([first, number & 0xFF, 0xFF - (number & 0xFF)]) + data + bytes([crc >> 8, crc & 0xFF])


def ymodem_header(name, length, mtime=0o14371234567, first=SOH):
    text = name + b"\0" + b"%d %o 100644 0 1 %d" % (length, mtime, length)
    return ymodem_block(0, text, first=first, pad=0)


def ymodem_file_records(name, content, mtime=0o14371234567):
    recs = [reply(ymodem_header(name, len(content), mtime))]
    at, number = 0, 1
    while at < len(content):
        n = 1024 if len(content) - at >= 1024 else 128
        recs.append(reply(ymodem_block(number, content[at:at + n])))
        at += n
        number += 1
    recs.append(reply(bytes([EOT])))
    return recs


def pattern(n, seed=7):
    return bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(n))


# ---- ZMODEM frames, built from the protocol's description ----

ZDLE = 0x18
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = b"h", b"i", b"j", b"k"
ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK = 0, 1, 2, 3, 4, 5, 6
ZFIN, ZRPOS, ZDATA, ZEOF, ZCRC = 8, 9, 10, 11, 13


def zescape(raw, controls=False):
    out, before = bytearray(), 0
    for b in raw:
        low = b & 0x7F
        if (low in (0x18, 0x10, 0x11, 0x13) or (low == 0x0D and (before & 0x7F) == 0x40)
                or (controls and (b & 0x60) == 0)):
            out += bytes([ZDLE, b ^ 0x40])
        else:
            out.append(b)
        before = b
    return bytes(out)


def zfour(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def zhex(kind, four=0):
    raw = bytes([kind]) + zfour(four)
    crc = crc16(raw)
    return b"**\x18B" + (raw + bytes([crc >> 8, crc & 0xFF])).hex().encode() + b"\r\x8a\x11"


def zbin(kind, four=0, crc32=True):
    raw = bytes([kind]) + zfour(four)
    if crc32:
        return b"*\x18C" + zescape(raw + zfour(zlib.crc32(raw)))
    crc = crc16(raw)
    return b"*\x18A" + zescape(raw + bytes([crc >> 8, crc & 0xFF]))


def zsub(data, end, crc32=True):
    if crc32:
        check = zfour(zlib.crc32(data + end))
    else:
        crc = crc16(data + end)
        check = bytes([crc >> 8, crc & 0xFF])
    return zescape(data) + bytes([ZDLE]) + end + zescape(check)


def zflags(f0):
    return f0 << 24


def zfile_info(name, length):
    return name + b"\0" + b"%d 14371234567 100644 0 1 %d" % (length, length) + b"\0"


# ---- the corpora ----

def console_seeds():
    def seed(mode, rows, cols, split, body):
        return bytes([mode, rows, cols, split]) + body

    utf8_term, sjis_term, raw_term = 4, 5, 6
    return {
        "plain_text": seed(utf8_term, 25, 80, 1, b"Hello, world\nsecond line\r\n"),
        "shift_jis": seed(utf8_term, 25, 80, 2, sj("ログファイル 受信しました。ｶﾀｶﾅ\n") + b"\x88"),
        "shift_jis_terminal": seed(sjis_term, 25, 80, 3, sj("回線番号 1\n") + b"\x81\x0a\xfd\xa0"),
        "pc98_cursor": seed(utf8_term, 25, 80, 4,
                            b"\x1b[2J\x1b[10;20Hhere\x1b=\x25\x30there\x1b*\x1e\x0b\x0c\x08\t|"),
        "pc98_modes": seed(utf8_term | 8, 25, 80, 5,
                           b"\x1b[>1l\x1b[>5h\x1b[s\x1b[0;31;47mred\x1b[m\x1b[u\x1b[>1h\x1b[>5l"
                           b"\x1b[>3h\x1b[>1l\x1a"),
        "erase_and_lines": seed(utf8_term, 25, 80, 6,
                                b"\x1b[K\x1b[1K\x1b[2K\x1b[J\x1b[1J\x1b[3L\x1b[2M\x1bD\x1bE\x1bM"
                                b"\x1b[5A\x1b[3B\x1b[7C\x1b[2D\x1b[H"),
        "cursor_query": seed(utf8_term | 16, 25, 80, 7, b"abc\x1b[6ndef\x1b[6n\x1b[6n"),
        "cursor_query_tracked": seed(utf8_term, 25, 80, 8, b"\x1b[12;40H\x1b[6nxyz"),
        "foreign_strings": seed(utf8_term, 25, 80, 9,
                                b"\x1b]0;title\x07\x1b]2;t\x1b\\\x1bPqdata\x1b\\\x1b_apc\x1b\\"
                                b"\x1b^pm\x1b\\\x1bXsos\x18ok"),
        "foreign_sequences": seed(utf8_term, 25, 80, 10,
                                  b"\x1b(B\x1b)0\x1bc\x1b[?1049h\x1b[?25l\x1b[1;24r\x1b[38;5;200m"
                                  b"\x1b[48;2;1;2;3m\x1b[4:3m\x1b[=5h\x1b[>c\x1b[!p\x1b7\x1b8"),
        "raw_mode": seed(raw_term, 25, 80, 11, b"\x1b]0;t\x07\x1b[?1049h\x1b(0qq\x1b(B\x7f"),
        "small_screen_wrap": seed(utf8_term | 8, 3, 10, 12,
                                  b"0123456789abcdefghij" + sj("漢字漢字漢字") + b"\n\n\n\n" +
                                  b"\x1b[>1l\x1b[99;99H\x1b[6n"),
        "one_by_one": seed(utf8_term, 1, 1, 13, b"ab\n" + sj("全") + b"\x1b[>1l\x1b[>1h"),
        "long_params": seed(utf8_term, 25, 80, 14,
                            b"\x1b[" + b"1;" * 40 + b"m\x1b[99999999999999H\x1b[;;;;H"),
        "not_a_terminal": seed(0, 25, 80, 15, b"\x1b[>1l\x1b[2J" + sj("ｱｲｳ") + b"\n"),
        "graph_mode": seed(utf8_term, 25, 80, 16,
                           b"\x1b)3\x98\x95\x95\x99\n\x96\xe8\xe9\xf1\x96\n\x9a\x95\x9b"
                           b"\x1b)0\x88\x9f\x1b)3\x88\x9f\x1b)B\x1b)0\x95"),
        "pc98_rows": seed(utf8_term, 4, 12, 17,
                          b"\x85\x40\x85\x9f\x85\xe0\x86\x43\x86\xa2\x84\x9f\x86\x40"
                          b"\x86\xfc\x83\x9f" * 3 + b"\x86\x43\x1b[K\x86\x43\b\x86\xa2\t\x1b[s"),
    }


def times_seeds():
    def seed(log_size, speed, gap, text):
        return bytes([log_size & 0xFF, log_size >> 8, speed, gap]) + text.encode("ascii")

    head = "# KORIMENA timing record 1, time zone UTC+09:00 (JST)\n# offset date time seconds [event text]\n"
    good = (head + "0 2026-12-20 15:30:00.000 0.000 program-start\n0 2026-12-20 15:30:00.250 0.250\n"
            "37 2026-12-20 15:30:03.502 3.502\n512 2026-12-20 15:30:09.020 9.020 transfer-start YMODEM\n"
            "600 2026-12-20 15:31:09.020 69.020\n700 2026-12-20 15:31:10.000 70.000 program-end\n")
    return {
        "session": seed(700, 15, 100, good),
        "two_sessions": seed(900, 15, 255, good + head + "700 2026-12-20 16:00:00.000 0.000 program-start\n"
                             "800 2026-12-20 16:00:01.500 1.500\n"),
        "past_the_end": seed(40, 159, 0, good),
        "going_back": seed(700, 15, 100, head + "50 2026-12-20 15:30:05.000 5.000\n"
                           "20 2026-12-20 15:30:06.000 6.000\n60 2026-12-20 15:30:01.000 1.000\r\n"),
        "not_understood": seed(700, 0, 1, head + "x 2026 1\n5 2026-12-20 15:30 1\n6 2026-12-20 15:30:00.000 1.2345\n"
                               "99999999999999999999 2026-12-20 15:30:00.000 1\n"),
    }


def key_seeds():
    def seed(mode, split, body, extra=None):
        head = bytes([mode, split])
        if extra is not None:
            head += bytes([len(extra)]) + extra
        return head + body

    return {
        "function_keys": seed(1, 1, b"\x1bOP\x1bOQ\x1b[15~\x1b[21~\x1b[1;2P\x1b[23~\x1b[[A"),
        "cursor_keys": seed(1, 2, b"\x1b[A\x1bOB\x1b[C\x1b[D\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[H\x1b[F"),
        "typed_utf8": seed(1, 3, "日本語ｶﾅ abc\x7f".encode() + b"\xe6\x97"),
        "typed_sjis": seed(0, 4, sj("日本語") + b"\x1b"),
        "cursor_report": seed(3, 5, b"\x1b[12;40R\x1b[1;2R\x1b[1;2Rx"),
        "lone_escapes": seed(1, 6, b"\x1b\x1bx\x1b[\x1b[99\x1bO"),
        "unknown_sequences": seed(1, 7, b"\x1b[200~paste\x1b[201~\x1b[?1;2c\x1b[M !!"),
        "broken_utf8": seed(1, 8, b"\xe6\x97a\xf0\x9f\x98\x80\xc0\x80\xff"),
        "terminfo_key": seed(5, 9, b"\x1b[Z\x1b[Zq", extra=b"\x1b[Z"),
    }


def telnet_seeds():
    IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
    BINARY, ECHO, SGA, TTYPE, COM_PORT = 0, 1, 3, 24, 44

    def cmd(verb, opt):
        return bytes([IAC, verb, opt])

    def sb(opt, payload):
        return bytes([IAC, SB, opt]) + payload.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])

    def cp(code, value=b""):
        return sb(COM_PORT, bytes([code]) + value)

    def seed(mode, split, body):
        return bytes([mode, split]) + body

    agree = cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(DO, SGA) + cmd(WILL, SGA)
    ser2net = (cmd(WILL, SGA) + cmd(DO, SGA) + cmd(WILL, ECHO) + cmd(DONT, ECHO) +
               cmd(DO, BINARY) + cmd(WILL, BINARY))
    return {
        "ser2net_telnet": seed(0, 1, ser2net + b"data\xff\xff\r\0\r\nend"),
        "ser2net_rfc2217": seed(3, 2, ser2net + cmd(DO, COM_PORT) + cp(107, b"\0") +
                                cp(101, b"\0\0\x25\x80") + cp(102, b"\x08") + cp(103, b"\x01") +
                                cp(104, b"\x01") + cp(105, b"\x01") + cp(106, b"\0") +
                                cp(107, b"\x10") + b"x"),
        "nvt_text": seed(0, 3, b"login: \r\0\r\nname\r\0\xff\xff\r" + cmd(WILL, BINARY) +
                         b"\r\0"),
        "refused_options": seed(0, 4, agree + cmd(DO, ECHO) + cmd(DO, 31) + cmd(WILL, 31) +
                                cmd(DO, 31) + cmd(DONT, 5) + cmd(WONT, 5) + cmd(DO, COM_PORT)),
        "toggles": seed(1, 5, agree + cmd(DONT, BINARY) + cmd(DO, BINARY) + cmd(WONT, BINARY) +
                        cmd(WILL, BINARY) + cmd(DO, COM_PORT) + cmd(DONT, COM_PORT) +
                        cmd(DO, COM_PORT)),
        "subnegotiations": seed(4, 6, agree + cmd(DO, TTYPE) + sb(TTYPE, b"\x01") +
                                sb(31, b"\x01\xff" + b"z" * 80) + b"\xff\xfa\x1fab\xff\xf1" +
                                b"\xff\xfa"),
        "commands": seed(0, 7, agree + b"a\xff\xf1b\xff\xf9c\xff\xf6d\xff\xf2e\xff\xf0f\xff"),
        "com_port_answers": seed(3, 8, agree + cmd(DO, COM_PORT) + cp(101, b"\0\x01\xff\xff") +
                                 cp(102, b"\x07") + cp(105, b"\x09") + cp(105, b"\x0c") +
                                 cp(100) + cp(100, b"ser2net") + cp(7, b"\x11") + cp(108) + cp(109)),
        "refused_com_port": seed(1, 9, agree + cmd(DONT, COM_PORT) + cp(107, b"\0") + b"\xff\xff"),
    }


def ymodem_header_seeds():
    return {
        "lrzsz": b"FILE.BIN\0" + b"12345 14371234567 100644 0 1 12345".ljust(119, b"\0"),
        "name_only": b"A.TXT".ljust(128, b"\0"),
        "path_parts": b"dir/sub\\x:name.dat\0 +42 -7 0\0",
        "long_block": (b"LONG.NAM\0" + b"999999 0777").ljust(1024, b"\0"),
        "long_name": b"N" * 300,
        "huge_numbers": b"X\0" + b"99999999999999999999 7777777777777777",
        "blanks": b"X\0\t\r\n 1",
    }


def tadro_header_seeds():
    return {
        "plain": b"A.B 5 1996/1/2 3:4:6",
        "full": b"README.TXT 1234 1995/6/15 13:45:30",
        "path": b"dir/x\\y:z 99999999999 2026/12/31 23:59:59",
        "name_only": b"nospaces",
        "empty": b"",
        "nul_in_name": b"AB\0CD 7 2000/1/1 0:0:0",
        "long": b"N" * 120 + b" 1 1/1",
    }


def xmodem_seeds():
    one = pattern(128)
    three = pattern(300)
    blocks = [xmodem_block(i + 1, three[i * 128:(i + 1) * 128]) for i in range(3)]
    bad = bytearray(blocks[1])
    bad[50] ^= 0x10
    return {
        "one_block": reply(xmodem_block(1, one)) + reply(bytes([EOT])),
        "three_blocks": b"".join(reply(b) for b in blocks) + reply(bytes([EOT])),
        "bad_checksum_then_good": reply(blocks[0]) + reply(bytes(bad)) + reply(blocks[1]) +
        reply(blocks[2]) + reply(bytes([EOT])),
        "repeated_block": reply(blocks[0]) + reply(blocks[0]) + reply(blocks[1]) +
        reply(bytes([EOT])),
        "garbage_then_block": reply(b"+++ATH\r" + blocks[0]) + reply(bytes([EOT])),
        "cancel": reply(blocks[0]) + reply(bytes([CAN] * 8)),
        "slow_sender": after(5, blocks[0][:60]) + after(9, blocks[0][60:]) + reply(bytes([EOT])),
        "silence": after(30, blocks[0]),
        "escape_key": reply(blocks[0]) + keys(b"\x1b"),
        "split_block": reply(blocks[0][:1]) + at_once(blocks[0][1:]) + reply(bytes([EOT])),
    }


def ymodem_seeds():
    small = pattern(100)
    big = pattern(2200, 3)
    one = ymodem_file_records(b"SMALL.TXT", small)
    two = ymodem_file_records(b"BIG.BIN", big)
    end = [reply(ymodem_block(0, b"", pad=0))]
    header = ymodem_header(b"F", 300)
    data1 = ymodem_block(1, pattern(128))
    bad = bytearray(data1)
    bad[70] ^= 1
    return {
        "one_file": b"".join(one + end),
        "batch_of_two": b"".join(one + two + end),
        "long_header_block": b"".join([reply(ymodem_header(b"H.DAT", 1500, first=STX)),
                                       reply(ymodem_block(1, pattern(1024))),
                                       reply(ymodem_block(2, pattern(476))),
                                       reply(bytes([EOT]))]),
        "bad_crc_then_good": b"".join([reply(header), reply(bytes(bad)), reply(data1),
                                       reply(bytes([EOT]))]),
        "repeated_block": b"".join([reply(header), reply(data1), reply(data1),
                                    reply(ymodem_block(2, pattern(128, 9))), reply(bytes([EOT]))]),
        "header_resent": b"".join([reply(header), reply(header), reply(data1), reply(bytes([EOT]))]),
        "no_length": b"".join([reply(ymodem_block(0, b"NOLEN\0", pad=0)), reply(data1),
                               reply(bytes([EOT]))]),
        "cancel": b"".join([reply(header), reply(bytes([CAN, CAN]))]),
        "slow_header": after(20, header[:40]) + after(8, header[40:]),
        "escape_key": b"".join([reply(header), keys(b"\x1b")]),
        "path_in_name": b"".join([reply(ymodem_header(b"../etc/x:y\\z", 5)),
                                  reply(ymodem_block(1, b"hello")), reply(bytes([EOT]))]),
    }


def tadro_seeds():
    # The receiver's E after the data is answered with nothing: the next header waits for M.
    data = pattern(300)
    end = reply(b"") + reply(b"\r")
    return {
        "one_file": reply(b"A.B 5 1996/1/2 3:4:6\r") + reply(b"hello") + end,
        "batch": reply(b"F1 300 2026/4/19 15:30:0\r") + reply(data) + reply(b"") +
        reply(b"F2 3 2000/1/1 0:0:0\r") + reply(b"xyz") + end,
        "end_mark": reply(b"E\0"),
        "refused": reply(b"A\0"),
        "short_data": reply(b"S 100 2026/1/1 1:1:1\r") + reply(b"only part"),
        "long_line": reply(b"L" * 200 + b" 1 1/1/1 1:1:1\r") + reply(b"z") + end,
        "path_in_name": reply(b"../up/x\\y:Z 2 1/1/1 1:1:1\r") + reply(b"ok") + end,
        "slow_header": after(7, b"SL") + after(9, b"OW 1 1/1/1 1:1:1\r") + reply(b"!") + end,
        "escape_key": reply(b"K 1000 1/1/1 1:1:1\r") + reply(b"abc") + keys(b"\x1b"),
    }


def macro_seeds():
    def seed(text, records=b""):
        return struct.pack("<H", len(text)) + text + records

    header = ymodem_header(b"GOT.BIN", 200)
    ydata = [ymodem_block(1, pattern(200)[:128]), ymodem_block(2, pattern(200)[128:])]
    return {
        "send_wait": seed(b'SEND("ATZ\\r")\nWAIT("OK")\nSEND("ATD123\\r")\nEXIT\n',
                          reply(b"ATZ\r\r\nOK\r\n") + reply(b"CONNECT\r\n")),
        "switch_case": seed(b'SWITCH\nCASE("BUSY")\nEXIT\nCASE("CONNECT")\nSEND("hi")\nEND\n'
                            b'EOT\n', reply(b"xxCONNECT 9600\r\n")),
        "goto_loop": seed(b':LOOP\nSEND("a")\nSLEEP(1)\nGOTO(LOOP)\n', reply(b"z")),
        "dos_text": seed(b'* comment\r\n\x81\x40SEND("x")\r\n  : label\r\nEOT\r\n\x1aSEND("no")\n'),
        "xmodem_down": seed(b'XMODEM(D,"X.BIN")\nSEND("done")\nEOT\n',
                            reply(xmodem_block(1, pattern(128))) + reply(bytes([EOT]))),
        "ymodem_down": seed(b'YMODEM(D,"")\nEOT\n',
                            b"".join([reply(header), reply(ydata[0]), reply(ydata[1]),
                                      reply(bytes([EOT])), reply(ymodem_block(0, b"", pad=0))])),
        "tadro_down": seed(b'TADRO(D,"")\nEOT\n',
                           reply(b"T.TXT 4 2026/4/19 1:2:3\r") + reply(b"data") + reply(b"") +
                           reply(b"\r")),
        "send_self": seed(b'TEXTS("FUZZ.MAC")\nXMODEM(U,"FUZZ.MAC")\nYMODEM(U,"FUZZ.MAC")\n'
                          b'TADRO(U,"FUZZ.MAC")\nEOT\n',
                          reply(bytes([NAK])) + reply(bytes([ACK])) + reply(bytes([ACK])) +
                          reply(b"C") + reply(bytes([ACK]) + b"C") + reply(bytes([ACK])) +
                          reply(bytes([ACK])) + reply(b"M") + reply(b"M") + reply(b"E")),
        "escape_key": seed(b'WAIT("never")\nEXIT\n', keys(b"\x1b", 5)),
        "timeout": seed(b':AGAIN\nSEND("AT\\r")\nTIMEOUT(2,AGAIN)\nWAIT("OK")\nTIMEOUT(3,GONE)\n'
                        b'SWITCH\nCASE("CONNECT")\nTIMEOUT(0)\nEOT\nEND\n',
                        after(3, b"OK") + reply(b"CONN")),
        "bad_lines": seed(b'SEND(\nWAIT\nGOTO()\nGOTO(NOWHERE)\nSLEEP(-5)\nCASE("x")\nEND\n'
                          b'XMODEM(Q,"a")\nTEXTS()\n((((SEND("("))\n' + b"X" * 200 + b"\n"),
    }


def zmodem_frame_seeds():
    data = pattern(3000)
    damaged = bytearray(zsub(data[:1024], ZCRCG))
    damaged[100] ^= 0x40
    return {
        "rz_offer": bytes([1]) + zhex(ZRINIT, zflags(0x23)) + zhex(ZRINIT, zflags(0x63)),
        "sz_start": bytes([2]) + b"rz\r" + zhex(ZRQINIT) +
        zbin(ZFILE) + zsub(zfile_info(b"a.bin", 3000), ZCRCW),
        "stream": bytes([3]) + zbin(ZDATA) + zsub(data[:1024], ZCRCG) +
        zsub(data[1024:2048], ZCRCQ) + zsub(data[2048:], ZCRCE) + zbin(ZEOF, 3000),
        "crc16_frames": bytes([4]) + zbin(ZDATA, 0, False) + zsub(data[:500], ZCRCW, False) +
        zbin(ZEOF, 500, False),
        "escaped_controls": bytes([5]) + zhex(ZSINIT, zflags(0x40)) + zsub(b"\0", ZCRCW, False) +
        b"*\x18C" + zescape(bytes([ZDATA]) + zfour(0) + zfour(zlib.crc32(bytes([ZDATA, 0, 0, 0, 0]))), True) +
        zescape(bytes(range(64)), True) + bytes([ZDLE]) + ZCRCE +
        zescape(zfour(zlib.crc32(bytes(range(64)) + ZCRCE)), True),
        "bad_crc": bytes([6]) + zbin(ZDATA) + bytes(damaged) + zhex(ZRPOS, 0),
        "long_subpacket": bytes([7]) + zbin(ZDATA) + b"x" * 9000 + zhex(ZFIN),
        "cancel": bytes([8]) + zbin(ZDATA) + b"abc" + bytes([ZDLE] * 5) + b"\b" * 5,
        "flow_control": bytes([9]) + b"".join(bytes([b, 0x11]) for b in zbin(ZRPOS, 77)),
        "positions": bytes([10]) + zhex(ZRPOS, 0xFFFFFFFF) + zbin(ZDATA, 0x7FFFFFFF) +
        zsub(b"", ZCRCE) + zhex(ZCRC, 12345),
    }


def zmodem_stream(data, at=0, end=ZCRCG, crc32=True, chunk=1024):
    """ZDATA at `at` and the data in subpackets, the last one ZCRCE, then ZEOF."""
    out = zbin(ZDATA, at, crc32)
    pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)] or [b""]
    for i, piece in enumerate(pieces):
        out += zsub(piece, ZCRCE if i == len(pieces) - 1 else end, crc32)
    return out + zbin(ZEOF, at + len(data), crc32)


def zmodem_file_records(name, content, end=ZCRCG, crc32=True):
    """The sender's side of one file: the offer after our ZRINIT, the data after our ZRPOS."""
    return [reply(zbin(ZFILE, zflags(1), crc32) + zsub(zfile_info(name, len(content)), ZCRCW,
                                                         crc32)),
            reply(zmodem_stream(content, end=end, crc32=crc32))]


def zmodem_receive_seeds():
    small, big = pattern(700), pattern(2500, 3)
    fin = [reply(zhex(ZFIN)), reply(b"OO")]
    damaged = bytearray(zmodem_stream(big))
    damaged[600] ^= 0x20
    return {
        "one_file": b"".join(zmodem_file_records(b"SMALL.TXT", small) + fin),
        "batch_of_two": b"".join(zmodem_file_records(b"a.bin", small) +
                                 zmodem_file_records(b"dir/b.bin", big, end=ZCRCQ) + fin),
        "crc16_windows": b"".join(zmodem_file_records(b"w.bin", big, end=ZCRCW, crc32=False) +
                                  fin),
        "bad_crc_then_good": b"".join([zmodem_file_records(b"f.bin", big)[0],
                                       reply(bytes(damaged)),
                                       reply(zmodem_stream(big[1024:], at=1024))] + fin),
        "escaped_controls": reply(zhex(ZSINIT, zflags(0x40)) + zsub(b"\0", ZCRCW, False)) +
        b"".join(zmodem_file_records(b"e.bin", bytes(range(256)))) + b"".join(fin),
        "endless_subpacket": zmodem_file_records(b"x.bin", small)[0] +
        reply(zbin(ZDATA) + b"y" * 3000),
        "positions": zmodem_file_records(b"p.bin", small)[0] +
        reply(zbin(ZDATA, 500) + zsub(small[500:], ZCRCE) + zbin(ZEOF, 9999)) +
        reply(zmodem_stream(small)),
        "cancel": zmodem_file_records(b"c.bin", big)[0] + reply(zbin(ZDATA) + b"ab" +
                                                              bytes([ZDLE] * 5)),
        "silence": zmodem_file_records(b"s.bin", big)[0] + after(30, zmodem_stream(big)),
        "escape_key": zmodem_file_records(b"k.bin", big)[0] + keys(b"\x1b"),
        "path_in_name": b"".join(zmodem_file_records(b"../etc/x:y\\z", b"hello") + fin),
    }


def zmodem_send_seeds():
    offer, offer_w = zhex(ZRINIT, zflags(0x23)), zhex(ZRINIT, 1024 | zflags(0x01))
    end = [after(1, zhex(ZRINIT, zflags(0x23))), reply(zhex(ZFIN, 0))]
    return {
        "stream": bytes([100]) + b"".join([reply(offer), reply(zhex(ZRPOS, 0))] + end),
        "window": bytes([80]) + b"".join([reply(offer_w), reply(zhex(ZRPOS, 0))] +
                                         [after(1, zhex(ZACK, 1024 * i)) for i in range(1, 5)]
                                         + end),
        "escape_controls": bytes([30]) + b"".join([reply(zhex(ZRINIT, zflags(0x63))),
                                                   reply(zhex(ZRPOS, 0))] + end),
        "crc16": bytes([30]) + b"".join([reply(zhex(ZRINIT, zflags(0x03))),
                                         reply(zhex(ZRPOS, 0))] + end),
        "rpos_beyond": bytes([20]) + b"".join([reply(offer), reply(zhex(ZRPOS, 999999))] +
                                              [after(1, zhex(ZRPOS, 999999))] * 4),
        "rpos_again": bytes([50]) + b"".join([reply(offer), reply(zhex(ZRPOS, 0)),
                                              at_once(zhex(ZRPOS, 1000))] + end),
        "skip": bytes([10]) + b"".join([reply(offer), reply(zhex(ZSKIP)), reply(zhex(ZFIN))]),
        "crc_question": bytes([40]) + b"".join([reply(offer), reply(zhex(ZCRC, 100)),
                                                reply(zhex(ZRPOS, 100))] + end),
        "cancel": bytes([200]) + b"".join([reply(offer), reply(zhex(ZRPOS, 0)),
                                           at_once(bytes([ZDLE] * 5))]),
        "silence": bytes([10]) + reply(offer),
        "empty_file": bytes([0]) + b"".join([reply(offer), reply(zhex(ZRPOS, 0))] + end),
    }


def purge_seeds():
    """[framing] [rest low] [rest high] + wire records, each what a peer sends after a stop."""
    def purge(framing, rest, *records):
        return bytes([framing]) + struct.pack("<H", rest) + b"".join(records)
    block = bytes([STX, 3, 0xFC]) + bytes(1024) + b"\0\0"
    cancel = bytes([CAN] * 10) + b"\b" * 10
    return {
        "ymodem_sender": purge(0, 100, at_once(bytes(100) + block + bytes([EOT]) + cancel),
                               after(1, b"login: ")),
        "ymodem_receiver": purge(1, 0, at_once(bytes([ACK, NAK]) + b"CG" + cancel),
                                 at_once(b"\r\nrb: cancelled\r\n$ ")),
        "xmodem_sender": purge(2, 50, at_once(bytes(50) + xmodem_block(4, b"x" * 128)),
                               after(3, b"$ ")),
        "xmodem_receiver": purge(3, 0, at_once(bytes([ACK, NAK, CAN]) + b"ok")),
        "tadro_sender": purge(4, 20, at_once(b"MEA" + bytes(17) + b"$ ")),
        "tadro_receiver": purge(5, 0, at_once(b"MMEA% "), after(6, b"late")),
        "stream": purge(0, 0, *[after(1, block) for _ in range(8)]),
    }


def main():
    sets = {
        "screen_driver_fuzz": console_seeds(),
        "key_parser_fuzz": key_seeds(),
        "times_reader_fuzz": times_seeds(),
        "telnet_reader_fuzz": telnet_seeds(),
        "ymodem_header_fuzz": ymodem_header_seeds(),
        "tadro_header_fuzz": tadro_header_seeds(),
        "xmodem_receive_fuzz": xmodem_seeds(),
        "ymodem_receive_fuzz": ymodem_seeds(),
        "tadro_receive_fuzz": tadro_seeds(),
        "macro_fuzz": macro_seeds(),
        "zmodem_frame_fuzz": zmodem_frame_seeds(),
        "zmodem_receive_fuzz": zmodem_receive_seeds(),
        "zmodem_send_fuzz": zmodem_send_seeds(),
        "purge_fuzz": purge_seeds(),
    }
    for target, seeds in sets.items():
        d = os.path.join(CORPUS, target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
    print("seeds written:", sum(len(s) for s in sets.values()))


if __name__ == "__main__":
    main()
