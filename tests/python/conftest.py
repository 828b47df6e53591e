"""Fixtures of the Python module's tests: simulated boards started per test
with the fault or chaos mode the test needs, over UDP or on a pseudo-terminal.
The suite runs inside a private network namespace (CTest starts it there), so
the simulator owns 127.0.0.1:3100."""

import os
import subprocess
import time

import pytest

import orvel

pytest_plugins = ["pytester"]

SIM = os.environ.get("ORVEL_SIM", "orvel-sim")


class Sim:
    def __init__(self, args, serial, log_path):
        self.log_path = str(log_path)
        self._log = open(self.log_path, "wb")
        quiet = [] if "--announce" in args else ["--no-announce"]
        where = ["--serial"] if serial else [] if "--address" in args else ["--address", "127.0.0.1"]
        argv = [SIM] + quiet + where
        self.process = subprocess.Popen(argv + list(args), stdout=subprocess.PIPE,
                                        stderr=self._log)
        self.first_line = self.process.stdout.readline().decode().strip()
        assert self.first_line, "orvel-sim did not start: " + self.log()
        self.path = self.first_line if serial else None

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def received(self):
        """The requests the board received, as logged ("rx FN: A5 ...")."""
        return [line for line in self.log().splitlines() if " rx " in line or line.startswith("rx ")]

    def stop(self):
        self.process.terminate()
        self.process.wait(5)
        self.process.stdout.close()
        self._log.close()


@pytest.fixture(params=["udp", "serial"])
def carrier(request):
    return request.param


@pytest.fixture
def board_on(carrier, tmp_path):
    """board_on(*sim_args, timeout=, tries=) -> (board, sim) on the carrier of the test."""
    made = []

    def start(*args, timeout=1.0, tries=3):
        sim = Sim(args, carrier == "serial", tmp_path / ("sim%d.log" % len(made)))
        if carrier == "serial":
            board = orvel.Board.serial(sim.path, timeout=timeout, tries=tries)
        else:
            board = orvel.Board.udp("127.0.0.1", timeout=timeout, tries=tries)
        made.append((board, sim))
        return board, sim

    yield start
    for board, sim in made:
        board.close()
        sim.stop()


@pytest.fixture
def udp_board(tmp_path):
    made = []

    def start(*args, timeout=1.0, tries=3):
        sim = Sim(args, False, tmp_path / ("sim%d.log" % len(made)))
        board = orvel.Board.udp("127.0.0.1", timeout=timeout, tries=tries)
        made.append((board, sim))
        return board, sim

    yield start
    for board, sim in made:
        board.close()
        sim.stop()
