"""Every read operation against replies whose bytes the test writes from the
protocol's payload layouts: each field of the record must be what the bytes
say, under the name the console stores it with."""

import datetime
import struct

import pytest

import orvel


def text(s, width):
    return s.encode().ljust(width, b"\0")


STORAGE = (bytes([1]) + text("mmcblk0", 10) + bytes([1, 2])
           + struct.pack("<IIII", 31166976, 31162880, 5242880, 25920000))
SYSINFO = (text("ORVEL-R3", 20) + text("i.MX8MP", 10) + bytes([4]) + struct.pack("<H", 1800)
           + text("2026-12-01", 30) + text("3.2.1", 10) + struct.pack("<I", 123456) + bytes([9])
           + text("10.1.2.3", 20) + text("02:00:00:00:00:01", 20) + bytes([2])
           + text("bench-7", 30))
CAMERA = (bytes([2, 1, 3, 4, 1, 2, 25, 16, 5]) + struct.pack("<HH", 1280, 720)
          + bytes([10, 0, 0, 9]) + struct.pack("<H", 8554))

# method, arguments, function, reply payload, the record's fields
CASES = [
    ("version", (), 11, "6B870100", {"version": "1.0.0.2.03"}),
    ("date", (), 10, "0A141E05067C",
     {"date": "2024-06-05 10:20:30", "year": 2024, "month": 6, "day": 5, "hour": 10,
      "minute": 20, "second": 30}),
    ("network", (0,), 28, "00000101" "C0A80132" "FFFFFF00" "C0A80101" "0A000000" "0A000064"
     "0A0000C8",
     {"interface": 0, "usb_type": 0, "enabled": 1, "mode": 1, "ip": "192.168.1.50",
      "mask": "255.255.255.0", "gateway": "192.168.1.1", "subnet": "10.0.0.0",
      "min_subnet": "10.0.0.100", "max_subnet": "10.0.0.200"}),
    ("active_network", (1,), 55, "0101" "024F52560001" "0A000007",
     {"interface": 1, "active": 1, "mac": "02:4F:52:56:00:01", "ip": "10.0.0.7"}),
    ("stream_params", (1,), 42, "010000FFFF000200C0A801148C130000",
     {"mux": 1, "auto_bits": 0, "video_channel": 0, "audio_channel": -1, "data_channel": -1,
      "protocol": 2, "destination": "192.168.1.20", "port": 5004, "display": 0}),
    ("fast_encoding", (0,), 39, "0007501E2D24",
     {"mux": 0, "kbitrate": 8000, "frame_rate": 30, "width": 360, "height": 288}),
    ("encoding_quality", (2,), 48, "0201B80B1E00",
     {"mux": 2, "encoding_mode": 1, "bitrate": 3000, "gop": 30}),
    ("frame_rate", (3,), 50, "03011900", {"mux": 3, "frame_rate_mode": 1, "time_lapse": 25}),
    ("temperature", (), 110, "3435000000", {"temperature": 45}),
    ("storage", (1,), 100, STORAGE.hex(),
     {"device": 1, "device_name": "mmcblk0", "device_status": 1, "format": 2,
      "total_kb": 31166976, "partition_kb": 31162880, "used_kb": 5242880, "free_kb": 25920000}),
    ("data_source", (2,), 107, "0201EF0101018813000102000" "3",
     {"source": 2, "source_type": 1, "ip": "239.1.1.1", "port": 5000, "protocol": 0,
      "uart": 1, "baud_rate": 2, "flow_control": 0, "record_option": 3}),
    ("csi_config", (), 17, "02FF", {"csi0_config": 2, "csi1_config": 255}),
    ("camera_info", (2,), 22, CAMERA.hex(),
     {"camera": 2, "device_type": 1, "device_index": 3, "channel": 4, "video_state": 1,
      "video_mode": 2, "frame_rate": 25, "device_id": 16, "format": 5, "width": 1280,
      "height": 720, "ip": "10.0.0.9", "port": 8554}),
    ("sysinfo", (), 113, SYSINFO.hex(),
     {"board_version": "ORVEL-R3", "cpu_type": "i.MX8MP", "cpu_count": 4, "cpu_speed": 1800,
      "build_date": "2026-12-01", "suve_version": "3.2.1", "kemo_version": 123456, "fpga": 9,
      "ip_text": "10.1.2.3", "mac_text": "02:00:00:00:00:01", "camera_interface": 2,
      "board_name": "bench-7"}),
    ("sony", ("8101044700000000FF",), 222, b"9041FF".hex(), {"camera_response": "9041FF"}),
]


@pytest.mark.parametrize("method,args,fn,payload,fields", CASES, ids=[c[0] for c in CASES])
def test_read_gives_the_fields_the_reply_holds(board_on, method, args, fn, payload, fields):
    board, _ = board_on("--reply", "%d=%s" % (fn, payload))
    got = getattr(board, method)(*args)
    assert got._asdict() == fields


def test_mux_states_list_every_mux(board_on):
    board, _ = board_on("--reply", "59=0300000000000010")
    states = board.mux_states()
    assert [(s.mux, s.mux_state) for s in states] == [(0, 3)] + [(m, 0) for m in range(1, 7)] + [(7, 16)]


def test_update_status_is_the_boards_byte(board_on):
    board, _ = board_on("--reply", "253=05")
    assert board.update_status() == 5


def test_settings_read_back_as_the_board_keeps_them(board_on):
    board, _ = board_on()
    board.set_stream_params(mux_id=1, video_ch=0, audio_ch=-1, protocol=2, dst_ip="192.168.1.20",
                            dst_port=5004)
    s = board.stream_params(1)
    assert (s.destination, s.port, s.audio_channel, s.protocol) == ("192.168.1.20", 5004, -1, 2)
    board.set_frame_rate(mux=2, mode=1, fps=12)
    assert board.frame_rate(2)._asdict() == {"time_lapse": 12, "frame_rate_mode": 1, "mux": 2}
    board.set_encoding_quality(mux=3, mode=2, bitrate=4500, gop=60)
    assert board.encoding_quality(3)._asdict() == {"bitrate": 4500, "encoding_mode": 2, "gop": 60, "mux": 3}
    board.set_network_manual(net=0, ip="10.0.0.7", mask="255.0.0.0", gateway="10.0.0.1")
    n = board.network(0)
    assert (n.mode, n.ip, n.mask, n.gateway) == (1, "10.0.0.7", "255.0.0.0", "10.0.0.1")
    when = datetime.datetime(2031, 2, 3, 4, 5, 6)
    board.set_date(when)
    assert board.date().datetime - when < datetime.timedelta(seconds=3)


def test_the_request_bytes_are_the_protocols(udp_board):
    board, _ = udp_board("--reply", "50=03011900")
    orvel.clear_trace()
    board.frame_rate(3)
    sent = [line for line in orvel.trace_lines() if " > " in line]
    # a5, 50, checksum a5+32+01+03 = db, length 1, mux 3
    assert sent[0].endswith("50 get_video_frame_rate a5 32 db 01 03"), sent


def test_field_names_are_the_stored_results(udp_board):
    # The records are made from the console's stored-results table.
    table = orvel._orvel._result_fields()
    for command, name in orvel._RECORD_NAMES.items():
        assert list(getattr(orvel, name)._fields) == [f for f, _ in table[command]], command


def test_every_method_documents_its_fields_and_units():
    for name in ("network", "stream_params", "storage", "fast_encoding", "temperature", "sysinfo",
                 "date", "frame_rate", "encoding_quality", "camera_info", "data_source"):
        doc = getattr(orvel.Board, name).__doc__
        assert "(undocumented)" not in doc, name
        assert "Returns" in doc, name
    doc = orvel.Board.storage.__doc__
    assert "free_kb (int): free space in kB" in doc
    assert "temperature (int): board temperature in degrees Celsius" in orvel.Board.temperature.__doc__
