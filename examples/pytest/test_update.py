"""Update and verify: upload a firmware image, let the board install it, and
check that it answers afterwards with a version.

    python3 -m pytest examples/pytest --orvel-board 10.0.0.7 --orvel-firmware fw.img

Without --orvel-firmware a small stand-in image is uploaded (the simulator
installs whatever it is given; a real board wants a real image).
"""

import orvel
import pytest




def test_update_then_verify(orvel_board, firmware, request):
    if orvel_board.is_serial:
        pytest.skip("a firmware update needs a board on the network")
    steps = []
    try:
        orvel_board.update(firmware, progress=lambda step, value, total: steps.append(step))
    except orvel.UpdateFailed as failure:
        if failure.step == "upload" and request.config.getoption("orvel_board") == []:
            pytest.skip("the simulator has no FTP server here (port 21 needs privileges)")
        raise
    assert steps[0] == "upload" and "install" in steps
    assert orvel_board.update_status() == 0
    assert orvel_board.version().version
