#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are ordinary sessions: a request answered properly, acknowledged,
refused, answered late, in pieces, by another address; typed statements and
edited lines. The fuzzer mutates from there. Run again after changing an
input format (see the comment at the top of each fuzz_*.cpp, fuzz_link.h and
standin_carriers.h).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Record kinds (standin_carriers.h): source in bits 0-1, header fixes in bits 2-4,
# ACK/NAK in bits 5-6, two-byte size in bit 7.
FIX_ALL = 0x04 | 0x08 | 0x10
OTHER = 0x01
SILENCE = bytes([0x02])
ACK = bytes([0x20])
NAK = bytes([0x60])
# The record behind this one was already waiting when the request went out.
STALE = bytes([0x07])


def reply(payload, source=0):
    """A well-formed reply to the latest request; the stand-in fills the header."""
    message = bytes(4) + payload
    if len(message) > 255:
        return bytes([FIX_ALL | source | 0x80]) + struct.pack('<H', len(message)) + message
    return bytes([FIX_ALL | source, len(message)]) + message


def message(number, payload):
    """A complete message with its checksum, for streams cut by hand."""
    m = bytearray([0xA5, number, 0, len(payload)]) + payload
    m[2] = (sum(m) - m[2]) & 0xFF
    return bytes(m)


def raw(data):
    """Bytes as they are, no header fixes."""
    return bytes([0, len(data)]) + data


def num(*values):
    return b''.join(struct.pack('<i', v) for v in values)


def text(s):
    b = s.encode()
    return bytes([len(b)]) + b


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# --- fuzz_reply: flags, operation index, arguments, records ----------------------
# Operation indices follow k_ops in fuzz_reply.cpp.
SERIAL = 0x01
FTP_STORED = 0x30
sysinfo = (b'IMX8-B2\0\0\0' + b'Cortex-A53\0\0\0\0\0\0' + bytes([4, 0]) + struct.pack('<H', 1600)
           + b'2024-05-01\0\0' + bytes([192, 168, 1, 50]) + b'00:11:22:33:44:55\0'
           + b'cam0\0' * 4 + b'orvel-board\0')
sysinfo = sysinfo + bytes(170 - len(sysinfo))
write('reply', 'get_time', bytes([0, 2]) + reply(bytes([12, 30, 45, 15, 6, 124])))
write('reply', 'get_version', bytes([0, 3]) + reply(struct.pack('<I', 100203)))
write('reply', 'get_version_short', bytes([0, 3]) + reply(struct.pack('<H', 1203)))
write('reply', 'set_time_ack', bytes([0, 1]) + num(12, 30, 0, 1, 6, 2024) + ACK)
write('reply', 'set_csi_nak', bytes([0, 8]) + num(1, 2) + NAK)
write('reply', 'sysinfo', bytes([0, 30]) + reply(sysinfo))
write('reply', 'camera_info', bytes([0, 14]) + num(0) + reply(
    bytes([0, 1, 0, 2, 1, 3, 30]) + struct.pack('<I', 0x1234) + bytes([1])
    + struct.pack('<HH', 1920, 1080) + bytes([192, 168, 1, 60]) + struct.pack('<H', 5000)))
write('reply', 'get_network', bytes([0, 16]) + num(0) + reply(
    bytes([0, 0, 1, 1]) + bytes([192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1])
    + bytes([10, 0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 99])))
write('reply', 'get_stream', bytes([0, 28]) + num(1) + reply(
    bytes([1, 7, 0, 255, 0, 0, 2, 1]) + bytes([239, 0, 0, 1]) + struct.pack('<H', 5004)
    + bytes([0, 1])))
write('reply', 'storage', bytes([0, 31]) + num(0) + reply(
    bytes([0]) + b'SDCARD\0\0\0\0' + bytes([1, 2]) + num(31000000, 30000000, 1000, 29999000)))
write('reply', 'sonybrx', bytes([0, 39, 100, 0]) + text('8101040002FF') + reply(b'9041FF\0'))
write('reply', 'update_stored_ack', bytes([FTP_STORED, 4]) + text('/tmp/image.bin') + ACK)
write('reply', 'late_other_address', bytes([0, 7]) + reply(bytes([1, 2]), OTHER) + SILENCE
      + reply(bytes([3, 4])))
write('reply', 'silence', bytes([0, 19]) + SILENCE * 4)
write('reply', 'stale_then_reply', bytes([0, 2]) + STALE + reply(bytes([1, 1, 1, 1, 1, 1]))
      + reply(bytes([12, 30, 45, 15, 6, 124])))
# From another address, then from the board's address but another port, then the board.
write('reply', 'elsewhere_twice', bytes([0, 3]) + reply(bytes([1, 2, 3, 4]), OTHER)
      + reply(bytes([5, 6, 7, 8]), OTHER) + reply(struct.pack('<I', 100203)))
write('reply', 'other_function_ack', bytes([0, 3]) + raw(message(255, bytes([0xBB, 9, 0])))
      + reply(struct.pack('<I', 100203)))
write('reply', 'serial_temperature', bytes([SERIAL, 38]) + raw(message(110, b'  42\0')[:3])
      + SILENCE + raw(message(110, b'  42\0')[3:]))
write('reply', 'serial_ack', bytes([SERIAL, 0]) + ACK)
write('reply', 'serial_sensor_mode', bytes([SERIAL, 12]) + num(0, 1) + reply(
    bytes([0, 1, 1]) + struct.pack('<HHB', 1920, 1080, 30)))

# --- fuzz_board: fuzz_reply's flags, operation and arguments, then scripted replies --
# (fuzz_link.h): kind 0 Data, 1 Ack, 2 Nak, 3 Silent, 4 Wrong,
# 5 Ctrl-C; a Data record carries a length byte and its payload.
def data(payload):
    return bytes([0, len(payload)]) + payload


write('board', 'get_time', bytes([0, 2]) + data(bytes([12, 30, 45, 15, 6, 124])))
write('board', 'get_version', bytes([0, 3]) + data(struct.pack('<I', 100203)))
write('board', 'set_time_ack', bytes([0, 1]) + num(12, 30, 0, 1, 6, 2024) + bytes([1]))
write('board', 'set_csi_nak', bytes([SERIAL, 8]) + num(1, 2) + bytes([2]))
write('board', 'sysinfo', bytes([0, 30]) + data(sysinfo))
write('board', 'camera_info', bytes([0, 14]) + num(0) + data(
    bytes([0, 1, 0, 2, 1, 1, 30]) + bytes([0, 0, 0, 0]) + struct.pack('<HH', 1920, 1080)
    + bytes([10, 0, 0, 2]) + struct.pack('<H', 5000)))
write('board', 'silence_then_wrong', bytes([0x08, 19]) + bytes([3, 4, 3]))
write('board', 'interrupted', bytes([0, 2]) + bytes([5]))
write('board', 'update_stored_ack', bytes([FTP_STORED, 4]) + text('/tmp/image.bin') + bytes([1])
      + data(bytes([0])))

# --- fuzz_serial: ring, count, exchanges (size, number), records -------------------
TRACE = 0x08


def exchanges(*pairs, flags=0):
    return bytes([(len(pairs) - 1) | flags]) + b''.join(struct.pack('<hB', s, n)
                                                        for s, n in pairs)


date = message(10, bytes([12, 30, 45, 15, 6, 124]))
write('serial', 'one_reply', bytes([0]) + exchanges((6, 10)) + raw(date))
write('serial', 'ack', bytes([0]) + exchanges((3, 9)) + ACK)
write('serial', 'pieces', bytes([0]) + exchanges((6, 10)) + raw(date[:1]) + SILENCE
      + raw(date[1:7]) + raw(date[7:]))
# A 32-byte ring: three 24-byte replies wrap it.
info = [message(113, bytes(range(i, i + 20))) for i in range(3)]
write('serial', 'wrapping_ring', bytes([4]) + exchanges((20, 113), (20, 113), (20, 113))
      + b''.join(raw(m[:10]) + raw(m[10:]) for m in info))
# An ACK where data was expected answers the first exchange; the reply behind
# it names another function and is passed over by the second.
write('serial', 'leftover', bytes([0]) + exchanges((6, 10), (3, 9)) + ACK + raw(date))
write('serial', 'stray_bytes', bytes([0]) + exchanges((6, 10), flags=TRACE)
      + raw(b'\x13\xa5' + date + b'\xa5'))
write('serial', 'other_function_first', bytes([0]) + exchanges((6, 10), (4, 11))
      + raw(message(11, bytes([1, 2, 3, 4])) + date) + raw(message(11, bytes([5, 6, 7, 8]))))
write('serial', 'cut_off_frame', bytes([0]) + exchanges((6, 10)) + raw(date[:6]) + SILENCE * 12
      + raw(date))
write('serial', 'bad_checksum', bytes([0]) + exchanges((6, 10), (6, 10))
      + raw(date[:2] + bytes([date[2] ^ 1]) + date[3:]) + raw(date))

# --- fuzz_line: typed text, zero, settings, records ------------------------------
# The records are the fake link's (fuzz_link.h), as for fuzz_board.
LINK_ACK = bytes([1])
LINK_NAK = bytes([2])


def session(typed, *records, settings=0):
    return typed.encode() + b'\0' + bytes([settings]) + b''.join(records)


write('line', 'gdate', session('gdate\n', data(bytes([12, 30, 45, 15, 6, 124]))))
write('line', 'statements', session(
    'x = +10\ny = x*2+#1F\nIF y>x\nELSE\nz = "text"\nf = 1.5*2\nFOR i 1 5\n'
    'WHILE i<3\nhelp sdate\n'))
write('line', 'endless_loops', session('WHILE 1\nFOR i 0 7FFFFFFF\ngdate\n'))
write('line', 'selection', session(
    'version\nlist\nselect "127.0.0.2"\ngversion\nselect ""\ngversion\n',
    data(struct.pack('<I', 100203))))
write('line', 'network', session(
    'gnet 0\nsnetman 0 "192.168.1.2" "255.255.255.0" "192.168.1.1"\n',
    data(bytes([0, 1, 1, 1]) + bytes(24)), LINK_ACK))
write('line', 'sysinfo', session('sysinfo\ntemperature\n', data(sysinfo), data(b'  42\0')))
write('line', 'sonybrx', session('sonybrx "8101040002FF"\n', data(b'9041FF\0')))
write('line', 'update', session('update "/tmp/image.bin"\n', LINK_ACK, data(bytes([1])),
                                data(bytes([0])), settings=3))
write('line', 'camera', session('glistcam\ngcaminfo 0\nglistsensorinfo\n',
                                data(b'cam-a\0'), LINK_NAK, data(bytes([2]))))
write('line', 'ctrl_c', session('gdate\x03\nFOR i 1 3\n'))
# Every command once, with arguments of the usual forms, each group answered
# by a few generic replies and then silence.
answers = (LINK_ACK, data(bytes(range(1, 40))), LINK_NAK, data(bytes(8)))
write('line', 'commands_system', session(
    'version\nlist\nuart_list\ngversion\nreboot\nsdate\ngdate\n', *answers))
write('line', 'commands_camera', session(
    'glistcam\nscsicng 1 2\ngcsicng\nglistsensorinfo\ngsensorinfo\nssensorinfo 0 1\n'
    'gcaminfo 0\ngchinfo\n', data(bytes([2])), *answers))
write('line', 'commands_network', session(
    'snet 0 1 1 0\nsnetman 0 "10.0.0.2" "255.0.0.0" "10.0.0.1"\n'
    'snetdhcps 2 "10.1.0.0" "10.1.0.10" "10.1.0.99"\ngnet 1\ngactvnet 0\n', *answers))
write('line', 'commands_stream', session(
    'sstreamparam 0 1 -1 2 "239.0.0.1" 1388\nsetstream 1 "10.0.0.9" 1389\ngstream 0\n'
    'starts 1 0 1\nfastenc 0 3 1000 +30 +1920 +1080\ngfastenc 0\nsencqialty 0,1,800,+30\n'
    'gencqialty 0\nsfrmrate 0,1,+15\ngfrmrate 0\n', *answers))
write('line', 'commands_record', session(
    'storage 0\nrecord 0 1 1 0 1 +60 3\nmuxstat\ncyclictrigger 0\n'
    'sdatasrc 0 0 "10.0.0.5" +5000 0 1 2 0 1\ngdatasrc 0\nformat_device 0 1\n'
    'uart_select "ttyUSB0"\ngdate\n', *answers))

# --- fuzz_keys: buffer size, mode, keys -----------------------------------------
LEFT, RIGHT, UP, DOWN, DELETE = b'\x1b[D', b'\x1b[C', b'\x1b[A', b'\x1b[B', b'\x1b[3~'
write('keys', 'typed', bytes([0, 0]) + b'gdate\r')
write('keys', 'editing', bytes([0, 0]) + b'abc' + LEFT + LEFT + b'X\x7f\x08' + RIGHT + b'Y\r')
write('keys', 'history', bytes([0, 0]) + b'one\rtwo\r' + UP + UP + DOWN + b'!\r')
write('keys', 'long_line', bytes([0, 0]) + b'a' * 100 + b'\r')
write('keys', 'overwrite', bytes([0, 0]) + b'hello' + LEFT + LEFT + b'\tXY\r')
write('keys', 'ctrl_c', bytes([0, 0]) + b'abc\x03def\n')
write('keys', 'small_buffer', bytes([10, 0]) + b'abcdefghijklmnop\r' + UP + b'\r')
write('keys', 'delete_key', bytes([0, 0]) + b'abcd' + LEFT + LEFT + DELETE + b'\x1b[12~\x1bOx\r')
write('keys', 'no_newline', bytes([0, 1]) + b'exit')

# --- fuzz_piped: stdin length, stdin bytes, settings, records ----------------------
def piped(stdin, *records, settings=0):
    return struct.pack('<H', len(stdin)) + stdin + bytes([settings]) + b''.join(records)


write('piped', 'editing_keys', piped(b'gencqialty 0\x15format_device 1 3\ngdate\n',
                                     data(bytes([12, 30, 45, 15, 6, 124]))))
write('piped', 'line_ends', piped(b'gfrmrate 1\rgfrmrate 2\r\ngfrmrate 3\n\rgdate', LINK_ACK, LINK_NAK))
write('piped', 'nul_and_controls', piped(b'gdate\n\0gversion\nx\x08\x1b[A = 1\n\x7f\ngdate\n'))
write('piped', 'numbers', piped(b'sencqialty 0 1 +4294970296 +30\nx = 7fffffff\nx = x+1\n'
                                b'gfrmrate +4294967297\nsetstream 1 "10.0.0.\xff" +5004\n'))
write('piped', 'arguments', piped(b'gnet 0 1\nsdate +2025 +1 +2\nformat_device\nsonybrx\n'
                                  b'starts 1 1 1 1 1 1 1 1 1\nsnet 0 2 3 2\n'))
write('piped', 'long_line', piped(b'gdate' + b' ' * 90 + b'\ngdate\n'))
