"""Failures raise, never give a made-up value: each exception against the
simulator's fault modes and the timings a real network and board produce,
argument refusals that send nothing, Ctrl-C during a wait, and a chaos soak
that counts wrong answers."""

import datetime
import os
import re
import signal
import threading
import time

import pytest

import orvel

VERSION_REQUEST = bytes.fromhex("a50bb000")

# simulator arguments, the exception, the method
FAULTS = [
    (("--fault", "silent"), orvel.NoAnswer, "version"),
    (("--fault", "nak"), orvel.Refused, "version"),
    (("--fault", "ack"), orvel.BadReply, "version"),  # an ACK is no version
    (("--fault", "otherfn"), orvel.NoAnswer, "version"),  # only another function's reply came
    (("--reply", "11=6B8701"), orvel.BadReply, "version"),  # three bytes of a 4-byte number
    (("--reply", "11=nak"), orvel.Refused, "version"),
]


@pytest.mark.parametrize("args,error,method", FAULTS, ids=[" ".join(f[0]) for f in FAULTS])
def test_fault_raises_with_function_and_request(board_on, args, error, method):
    board, _ = board_on(*args, timeout=0.3, tries=1)
    with pytest.raises(error) as caught:
        getattr(board, method)()
    assert isinstance(caught.value, orvel.Error)
    assert caught.value.function == 11
    assert caught.value.request == VERSION_REQUEST


def test_bad_checksum_is_never_a_value(board_on, carrier):
    # A datagram is one frame, and a wrong one is a wrong reply; on the serial line a
    # frame whose checksum fails is no frame at all, so the wait sees silence.
    board, _ = board_on("--fault", "badsum", timeout=0.3, tries=1)
    with pytest.raises(orvel.BadReply if carrier == "udp" else orvel.NoAnswer) as caught:
        board.version()
    assert caught.value.request == VERSION_REQUEST


def test_cut_datagram_is_no_answer(udp_board):
    # A reply cut short of its length byte is passed over like noise: silence.
    board, _ = udp_board("--reply", "11=raw:A50B", timeout=0.3, tries=1)
    with pytest.raises((orvel.NoAnswer, orvel.BadReply)):
        board.version()


def test_late_reply_never_answers_the_next_request(udp_board):
    # The first reply comes 0.5 s late, when the tool has given up on it and sent the
    # next request: it must not be taken as that request's answer.
    board, _ = udp_board("--fault", "late", "--delay", "500", timeout=0.3, tries=1)
    with pytest.raises(orvel.NoAnswer):
        board.date()
    with pytest.raises(orvel.NoAnswer):
        board.version()


def test_silence_then_answer_recovers(board_on):
    board, _ = board_on("--reply", "11=none,6B870100", timeout=0.3, tries=1)
    with pytest.raises(orvel.NoAnswer):
        board.version()
    assert board.version().version == "1.0.0.2.03"


def test_setter_nak_is_refused(board_on):
    board, _ = board_on("--reply", "49=nak", timeout=0.3, tries=1)
    with pytest.raises(orvel.Refused) as caught:
        board.set_frame_rate(mux=1, mode=0, fps=30)
    assert caught.value.function == 49
    assert caught.value.request[:2] == bytes([0xA5, 49])


REFUSALS = [
    ("set_frame_rate", (), {"mux": 8}),
    ("set_frame_rate", (), {"mux": 1, "mode": 2}),
    ("set_frame_rate", (), {"mux": 1, "fps": 256}),
    ("set_frame_rate", (1,), {}),  # setters take keywords
    ("set_frame_rate", (), {"muxx": 1}),
    ("set_frame_rate", (), {"mux": "1"}),
    ("set_frame_rate", (), {"mux": True}),
    ("set_csi_config", (), {"csi0_cam": 1}),  # csi1_cam is required
    ("set_stream_params", (), {"dst_ip": "192.168.1"}),
    ("set_stream_params", (), {"dst_port": 65536}),
    ("set_stream_params", (), {"protocol": 5}),
    ("set_network_manual", (), {"ip": "1.2.3.4" * 4}),
    ("set_network", (), {"net": 4}),
    ("set_fast_encoding", (), {"kbitrate": -1}),
    ("format_device", (), {"dev_id": 0}),  # format_type is required
    ("record", (), {"mux": 0, "operation": 3}),
    ("network", (4,), {}),
    ("stream_params", (0, 1), {}),
    ("set_date", (datetime.datetime(1999, 12, 31),), {}),
    ("update", ("",), {}),
]


@pytest.mark.parametrize("method,args,kwargs", REFUSALS,
                         ids=["%s%r%r" % r for r in REFUSALS])
def test_refused_argument_sends_nothing(udp_board, method, args, kwargs):
    board, sim = udp_board()
    orvel.clear_trace()
    with pytest.raises(orvel.ArgumentError) as caught:
        getattr(board, method)(*args, **kwargs)
    assert caught.value.request == b""
    assert orvel.trace_lines() == []
    time.sleep(0.05)
    assert sim.received() == [], sim.log()


def interrupt_after(seconds):
    sent = {}

    def fire():
        time.sleep(seconds)
        sent["at"] = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=fire)
    thread.start()
    return thread, sent


def test_ctrl_c_ends_a_wait_within_100_ms(board_on, carrier):
    board, _ = board_on("--reply", "11=none,6B870100", timeout=5, tries=3)
    thread, sent = interrupt_after(0.3)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        board.version()
    ended = time.monotonic()
    thread.join()
    assert ended - started < 1.0
    assert ended - sent["at"] < 0.1, "%.3f s after Ctrl-C" % (ended - sent["at"])
    # The board works on: the next request gets its own answer.
    assert board.version().version == "1.0.0.2.03"


def test_ctrl_c_leaves_the_gil_free_meanwhile(udp_board):
    # Another Python thread runs while a wait goes on.
    board, _ = udp_board("--fault", "silent", timeout=0.5, tries=1)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=count)
    t.start()
    with pytest.raises(orvel.NoAnswer):
        board.version()
    stop.set()
    t.join()
    assert len(ticks) >= 20


CHAOS_LINE = re.compile(r"chaos (\d+) fn (\d+) (\S+) true (.*)$")


def test_chaos_soak_counts_no_wrong_answer(board_on, carrier):
    # Every reply disturbed at random (seeded): late, twice, NAK, another function's
    # first, noise, cut short, slow. The clock changes with every request, so each
    # date belongs to one request only; each one read must be that request's.
    mix = "silent:1,late:2,dup:10,nak:10,otherfn:10,slow:3,dupnext:10,"
    # On the serial line a copy of the same function's reply arriving after the
    # next request is sent cannot be told from its answer: see the test below.
    mix += "othersrc:10,cut:2" if carrier == "udp" else "stray:10"
    if carrier == "serial":
        mix = mix.replace("dupnext:10,", "")
    board, sim = board_on("--chaos", "7:40", "--chaos-mix", mix, "--chaos-late", "150",
                          timeout=0.25, tries=1)
    got = {}
    failures = 0
    sent = 0
    for _ in range(40):
        orvel.clear_trace()
        try:
            date = board.date()
        except orvel.Error:
            date = None
            failures += 1
        out = [line for line in orvel.trace_lines() if " > " in line]
        sent += len(out)
        if date is not None:
            # The simulator numbers the requests it receives from 1.
            got[sent if out else -sent] = date
    truth = {}
    for line in sim.log().splitlines():
        m = CHAOS_LINE.search(line)
        if m and m.group(2) == "10" and m.group(4) != "-":
            payload = bytes.fromhex(m.group(4).replace(" ", ""))[4:]
            truth[int(m.group(1))] = payload
    wrong = []
    for n, d in got.items():
        p = truth.get(n)
        if p is None or (d.hour, d.minute, d.second, d.day, d.month, d.year) != (
                p[0], p[1], p[2], p[3], p[4], p[5] + 1900):
            wrong.append((n, d, p))
    assert wrong == [], (wrong, failures)
    assert len(got) >= 15, (len(got), failures)


@pytest.mark.xfail(strict=True, reason="serial: a late copy of the previous reply to the same "
                   "function, arriving after the next request went out, is taken as its answer")
def test_serial_copy_landing_in_the_next_exchange_is_not_its_answer(board_on, carrier):
    if carrier == "udp":
        pytest.xfail("UDP exchanges each have a socket of their own")
    board, sim = board_on("--chaos", "7:100", "--chaos-mix", "dupnext", timeout=0.25, tries=1)
    first = board.date()
    second = board.date()
    assert second != first, "the second request was answered with the first one's copy"


def test_bad_board_arguments_raise(tmp_path):
    for make, error in ((lambda: orvel.Board.udp("10.0.0"), orvel.ArgumentError),
                        (lambda: orvel.Board.udp("10.0.0.300"), orvel.ArgumentError),
                        (lambda: orvel.Board.udp("10.0.0.7", timeout=0), orvel.ArgumentError),
                        (lambda: orvel.Board.udp("10.0.0.7", tries=0), orvel.ArgumentError),
                        (lambda: orvel.Board.serial(str(tmp_path / "no-such-tty")), orvel.Error)):
        with pytest.raises(error):
            make()


def test_closed_board_raises(udp_board):
    board, _ = udp_board()
    with board:
        board.version()
    with pytest.raises(orvel.Error):
        board.version()


def test_two_boards_in_two_threads_each_get_their_own_answers(tmp_path):
    # The device layer keeps the destination in a global: every call must put
    # its own board's there for its whole exchange.
    from conftest import Sim
    sims = [Sim(["--address", "127.0.0.2", "--reply", "11=D2040000"], False,
                tmp_path / "b.log")]
    sims.append(Sim(["--reply", "11=6B870100"], False, tmp_path / "a.log"))
    boards = {"1.0.0.2.03": orvel.Board.udp("127.0.0.1"), "1.2.3.4": orvel.Board.udp("127.0.0.2")}
    wrong = []

    def ask(expected, board):
        for _ in range(40):
            got = board.version().version
            if got != expected:
                wrong.append((expected, got))

    threads = [threading.Thread(target=ask, args=item) for item in boards.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for b in boards.values():
        b.close()
    for sim in sims:
        sim.stop()
    assert wrong == []
