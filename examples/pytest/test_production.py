"""Production check of an Orvel board: firmware version, network settings, and
the stream parameters set and read back.

    python3 -m pytest examples/pytest --orvel-board 10.0.0.7
    python3 -m pytest examples/pytest            # against orvel-sim
"""

import re

import orvel


def test_version_is_dotted(orvel_board):
    version = orvel_board.version().version
    assert re.fullmatch(r"\d+(\.\d+){3,4}", version), version


def test_eth0_is_enabled_with_an_address(orvel_board):
    net = orvel_board.network(0)
    assert net.interface == 0
    assert net.enabled == 1
    assert re.fullmatch(r"\d+\.\d+\.\d+\.\d+", net.ip), net


def test_stream_parameters_read_back(orvel_board):
    orvel_board.set_stream_params(mux_id=1, video_ch=0, audio_ch=-1, protocol=2,
                                  dst_ip="192.168.1.20", dst_port=5004)
    stream = orvel_board.stream_params(1)
    assert (stream.mux, stream.video_channel, stream.audio_channel) == (1, 0, -1)
    assert (stream.protocol, stream.destination, stream.port) == (2, "192.168.1.20", 5004)


def test_temperature_is_plausible(orvel_board):
    assert -40 <= orvel_board.temperature().temperature <= 105
