"""pytest plugin of the orvel module: boards as fixtures, a simulator for the
session, and the frame trace of a failing test in its report.

Options:
  --orvel-board ADDR    a board by IPv4 address (repeatable)
  --orvel-serial PATH   a board on a serial device (repeatable)
  --orvel-timeout SEC   seconds per wait for a reply (default 1.0)

A test that takes the fixture orvel_board runs once per board given, with
the board in its id. Without any board the simulator of orvel_sim stands in.
"""

import os
import shutil
import subprocess
import tempfile
import time

import pytest

import orvel


def pytest_addoption(parser):
    group = parser.getgroup("orvel", "Orvel boards")
    group.addoption("--orvel-board", action="append", default=[], metavar="ADDR",
                    help="run orvel_board tests against the board at ADDR (repeatable)")
    group.addoption("--orvel-serial", action="append", default=[], metavar="PATH",
                    help="run orvel_board tests against the board on serial device PATH "
                         "(repeatable)")
    group.addoption("--orvel-timeout", type=float, default=1.0, metavar="SECONDS",
                    help="seconds per wait for a board's reply (default 1.0)")


def pytest_generate_tests(metafunc):
    if "orvel_board" not in metafunc.fixturenames:
        return
    config = metafunc.config
    targets = [("udp", a) for a in config.getoption("orvel_board")]
    targets += [("serial", p) for p in config.getoption("orvel_serial")]
    if not targets:
        targets = [("sim", "sim")]
    metafunc.parametrize("orvel_board", targets, ids=[t[1] for t in targets], indirect=True)


class Simulator:
    """A running orvel-sim: its address, its log file and its process."""

    def __init__(self, program, address="127.0.0.1", ftp=True):
        self.address = address
        self.program = program
        self.directory = tempfile.mkdtemp(prefix="orvel-sim-")
        self.log_path = os.path.join(self.directory, "sim.log")
        args = [program, "--address", address, "--no-announce"]
        if ftp:
            args += ["--ftp", self.directory]
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self._log)
        # The first line says the simulator is serving.
        self.first_line = self.process.stdout.readline().decode().strip()
        if not self.first_line:
            self.process.wait(5)
            self._log.close()
            raise RuntimeError("orvel-sim did not start: " + self.log())

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self._log.close()
        shutil.rmtree(self.directory, ignore_errors=True)


def find_simulator(rootdir):
    """orvel-sim of the build tree (ORVEL_SIM, or build/ under the rootdir or the
    working directory), else the installed one."""
    explicit = os.environ.get("ORVEL_SIM")
    if explicit:
        return explicit
    for base in (str(rootdir), os.getcwd()):
        for up in ("", "..", os.path.join("..", "..")):
            candidate = os.path.join(base, up, "build", "orvel-sim")
            if os.access(candidate, os.X_OK):
                return os.path.normpath(candidate)
    found = shutil.which("orvel-sim")
    if not found:
        pytest.skip("orvel-sim not found (build it, install it, or set ORVEL_SIM)")
    return found


@pytest.fixture(scope="session")
def orvel_sim(request):
    """A simulated board (orvel-sim) on 127.0.0.1 for the whole session; with an
    FTP server for updates where port 21 can be bound."""
    program = find_simulator(request.config.rootpath)
    try:
        sim = Simulator(program, ftp=True)
    except RuntimeError:
        sim = Simulator(program, ftp=False)  # port 21 needs privileges
    yield sim
    sim.stop()


@pytest.fixture
def orvel_board(request):
    """A connected orvel.Board: each board given on the command line in turn."""
    kind, where = request.param
    timeout = request.config.getoption("orvel_timeout")
    if kind == "sim":
        board = orvel.Board.udp(request.getfixturevalue("orvel_sim").address, timeout=timeout)
    elif kind == "udp":
        board = orvel.Board.udp(where, timeout=timeout)
    else:
        board = orvel.Board.serial(where, timeout=timeout)
    with board:
        yield board


def pytest_runtest_setup(item):
    orvel.clear_trace()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        lines = orvel.trace_lines()
        if lines:
            report.sections.append(("orvel frame trace (last exchanges)", "\n".join(lines)))
