"""The pytest plugin: a test runs once per board given, with the board in its
id, and a failing test's report ends with its exchanges as the very lines
orvel-test --trace prints."""

import os
import re
import subprocess

TOOL = os.path.join(os.path.dirname(os.environ.get("ORVEL_SIM", "orvel-sim")), "orvel-test")
STAMP = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} ")


def test_one_run_per_board_with_the_board_in_the_id(pytester):
    pytester.makepyfile("def test_board(orvel_board):\n    pass\n")
    result = pytester.runpytest_subprocess("--collect-only", "-q", "-p", "no:cacheprovider",
                                           "--orvel-board", "10.0.0.7", "--orvel-board",
                                           "10.0.0.8", "--orvel-serial", "/dev/ttyUSB0")
    ids = [line for line in result.stdout.lines if "::test_board[" in line]
    assert ids == ["test_one_run_per_board_with_the_board_in_the_id.py::test_board[10.0.0.7]",
                   "test_one_run_per_board_with_the_board_in_the_id.py::test_board[10.0.0.8]",
                   "test_one_run_per_board_with_the_board_in_the_id.py::test_board[/dev/ttyUSB0]"]


def trace_of(text):
    return [STAMP.sub("", line) for line in text.splitlines() if STAMP.match(line)]


def test_failure_report_shows_the_trace_lines_of_orvel_test(pytester, udp_board):
    udp_board("--reply", "11=6B870100")
    pytester.makepyfile("def test_version(orvel_board):\n"
                        "    assert orvel_board.version().version == '9.9'\n")
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--orvel-board", "127.0.0.1")
    result.assert_outcomes(failed=1)
    out = result.stdout.str()
    assert "test_version[127.0.0.1]" in out
    assert "orvel frame trace (last exchanges)" in out
    tool = subprocess.run([TOOL, "--board", "127.0.0.1", "--trace", "-c", "gversion"],
                          capture_output=True, text=True, timeout=30)
    expected = trace_of(tool.stderr)
    assert expected[0] == "> udp 127.0.0.1:3100 11 get_version a5 0b b0 00"
    assert trace_of(out) == expected


def test_passing_test_shows_no_trace(pytester, udp_board):
    udp_board()
    pytester.makepyfile("def test_version(orvel_board):\n    orvel_board.version()\n")
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "-rA", "--orvel-board",
                                           "127.0.0.1")
    result.assert_outcomes(passed=1)
    assert "orvel frame trace" not in result.stdout.str()
