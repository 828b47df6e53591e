#!/usr/bin/python3
"""Benchmarks of orvel-test against orvel-sim, each beside its yardstick.

Run by bench/run.sh inside a private network namespace (it binds the fixed
ports 3100, 30003 and 21 on loopback). Arguments: the build directory holding
orvel-test, orvel-sim and bench/{rawclient,prompt,announcer}, and the file to
write the results to. Prints the table and writes it, with the machine, to the
results file.
"""
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1]
RESULTS = sys.argv[2]
QUICK = os.environ.get("BENCH_QUICK") == "1"  # fewer repetitions, for trying the script

TOOL = os.path.join(BUILD, "orvel-test")
SIM = os.path.join(BUILD, "orvel-sim")
RAW = os.path.join(BUILD, "bench", "rawclient")
PROMPT = os.path.join(BUILD, "bench", "prompt")
ANNOUNCER = os.path.join(BUILD, "bench", "announcer")
PYTHON = "/usr/bin/python3"  # Debian's, with pyftpdlib

TICK = os.sysconf("SC_CLK_TCK")
PACING_MS = 10.0  # the pause after every wait of an exchange
ROWS = []
NOTES = []
WORK = tempfile.mkdtemp(prefix="orvel-bench-")


def reps(n):
    return max(2, n // 3) if QUICK else n


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- statistics and the table


def summary(values, fmt="{:.2f}"):
    """Median with the range of the runs: 'median [min - max]'."""
    values = sorted(values)
    return "{} [{} - {}]".format(fmt.format(statistics.median(values)), fmt.format(values[0]),
                                 fmt.format(values[-1]))


def row(item, measure, tool, other, note=""):
    ROWS.append((item, measure, tool, other, note))


# ---------------------------------------------------------------- processes


def cpu_ms(pid):
    """CPU time used so far by a process, all its threads, in ms: the scheduler's
    nanosecond run times where the kernel keeps them, else user + system ticks."""
    total, found = 0, False
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
                found = True
    except OSError:
        found = False
    if found:
        return total / 1e6
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK


class Sim:
    """orvel-sim with arguments; path is its first stdout line (the pty with --serial)."""

    def __init__(self, *args):
        self.p = subprocess.Popen([SIM, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.first = self.p.stdout.readline().decode().strip()
        if not self.first:
            raise RuntimeError("orvel-sim did not start: %s" % " ".join(args))

    def stop(self):
        self.p.terminate()
        self.p.wait()


class Ftp:
    """Debian's pyftpdlib on 127.0.0.1:21, user root with the board's default password."""

    SCRIPT = ("import sys, logging\n"
              "from pyftpdlib.authorizers import DummyAuthorizer\n"
              "from pyftpdlib.handlers import FTPHandler\n"
              "from pyftpdlib.servers import FTPServer\n"
              "logging.disable(logging.CRITICAL)\n"
              "a = DummyAuthorizer()\n"
              "a.add_user('root', 'vtpk', sys.argv[1], perm='elradfmwMT')\n"
              "FTPHandler.authorizer = a\n"
              "FTPServer(('127.0.0.1', 21), FTPHandler).serve_forever()\n")

    def __init__(self, root):
        self.p = subprocess.Popen([PYTHON, "-c", self.SCRIPT, root], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        import socket
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", 21), timeout=1).close()
                return
            except OSError:
                time.sleep(0.025)
        raise RuntimeError("FTP server did not start")

    def stop(self):
        self.p.kill()
        self.p.wait()


def run_script(script, timeout=600):
    """orvel-test with script piped in; (seconds from start to exit, stdout, stderr)."""
    out = os.path.join(WORK, "out")
    err = os.path.join(WORK, "err")
    with open(out, "wb") as o, open(err, "wb") as e:
        t0 = time.perf_counter()
        p = subprocess.run([TOOL], input=script.encode(), stdout=o, stderr=e, timeout=timeout)
        took = time.perf_counter() - t0
    if p.returncode != 0:
        raise RuntimeError("orvel-test exit status %d" % p.returncode)
    with open(out, "rb") as o, open(err, "rb") as e:
        return took, o.read().decode(errors="replace"), e.read().decode(errors="replace")


class LiveTool:
    """orvel-test fed line by line through a pipe that stays open; its stderr lines are
    collected with their arrival times."""

    def __init__(self):
        self.p = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.lines = []
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.p.stderr:
            with self.lock:
                self.lines.append((time.perf_counter(), raw.decode(errors="replace").strip("\r\n")))
                self.lock.notify_all()

    def send(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def wait_lines(self, pred, n, timeout):
        """Waits until n stderr lines satisfy pred; returns them (time, text)."""
        end = time.perf_counter() + timeout
        with self.lock:
            while True:
                hits = [l for l in self.lines if pred(l[1])]
                if len(hits) >= n or time.perf_counter() > end:
                    return hits
                self.lock.wait(0.05)

    def mark(self):
        with self.lock:
            return len(self.lines)

    def since(self, mark):
        with self.lock:
            return [l[1] for l in self.lines[mark:]]

    def close(self):
        self.send("exit\n")
        self.p.stdin.close()
        self.p.wait(timeout=10)


# ---------------------------------------------------------------- 1, 2: exchange latency

DATE_LINE = re.compile(r"^10 = cli_getdate: date\[")


def tool_exchange_ms(select, n):
    """Time of one gdate in a piped script of n, start-up and selection taken out."""
    t_n, _, err = run_script(select + "gdate\n" * n)
    got = sum(1 for l in err.splitlines() if DATE_LINE.match(l))
    if got != n:
        raise RuntimeError("only %d of %d gdate answered" % (got, n))
    t_0, _, _ = run_script(select)
    return (t_n - t_0) * 1000.0 / n


def raw_exchange_ms(mode, target, n):
    out = subprocess.run([RAW, mode, target, str(n)], capture_output=True, text=True, check=True)
    return float(out.stdout) * 1000.0 / n


def bench_latency():
    n = 300
    for item, serial in (("1", False), ("2", True)):
        log("latency over %s ..." % ("a pseudo-terminal" if serial else "UDP loopback"))
        sim = Sim("--no-announce", *(["--serial"] if serial else []))
        select = ('uart_select "%s"\n' % sim.first) if serial else 'select "127.0.0.1"\n'
        tool, raw, pause, fresh = [], [], [], []
        for _ in range(reps(5)):
            tool.append(tool_exchange_ms(select, n))
            raw.append(raw_exchange_ms("serial" if serial else "udp",
                                       sim.first if serial else "127.0.0.1", n))
            if not serial:
                # The same client with a socket of its own per exchange, as the tool has.
                fresh.append(raw_exchange_ms("udpfresh", "127.0.0.1", n))
            # What a 10 ms pause really costs right now: the machine is shared.
            pause.append(raw_exchange_ms("sleep", "10", 50))
        sim.stop()
        carrier = "pseudo-terminal (sim --serial)" if serial else "UDP loopback"
        row(item, "one gdate, %s, ms (script of %d)" % (carrier, n), summary(tool),
            summary(raw, "{:.3f}") + " raw client",
            "mostly the 10 ms pause after every wait; the serial wait wakes when the reply lands in the ring"
            if serial else "mostly the 10 ms pause after every wait")
        row(item, "  the same above its 10 ms pause, ms", summary([t - p for t, p in
                                                                  zip(tool, pause)]),
            summary(raw, "{:.3f}") + " raw client",
            "each run less the cost of a 10 ms sleep measured beside it (%s ms)" %
            summary(pause))
        if fresh:
            row(item, "  of which the socket of its own per exchange, ms",
                summary([f - r for f, r in zip(fresh, raw)], "{:.3f}"),
                summary(fresh, "{:.3f}") + " raw client with a fresh socket",
                "opening, binding and closing a socket on a fresh port: the raw client with "
                "a fresh socket per exchange less the same client with one socket")


# ---------------------------------------------------------------- 3: idle cost of a serial link


def gone_port_tool():
    """orvel-test on a serial board behind a by-id style link, then the board unplugged:
    its terminal closed and the link removed. Returns (tool, folder) once the tool said so."""
    # Short: uart_select takes at most 39 characters.
    folder = tempfile.mkdtemp(prefix="ob-")
    link = os.path.join(folder, "board-if00")
    sim = Sim("--serial", "--no-announce")
    os.symlink(sim.first, link)
    tool = LiveTool()
    tool.send('uart_select "%s"\n' % link)
    if not tool.wait_lines(lambda l: "Uart Open Success" in l, 1, 5):
        raise RuntimeError("serial board not selected")
    sim.p.kill()
    sim.p.wait()
    os.unlink(link)
    if not tool.wait_lines(lambda l: "is gone; waiting for it to come back" in l, 1, 5):
        raise RuntimeError("the tool did not notice the port going")
    return tool, folder


def bench_idle():
    log("idle CPU, 10 s ...")
    serial_cpu, idle_cpu, gone_cpu = [], [], []
    for _ in range(reps(3)):
        gone, folder = gone_port_tool()
        sim = Sim("--serial", "--no-announce")
        with_board, without = LiveTool(), LiveTool()
        with_board.send('uart_select "%s"\n' % sim.first)
        if not with_board.wait_lines(lambda l: "Uart Open Success" in l, 1, 5):
            raise RuntimeError("serial board not selected")
        time.sleep(0.5)
        a0, b0, c0 = cpu_ms(with_board.p.pid), cpu_ms(without.p.pid), cpu_ms(gone.p.pid)
        time.sleep(10)
        serial_cpu.append(cpu_ms(with_board.p.pid) - a0)
        idle_cpu.append(cpu_ms(without.p.pid) - b0)
        gone_cpu.append(cpu_ms(gone.p.pid) - c0)
        with_board.close()
        without.close()
        gone.close()
        os.rmdir(folder)
        sim.stop()
    row("3", "CPU time over 10 s, nothing typed, ms", summary(serial_cpu, "{:.2f}") +
        " serial board selected", summary(idle_cpu, "{:.2f}") + " no board",
        "the serial reader blocks in poll(); the listener sleeps until a datagram comes")
    row("3", "  the same with the serial port gone (unplugged), ms", summary(gone_cpu, "{:.2f}"),
        "10000 = one core", "%.4f %% of a core (limit 0.1 %%): the reader sleeps on an inotify "
        "watch of the link's folder and looks at the path every 5 s" % (max(gone_cpu) / 100.0))


# ---------------------------------------------------------------- 4: start-up


def first_prompt_and_exit(cmd):
    t0 = time.perf_counter()
    p = subprocess.Popen([cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    seen = b""
    while b"imx > " not in seen:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError("%s ended before its prompt" % cmd)
        seen += chunk
    t1 = time.perf_counter()
    p.stdin.write(b"exit\n")
    p.stdin.close()
    p.stdout.read()
    p.wait()
    t2 = time.perf_counter()
    return (t1 - t0) * 1000.0, (t2 - t0) * 1000.0


def bench_startup():
    log("start-up ...")
    tool_p, tool_x, min_p, min_x = [], [], [], []
    for _ in range(reps(30)):
        a, b = first_prompt_and_exit(TOOL)
        tool_p.append(a)
        tool_x.append(b)
        a, b = first_prompt_and_exit(PROMPT)
        min_p.append(a)
        min_x.append(b)
    row("4", "start to first prompt, ms", summary(tool_p), summary(min_p) + " minimal program",
        "")
    row("4", "start to exit after \"exit\", ms", summary(tool_x), summary(min_x) +
        " minimal program", "")


# ---------------------------------------------------------------- 5: interpreter throughput


def bench_interpreter():
    log("interpreter throughput ...")
    kinds = ["x = x+1", "y = (x*3)+7", "z = y%5", "f = 1.5*2", 's = "ab"+"cd"',
             "IF x>3", "q = !0", "w = ~x"]
    n = 100000
    script = "x = 0\n" + "".join(kinds[i % len(kinds)] + "\n" for i in range(n))
    rates = []
    for _ in range(reps(5)):
        took, out, _ = run_script(script)
        if "Unrecognised" in out or "failed" in out:
            raise RuntimeError("a statement of the throughput script was refused")
        t0, _, _ = run_script("")
        rates.append(n / (took - t0))
    row("5", "statements/s, piped script of %d" % n, summary(rates, "{:.0f}"), "-",
        "assignments and expressions, each echoed")


# ---------------------------------------------------------------- 6: discovery at scale


def udp_rcvbuf_errors():
    with open("/proc/net/snmp") as f:
        rows = [l.split() for l in f if l.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


def listed(tool):
    """Runs "list" and returns its lines ("version" after it marks the end)."""
    is_version = lambda l: l.startswith("Test application version[")
    versions = len(tool.wait_lines(is_version, 0, 0))
    mark = tool.mark()
    tool.send("list\nversion\n")
    tool.wait_lines(is_version, versions + 1, 10)
    return [l for l in tool.since(mark) if " ip[" in l]


def gdate_burst_ms(tool, n):
    """Time per gdate of n typed at once."""
    before = len(tool.wait_lines(lambda l: DATE_LINE.match(l), 0, 0))
    t0 = time.perf_counter()
    tool.send("gdate\n" * n)
    hits = tool.wait_lines(lambda l: DATE_LINE.match(l), before + n, 60)
    if len(hits) < before + n:
        raise RuntimeError("gdate not answered during discovery")
    return (hits[-1][0] - t0) * 1000.0 / n


def bench_discovery():
    log("discovery of 1000 boards ...")
    boards, seconds = 1000, 14
    expected = ["127.20.%d.%d" % (i // 250, i % 250 + 1) for i in range(boards)]
    expected.sort(key=lambda a: tuple(int(x) for x in a.split(".")))
    shown, exact, drops, quiet_ms, busy_ms, cpu_quiet, cpu_busy = [], [], [], [], [], [], []
    for _ in range(reps(3)):
        sim = Sim("--no-announce")
        tool = LiveTool()
        tool.send('select "127.0.0.1"\n')
        quiet_ms.append(gdate_burst_ms(tool, 100))
        c0 = cpu_ms(tool.p.pid)
        time.sleep(5)
        cpu_quiet.append(cpu_ms(tool.p.pid) - c0)
        d0 = udp_rcvbuf_errors()
        ann = subprocess.Popen([ANNOUNCER, str(boards), "1000", str(seconds)],
                               stdout=subprocess.PIPE, text=True)
        time.sleep(2.5)
        c0 = cpu_ms(tool.p.pid)
        time.sleep(5)
        cpu_busy.append(cpu_ms(tool.p.pid) - c0)
        busy_ms.append(gdate_burst_ms(tool, 100))
        lines = listed(tool)
        want = ["%d ip[%s]" % (i, a) for i, a in enumerate(expected)]
        shown.append(len(set(lines) & set(want)))
        exact.append(lines == want)
        sent = int(ann.communicate()[0])
        drops.append(udp_rcvbuf_errors() - d0)
        tool.close()
        sim.stop()
        if sent < boards * (seconds - 1):
            raise RuntimeError("the announcer sent only %d datagrams" % sent)
    row("6", "boards listed (of %d, each announcing once a second)" % boards,
        summary(shown, "{:.0f}"), "%d expected" % boards,
        "list exactly right (every address once, ascending, indexed from 0) in %d of %d runs"
        % (sum(exact), len(exact)))
    row("6", "  datagrams dropped by the kernel (receive buffer full)", summary(drops, "{:.0f}"),
        "0 expected", "")
    row("6", "  one gdate (burst of 100) during the announcements, ms", summary(busy_ms),
        summary(quiet_ms) + " without", "")
    row("6", "  CPU time over 5 s, ms", summary(cpu_busy, "{:.1f}"),
        summary(cpu_quiet, "{:.1f}") + " without", "1,000 datagrams/s to the listener")


# ---------------------------------------------------------------- 7: firmware upload


def bench_upload():
    log("upload of 64 MiB ...")
    size = 64 << 20
    image = os.path.join(WORK, "fw.bin")
    with open(image, "wb") as f:
        f.write(os.urandom(size))
    served = os.path.join(WORK, "served")
    os.makedirs(os.path.join(served, "management", "update_files"))
    stored = os.path.join(served, "management", "update_files", "fw.bin")
    ftp = Ftp(served)
    sim = Sim("--no-announce")
    curl = shutil.which("curl")
    tool_rate, curl_rate = [], []
    for _ in range(reps(5)):
        os.path.exists(stored) and os.remove(stored)
        # From the line printed just before the FTP connection to the install
        # request sent just after the session: connect, login, mkdir, store, quit.
        tool = LiveTool()
        tool.send('select "127.0.0.1"\nupdate "%s"\n' % image)
        done = tool.wait_lines(lambda l: l.startswith("Update finish..."), 1, 120)
        with tool.lock:
            lines = list(tool.lines)
        tool.close()
        start = next(i for i, l in enumerate(lines) if l[1].startswith("src file path["))
        end = next(l[0] for l in lines[start:] if l[1].startswith("send_command."))
        if not done or os.path.getsize(stored) != size:
            raise RuntimeError("update did not store the file")
        tool_rate.append(size / (1 << 20) / (end - lines[start][0]))
        if curl:
            os.remove(stored)
            t0 = time.perf_counter()
            subprocess.run([curl, "-s", "-S", "--user", "root:vtpk", "-T", image,
                            "ftp://127.0.0.1/management/update_files/fw.bin"], check=True)
            curl_rate.append(size / (1 << 20) / (time.perf_counter() - t0))
    ftp.stop()
    sim.stop()
    row("7", "\"update\" of a 64 MiB file to pyftpdlib, MiB/s", summary(tool_rate, "{:.0f}"),
        (summary(curl_rate, "{:.0f}") + " curl -T") if curl else "curl not installed",
        "same server, same file; both figures include connecting, logging in and quitting "
        "(the tool's also the directory creation), curl's its own start-up")


# ---------------------------------------------------------------- the machine and the report


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for l in f:
            if l.startswith("model name"):
                model = l.split(":", 1)[1].strip()
                break
    cxx = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()
    load = open("/proc/loadavg").read().split()[:3]
    return [
        "- CPU: %s, %d logical cores available" % (model, os.cpu_count()),
        "- Kernel: %s %s" % (platform.system(), platform.release()),
        "- Compiler: %s (Release build, -O3 -DNDEBUG)" % (cxx[0] if cxx else "?"),
        "- Load average when the run ended: %s (the machine is shared; figures with a wide "
        "range were disturbed by other work)" % " ".join(load),
        "- Python %s drives the runs; pyftpdlib serves FTP" % platform.python_version(),
    ]


def table():
    head = ("#", "Measure", "orvel-test", "Comparison", "Note")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in ROWS:
        lines.append("| " + " | ".join(r) + " |")
    return lines


def main():
    started = time.strftime("%Y-%m-%d %H:%M:%S")
    steps = (bench_latency, bench_idle, bench_startup, bench_interpreter, bench_discovery,
             bench_upload)
    only = os.environ.get("BENCH_ONLY")  # e.g. "upload": run that step alone
    try:
        for step in steps:
            if not only or only in step.__name__:
                step()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    out = table()
    print("\n".join(out))
    if QUICK or only:
        return  # a partial run is not a result
    # Sections written by the other bench scripts stand between
    # "<!-- NAME: begin -->" and "<!-- NAME: end -->"; they outlive this rewrite.
    kept = []
    if os.path.exists(RESULTS):
        kept = re.findall(r"(<!-- \w+: begin -->.*?<!-- \w+: end -->)", open(RESULTS).read(), re.S)
    with open(RESULTS, "w") as f:
        f.write("# Benchmark results\n\n")
        f.write("Written by `bench/run.sh` on %s. Figures are the median of repeated runs with "
                "the lowest and highest in brackets.\n\n" % started)
        f.write("\n".join(out) + "\n\n## Machine\n\n" + "\n".join(machine()) + "\n")
        analysis = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ANALYSIS.md")
        if os.path.exists(analysis):
            f.write("\n" + open(analysis).read())
        for block in kept:
            f.write("\n" + block + "\n")


if __name__ == "__main__":
    main()
