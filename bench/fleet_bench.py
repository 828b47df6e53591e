"""Fleet speed figures, run by bench/fleet_run.sh inside a private network namespace.

Arguments: the build directory (with orvel-test and orvel-sim) and the results file,
whose fleet section (between the markers) is replaced. Each figure is the median of
repeated runs with the lowest and highest in brackets.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD, RESULTS = sys.argv[1], sys.argv[2]
TOOL = os.path.join(BUILD, "orvel-test")
SIM = os.path.join(BUILD, "orvel-sim")
QUICK = os.environ.get("BENCH_QUICK") == "1"
REPEAT = 1 if QUICK else 5
BEGIN, END = "<!-- fleet: begin -->", "<!-- fleet: end -->"


def boards(n):
    return ["127.0.0.%d" % (2 + i) for i in range(n)]


def start_sim(args):
    p = subprocess.Popen([SIM] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    want = args[args.index("--boards") + 1] if "--boards" in args else "1"
    for _ in range(int(want)):
        p.stdout.readline()  # "udp ADDR:3100" once each board is bound
    return p


def timed(args):
    t = time.monotonic()
    r = subprocess.run([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.monotonic() - t
    if r.returncode != 0:
        sys.exit("fleet bench: %s failed (%d):\n%s%s" % (args[:6], r.returncode,
                                                         r.stdout.decode(), r.stderr.decode()))
    return took


def fleet_args(n, jobs, statements):
    a = ["--jobs", str(jobs)]
    for b in boards(n):
        a += ["--board", b]
    return a + ["-c", statements]


# One FTP server for every board: each board's files go to a directory of their
# own, named by the address the board's upload connected to.
FTP_SERVER = """
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
root = sys.argv[1]
class PerBoard(FTPHandler):
    def on_login(self, username):
        home = os.path.join(root, self.socket.getsockname()[0])
        os.makedirs(os.path.join(home, "management", "update_files"), exist_ok=True)
        self.fs.root = home
        self.fs.cwd = "/"
authorizer = DummyAuthorizer()
authorizer.add_user("root", "vtpk", root, perm="elradfmwMT")
PerBoard.authorizer = authorizer
server = FTPServer(("0.0.0.0", 21), PerBoard, backlog=1024)
print("ready", flush=True)
server.serve_forever()
"""


def start_ftp(root):
    os.makedirs(root)
    p = subprocess.Popen(["/usr/bin/python3", "-c", FTP_SERVER, root], stdout=subprocess.PIPE)
    p.stdout.readline()
    return p


def thousand_sims():
    """A thousand boards: one simulator serves at most 250, so four of them on
    127.0.0.2, 127.0.1.2, ..."""
    sims = [start_sim(["--boards", "250", "--address", "127.0.%d.2" % k, "--no-announce"])
            for k in range(4)]
    return sims, ["127.0.%d.%d" % (k, 2 + i) for k in range(4) for i in range(250)]


def series(fn):
    runs = [fn() for _ in range(REPEAT)]
    return statistics.median(runs), min(runs), max(runs)


def fmt(s, unit=1.0, digits=2):
    m, lo, hi = (x * unit for x in s)
    return "%.*f [%.*f - %.*f]" % (digits, m, digits, lo, digits, hi)


def main():
    work = tempfile.mkdtemp(prefix="orvel-fleet-bench-")
    rows = []
    try:
        image = os.path.join(work, "image.bin")
        with open(image, "wb") as f:
            f.write(os.urandom(16 * 1024 * 1024))
        update = 'update "%s"' % image
        # Ten boards, each with its own FTP server, each taking two status polls
        # (about two seconds) to install.
        sim = start_sim(["--boards", "10", "--no-announce", "--ftp", os.path.join(work, "ftp"),
                         "--update-status", "1,1,0"])
        try:
            time.sleep(1.0)  # the FTP servers
            one = series(lambda: timed(["--board", boards(1)[0], "-c", update]))
            ten = series(lambda: timed(fleet_args(10, 10, update)))
        finally:
            sim.terminate()
            sim.wait()
        rows.append(("update of a 16 MiB image, 10 boards with --jobs 10, s", fmt(ten),
                     fmt(one) + " one board", "%.2f times one board (at most 1.5 asked)"
                     % (ten[0] / one[0])))
        sim = start_sim(["--boards", "100", "--no-announce"])
        try:
            one_v = series(lambda: timed(["--board", boards(1)[0], "-c", "gversion"]))
            hundred = series(lambda: timed(fleet_args(100, 16, "gversion")))
        finally:
            sim.terminate()
            sim.wait()
        rows.append(("gversion, 100 boards with --jobs 16, s", fmt(hundred, digits=3),
                     fmt(one_v, digits=3) + " one board",
                     "%.1f times one board (at most 10 asked)" % (hundred[0] / one_v[0])))
        # A thousand boards with the default options.
        sims, thousand_boards = thousand_sims()
        try:
            a = []
            for b in thousand_boards:
                a += ["--board", b]
            one_t = series(lambda: timed(["--board", thousand_boards[0], "-c", "gversion"]))
            thousand = series(lambda: timed(a + ["-c", "gversion"]))
        finally:
            for p in sims:
                p.terminate()
                p.wait()
        rows.append(("gversion, 1000 boards with the default --jobs, s", fmt(thousand, digits=3),
                     fmt(one_t, digits=3) + " one board",
                     "%.1f times one board (at most 10 asked)" % (thousand[0] / one_t[0])))
        # Updates of a 64 KiB image with the default options, all against one
        # FTP server: 100 boards, then 1,000.
        small = os.path.join(work, "small.bin")
        with open(small, "wb") as f:
            f.write(os.urandom(64 * 1024))
        ftp = start_ftp(os.path.join(work, "one-ftp"))
        sims, thousand_boards = thousand_sims()
        try:
            def update_of(n):
                a = []
                for b in thousand_boards[:n]:
                    a += ["--board", b]
                return timed(a + ["-c", 'update "%s"' % small])
            hundred_u = series(lambda: update_of(100))
            thousand_u = series(lambda: update_of(1000))
        finally:
            for p in sims + [ftp]:
                p.terminate()
                p.wait()
        rows.append(("update of a 64 KiB image, 1000 boards against one FTP server, default "
                     "--jobs, s", fmt(thousand_u), fmt(hundred_u) + " 100 boards",
                     "%.1f times 100 boards (at most 10 asked)" % (thousand_u[0] / hundred_u[0])))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    out = ["## Fleet runs", "",
           "Written by `bench/fleet_run.sh` on %s; median of %d runs, lowest and highest in "
           "brackets. Wall time of the whole orvel-test run against `orvel-sim --boards`."
           % (time.strftime("%Y-%m-%d %H:%M:%S"), REPEAT), "",
           "| Measure | fleet | compared with | ratio |", "|---|---|---|---|"]
    out += ["| %s | %s | %s | %s |" % r for r in rows]
    out += ["",
            "Each board of the 16 MiB update has its own FTP server (`orvel-sim --ftp`) and "
            "takes two status polls, about two seconds, to install: the ten uploads and waits "
            "overlap, so ten boards cost little more than one. A fleet runs its boards in a pool "
            "of worker processes, forked once at the start (at most --jobs, at most the boards), "
            "each running board after board from a clean slate on the pipes the parent hands it; "
            "a board costs a worker no fork, four pipes and about 0.2 ms of CPU in all. Each "
            "version read ends with the link's 10 ms pause, so 1,000 reads at the default of 128 "
            "boards at once are 8 waves of that pause; the rest is the run's CPU, about 0.23 s, "
            "on two shared cores, and forking the 128 workers (see ANALYSIS.md). The thousand updates go to one FTP server (pyftpdlib, one "
            "process) that keeps each board's files apart; that server's CPU is most of their "
            "time."]
    print("\n".join(out))
    if QUICK:
        return
    text = open(RESULTS).read() if os.path.exists(RESULTS) else ""
    block = BEGIN + "\n" + "\n".join(out) + "\n" + END + "\n"
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + block + text[text.index(END) + len(END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + block
    with open(RESULTS, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
