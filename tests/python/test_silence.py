"""A library prints nothing: what the device layer says (result lines, send
confirmations, failure lines, the serial reader's stop) stays off the
process's standard output and standard error, on success and on failure;
a failure reaches the caller as its exception alone."""

import pytest

import orvel

# simulator arguments, the call, the exception it raises (None: it succeeds)
CALLS = [
    ((), lambda b: b.version(), None),
    ((), lambda b: b.temperature(), None),
    ((), lambda b: b.network(0), None),
    (("--fault", "silent"), lambda b: b.version(), orvel.NoAnswer),
    (("--fault", "nak"), lambda b: b.temperature(), orvel.Refused),
    (("--reply", "11=6B8701"), lambda b: b.version(), orvel.BadReply),
]


@pytest.mark.parametrize("args,call,error", CALLS,
                         ids=["version", "temperature", "network", "silent", "nak", "short"])
def test_a_call_prints_nothing(board_on, capfd, args, call, error):
    board, _ = board_on(*args, timeout=0.3, tries=1)
    if error is None:
        call(board)
    else:
        with pytest.raises(error):
            call(board)
    board.close()  # the link's own stop lines, if any, come now
    out, err = capfd.readouterr()
    assert out == ""
    assert err == ""


def test_an_argument_refused_prints_nothing(board_on, capfd):
    board, _ = board_on()
    with pytest.raises(orvel.ArgumentError):
        board.network(4)
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")
