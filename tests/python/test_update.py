"""Board.update: the upload over FTP, the install request and the status polls,
the progress handed to the caller, and UpdateFailed naming the step that failed,
including a server that goes away in the middle of the file."""

import pytest

import orvel


@pytest.fixture
def image(tmp_path):
    path = tmp_path / "fw.img"
    path.write_bytes(bytes(range(256)) * 256)  # 64 KiB
    return str(path)


def ftp_board(udp_board, tmp_path, *args, timeout=0.5):
    store = tmp_path / "ftp"
    store.mkdir()
    return udp_board("--ftp", str(store), *args, timeout=timeout)


def test_update_reports_upload_install_and_each_status(udp_board, tmp_path, image):
    board, sim = ftp_board(udp_board, tmp_path, "--update-status", "2,1,0")
    seen = []
    board.update(image, progress=lambda step, value, total: seen.append((step, value, total)))
    uploads = [s for s in seen if s[0] == "upload"]
    assert uploads[-1] == ("upload", 65536, 65536)
    assert [s for s in seen if s[0] != "upload"] == [
        ("install", 0, 0), ("status", 2, 0), ("status", 1, 0), ("status", 0, 0)]
    assert (tmp_path / "ftp" / "127.0.0.1" / "management" / "update_files" / "fw.img").read_bytes() \
        == open(image, "rb").read()


# simulator arguments, the step named, the function of the request carried
FAILURES = [
    ((), "upload", 0),  # no FTP server at all
    (("--ftp-break", "kill:20000"), "upload", 0),  # the server dies mid-file
    (("--ftp-break", "cut:20000"), "upload", 0),  # the server hangs up mid-file
    (("--reply", "251=nak"), "install", 251),
    (("--reply", "251=none"), "install", 251),
    (("--reply", "253=none"), "status", 253),
    (("--reply", "253=nak"), "status", 253),
]


@pytest.mark.parametrize("args,step,function", FAILURES, ids=[" ".join(f[0]) or "no-ftp" for f in FAILURES])
def test_update_failure_names_its_step(udp_board, tmp_path, image, args, step, function):
    if args or step != "upload":
        board, sim = ftp_board(udp_board, tmp_path, *args)
    else:
        board, sim = udp_board(timeout=0.5)
    with pytest.raises(orvel.UpdateFailed) as caught:
        board.update(image)
    assert caught.value.step == step, str(caught.value)
    if function:
        assert caught.value.function == function
        assert caught.value.request[:2] == bytes([0xA5, function])
    # An upload that failed never asks the board to install.
    if step == "upload":
        assert not any("rx 251" in line for line in sim.log().splitlines()), sim.log()


def test_update_refuses_a_serial_board_and_a_missing_file(board_on, carrier, tmp_path):
    board, _ = board_on(timeout=0.3, tries=1)
    with pytest.raises(orvel.UpdateFailed) as caught:
        board.update(str(tmp_path / "missing.img"))
    assert caught.value.step == "upload"


def test_discover_lists_each_announcing_board_once(udp_board):
    board, _ = udp_board("--announce", "127.0.0.1", "--announce-from", "127.0.0.5")
    heard = orvel.discover(seconds=1.5)
    assert sorted(heard) == ["127.0.0.1", "127.0.0.5"]


def test_ctrl_c_ends_an_update_while_the_board_installs(udp_board, tmp_path, image):
    import os
    import signal
    import threading
    import time

    board, _ = ftp_board(udp_board, tmp_path, "--update-status", "1")
    fired = {}

    def fire():
        time.sleep(0.8)
        fired["at"] = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=fire)
    thread.start()
    with pytest.raises(KeyboardInterrupt):
        board.update(image)
    ended = time.monotonic()
    thread.join()
    # The installing board is between two status polls: the poll in flight ends first.
    assert "at" in fired and ended - fired["at"] < 0.5, ended - fired.get("at", 0)


def test_progress_callback_cannot_use_the_board(udp_board, tmp_path, image):
    board, _ = ftp_board(udp_board, tmp_path)

    def progress(step, value, total):
        board.version()

    with pytest.raises(orvel.Error) as caught:
        board.update(image, progress=progress)
    assert "progress callback" in str(caught.value)
