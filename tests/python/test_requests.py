"""What each setter and listing sends: the request bytes the board receives,
written from the protocol's payload layouts, for every operation whose
arguments are mapped onto a request (a wrong order would send other values
without any error)."""

import datetime
import re
import time

import pytest

NET = "C0A80132" "FFFFFF00" "C0A80101" "0A000000" "0A000064" "0A0000C8"


def frame(fn, payload_hex):
    body = bytes([0xA5, fn, 0, len(bytes.fromhex(payload_hex))]) + bytes.fromhex(payload_hex)
    total = (sum(body) - body[2]) & 0xFF
    return (body[:2] + bytes([total]) + body[3:]).hex().upper()


# method, arguments, simulator arguments, the requests in order (function, payload)
CASES = [
    ("cyclic_trigger", {"mux": 3}, (), [(60, "03")]),
    ("set_fast_encoding", {"mux": 1, "bits": 7, "kbitrate": 8000, "fps": 30, "w": 360, "h": 288},
     (), [(38, "0107501E2D24")]),
    ("set_encoding_quality", {"mux": 0, "mode": 1, "bitrate": 3000, "gop": 30}, (),
     [(47, "0001B80B1E")]),
    ("set_frame_rate", {"mux": 1, "mode": 1, "fps": 25}, (), [(49, "01011900")]),
    ("record", {"mux": 1, "operation": 1, "index_mode": 1, "container": 0, "cycle_mode": 1,
                "cycle_time_sec": 600, "pre_no": 3}, (),
     [(87, "01010002000000000000000001580200000000000003"), (58, "0101")]),
    ("record", {"mux": 2, "operation": 0}, (), [(58, "0200")]),
    ("set_data_source", {"id": 0, "type": 1, "ip": "239.1.1.1", "port": 5000, "protocol": 0,
                         "uart_num": 0, "baud_rate": 0, "flow_ctl": 0, "rec_opt": 1}, (),
     [(106, "0001EF0101018813000000000" "1")]),
    ("format_device", {"dev_id": 0, "format_type": 2}, (), [(164, "0002")]),
    ("set_csi_config", {"csi0_cam": 2, "csi1_cam": -1}, (), [(16, "02FF")]),
    ("set_sensor_mode", {"dev_num": 1, "mode_index": 3}, (), [(187, "010303")]),
    ("set_streaming", {"mux_1": 1, "mux_4": 1}, (),
     [(43, "0101"), (43, "0401"), (43, "0000"), (43, "0200"), (43, "0300"), (43, "0500"),
      (43, "0600"), (43, "0700")]),
    ("set_stream", {"mux_id": 2, "dst_ip": "10.0.0.9", "dst_port": 8000},
     ("--reply", "42=020001FFFF030200C0A801148C130505"),
     [(42, "02"), (41, "020001FFFF0302000A000009401F0000")]),
    ("set_network", {"net": 1, "enabled": 1, "mode": 2, "usb": 1},
     ("--reply", "28=01000001" + NET), [(28, "01"), (27, "01010102" + NET)]),
    ("set_network_dhcp_server", {"net": 0, "subnet": "10.1.0.0", "range_min": "10.1.0.10",
                                 "range_max": "10.1.0.20"},
     ("--reply", "28=00000101" + NET),
     [(28, "00"), (27, "00000102" + NET[:24] + "0A0100000A01000A0A010014")]),
]

RX = re.compile(r"rx (\d+): ([0-9A-F ]+)$")


def received(sim, count):
    """The requests the board logged, once count of them are there (at most 2 s:
    a request that is not answered may still be on its way when the call returns)."""
    deadline = time.monotonic() + 2
    while True:
        got = [m.group(2).replace(" ", "") for m in map(RX.search, sim.log().splitlines()) if m]
        if len(got) >= count or time.monotonic() > deadline:
            return got
        time.sleep(0.02)


@pytest.mark.parametrize("method,kwargs,sim_args,requests", CASES,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(CASES)])
def test_request_bytes(board_on, method, kwargs, sim_args, requests):
    board, sim = board_on(*sim_args)
    getattr(board, method)(**kwargs)
    assert received(sim, len(requests)) == [frame(fn, p) for fn, p in requests]


def test_listings_walk_the_boards_records(board_on):
    name = lambda s: s.encode().ljust(20, b"\0").hex()  # noqa: E731
    board, _ = board_on("--reply", "18=0000" + name("IMX219") + ",0001" + name("OV5640") + ",nak,"
                        "0100" + name("IMX477") + ",nak")
    assert [tuple(c) for c in board.camera_types()] == [
        (0, 0, "IMX219"), (0, 1, "OV5640"), (1, 0, "IMX477")]


@pytest.mark.parametrize("method,expected", [
    ("sensor_modes", [(0, 0, 0, 3280, 2464, 15), (0, 1, 1, 1920, 1080, 30)]),
    ("selected_sensor_modes", [(0, 1, 1, 1920, 1080, 30)]),
])
def test_sensor_listings(board_on, method, expected):
    board, _ = board_on("--reply", "185=01", "--reply", "186=00020100",
                        "--reply", "188=000000D00CA0090F,000101800738041E")
    assert [tuple(m) for m in getattr(board, method)()] == expected


def test_channels_list_every_camera_channel(board_on):
    rec = lambda i: "%02X01000001011E1001" % i + "80073804" + "00000000" + "0000"  # noqa: E731
    board, _ = board_on("--reply", "21=02", "--reply", "22=%s,%s" % (rec(0), rec(1)))
    assert [(c.camera, c.width, c.height, c.frame_rate) for c in board.channels()] == [
        (0, 1920, 1080, 30), (1, 1920, 1080, 30)]


def test_reboot_and_set_date_bytes(board_on):
    board, sim = board_on()
    board.set_date(datetime.datetime(2024, 6, 5, 10, 20, 30))
    board.reboot()
    assert received(sim, 2) == [frame(9, "0A141E050618"), frame(15, "0D0E0A0D")]
