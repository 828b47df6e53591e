#!/usr/bin/python3
"""One exchange from Python (the orvel module) against the same exchange from
orvel-test, both against orvel-sim over UDP loopback and over a pseudo-terminal.

Run by bench/python_run.sh inside a private network namespace. Arguments: the
build directory (orvel-test, orvel-sim, python/ and bench/rawclient) and the
results file, to which a section is written (replacing its own earlier one).
"""
import os
import statistics
import subprocess
import sys
import time

BUILD, RESULTS = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(BUILD, "python"))
import orvel  # noqa: E402

TOOL = os.path.join(BUILD, "orvel-test")
SIM = os.path.join(BUILD, "orvel-sim")
RAW = os.path.join(BUILD, "bench", "rawclient")
N = 300
RUNS = 7


def sim(serial):
    args = [SIM, "--no-announce"] + (["--serial"] if serial else ["--address", "127.0.0.1"])
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p, p.stdout.readline().decode().strip()


def tool_ms(select):
    def run(script):
        start = time.perf_counter()
        subprocess.run([TOOL], input=script.encode(), capture_output=True, check=True)
        return time.perf_counter() - start

    return (run(select + "gdate\n" * N) - run(select)) * 1000.0 / N


def python_ms(board):
    board.date()  # the first exchange pays for what is made once
    start = time.perf_counter()
    for _ in range(N):
        board.date()
    return (time.perf_counter() - start) * 1000.0 / N


def pause_ms():
    out = subprocess.run([RAW, "sleep", "10", "50"], capture_output=True, text=True, check=True)
    return float(out.stdout) * 1000.0 / 50


def summary(values, fmt="{:.3f}"):
    return (fmt + " [" + fmt + " - " + fmt + "]").format(statistics.median(values), min(values),
                                                       max(values))


rows = []
for serial in (False, True):
    p, first = sim(serial)
    select = ('uart_select "%s"\n' % first) if serial else 'select "127.0.0.1"\n'
    try:
        py, tool, pause, diff = [], [], [], []
        for _ in range(RUNS):
            pa = pause_ms()
            t = tool_ms(select)
            # One program at a time on the terminal: the board is opened after the tool left.
            with (orvel.Board.serial(first) if serial else orvel.Board.udp("127.0.0.1")) as board:
                y = python_ms(board)
            py.append(y - pa)
            tool.append(t - pa)
            pause.append(pa)
            diff.append(y - t)
    finally:
        p.terminate()
        p.wait()
    carrier = "pseudo-terminal" if serial else "UDP loopback"
    rows.append("| one date read, %s, above the 10 ms pause, ms | %s | %s | %s | %s |" % (
        carrier, summary(py), summary(tool), summary(diff), summary(pause, "{:.2f}")))

load = os.getloadavg()
section = """<!-- python: begin -->
## Python module

Written by `bench/python_run.sh` on %s: %d runs of %d exchanges each, median with the
lowest and highest in brackets. Python: `board.date()` in a loop (`orvel` module);
orvel-test: a piped script of `gdate` lines, start-up and selection taken out. Each run less
the cost of a 10 ms sleep measured beside it (the pacing pause every wait ends with).

| Measure | Python | orvel-test | Python less orvel-test | 10 ms pause, ms |
|---|---|---|---|---|
%s

Load average when the run ended: %.2f %.2f %.2f. The module runs the same device layer as the
tool; per call it adds the argument and record handling in Python and C++, releasing and
taking back the GIL, catching Ctrl-C around the wait and keeping the call's trace lines for
a failing test's report, and leaves out the tool's own line parsing and printing.
<!-- python: end -->
""" % (time.strftime("%Y-%m-%d %H:%M:%S"), RUNS, N, "\n".join(rows), *load)
print(section)
text = open(RESULTS).read() if os.path.exists(RESULTS) else ""
if "<!-- python: begin -->" in text:
    head, rest = text.split("<!-- python: begin -->", 1)
    text = head + section.strip() + rest.split("<!-- python: end -->", 1)[1]
else:
    text = text.rstrip("\n") + "\n\n" + section
open(RESULTS, "w").write(text)
