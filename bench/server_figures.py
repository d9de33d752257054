#!/usr/bin/env python3
"""The figures of bench/run.sh, side by side with the Python yardstick, in interleaved rounds.

Parser and subtitle text: each round runs the benchmark program once (feed over the engine
log, feed over a log of error lines, srt_to_text over the 3-hour captions) and then the
yardstick over the very same fixtures, whose results are checked equal to the program's.

Server: for tables of 10, 80, 500 and 2,000 jobs, the program runs headless in a temporary
home with the bench engine (written by `dabori_bench --write-engine`) and gets its jobs
through its own API: finished ones from jobs.txt, three that run and never end, printing
progress all along, and the rest waiting. The yardstick then serves the very records the
program answered, its running jobs taking progress lines at the same rate. Each round runs
wrk against one, then the other, with the CPU time per request. Start to first byte and idle
memory come from alternating fresh starts. Every figure is printed as min / median of the
rounds; ratios are of the medians. Nothing here reaches beyond 127.0.0.1.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SLOTS = 3
WRK_SECONDS = 5
TABLES = (10, 80, 500, 2000)
HANGING_LINKS = 8  # the last request of jobs.txt: three run, the rest wait
TICKS = os.sysconf("SC_CLK_TCK")


def http(address, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(address.rstrip("/") + path, data=data,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.loads(reply.read())


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


class Server:
    """A server process that prints its address on its first line."""

    def __init__(self, argv, env):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address.startswith("http://127.0.0.1:"):
            raise RuntimeError(f"{argv[0]} printed no address")
        self.port = int(self.address.rsplit(":", 1)[1].strip("/"))

    def first_byte_seconds(self):
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nConnection: close\r\n\r\n".encode())
            s.recv(1)
        return time.perf_counter() - self.started

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wrk(server, connections):
    before = cpu_seconds(server.proc.pid)
    out = subprocess.run(["wrk", f"-t{min(connections, 4)}", f"-c{connections}", f"-d{WRK_SECONDS}s", "--latency",
                          server.address + "api/jobs"], capture_output=True, text=True, check=True).stdout
    used = cpu_seconds(server.proc.pid) - before
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    scale = {"us": 1e-3, "ms": 1.0, "s": 1e3}[p99.group(2)]
    failed = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
            "p99_ms": float(p99.group(1)) * scale,
            "cpu_ms": used * 1000 / max(requests, 1),
            "bad": (failed.group(1) + " non-2xx " if failed else "") + (errors.group(1) if errors else "")}


def read_requests():
    requests, current = [], None
    with open(os.path.join(HERE, "jobs.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("#"):
                continue
            if not line:
                current = None
                continue
            mode, url = line.split()
            if current is None:
                current = {"mode": mode, "urls": []}
                requests.append(current)
            current["urls"].append(url)
    return requests


def wait_for(what, done, limit=300):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out: " + what)
        time.sleep(0.05)


def finished(address, ids):
    return all(j["state"] in ("done", "error", "canceled") for j in http(address, "/api/jobs")["jobs"] if j["id"] in ids)


def fill_jobs(address, size):
    """A table of `size` jobs: finished ones of jobs.txt in their requests, then its last
    request (whose engines never end), then links that only wait."""
    requests = read_requests()
    hanging = requests[-1]
    finished_wanted = max(0, min(size - HANGING_LINKS, sum(len(r["urls"]) for r in requests[:-1])))
    for request in requests[:-1]:
        urls = request["urls"][:finished_wanted]
        finished_wanted -= len(urls)
        if urls:
            ids = set(http(address, "/api/download", {"urls": urls, "mode": request["mode"]})["ids"])
            wait_for("finished jobs", lambda: finished(address, ids))
    http(address, "/api/download", {"urls": hanging["urls"], "mode": hanging["mode"]})
    # Past 80 jobs each new one drops the oldest finished one: the table is then all
    # unfinished, as a long queue leaves it.
    added = 0
    while (extra := size - len(http(address, "/api/jobs")["jobs"])) > 0:
        for start in range(0, extra, 500):
            urls = [f"https://www.youtube.com/watch?v=bench{9000 + added + n}&kind=hang"
                    for n in range(start, min(extra, start + 500))]
            http(address, "/api/download", {"urls": urls, "mode": hanging["mode"]})
        added += extra
    wait_for("running jobs", lambda: sum(j["step"] == "downloading" for j in http(address, "/api/jobs")["jobs"]) == SLOTS)
    reply = http(address, "/api/jobs")
    if len(reply["jobs"]) != size:
        raise RuntimeError(f"a table of {len(reply['jobs'])} jobs, not {size}")
    return reply


def program_env(root, engine):
    home = os.path.join(root, "home")
    data = os.path.join(root, "local", "다보리")
    os.makedirs(os.path.join(data, "bin"))
    os.makedirs(home)
    shutil.copy(engine, os.path.join(data, "bin", "yt-dlp"))
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"concurrency": SLOTS}, f)
    env = dict(os.environ, HOME=home, LOCALAPPDATA=os.path.join(root, "local"), DABORI_NO_AUTOUPDATE="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def table_figures(program, engine, web_dir, size, rounds):
    """wrk against the program and the yardstick, alternating, on a table of `size` jobs."""
    with tempfile.TemporaryDirectory(prefix="dabori-figures-") as root:
        env = program_env(root, engine)
        cpp = Server([program, "--headless"], env)
        py = None
        try:
            reply = fill_jobs(cpp.address, size)
            jobs_file = os.path.join(root, "jobs.json")
            with open(jobs_file, "w", encoding="utf-8") as f:
                json.dump(reply, f, ensure_ascii=False)
            py = Server([sys.executable, os.path.join(HERE, "yardstick.py"), "serve", jobs_file, web_dir],
                        dict(os.environ))
            figures = {"bytes": len(json.dumps(reply, ensure_ascii=False).encode()), "cpp": [], "py": [],
                       "rss_cpp": resident_mb(cpp.proc.pid)}
            for _ in range(rounds):
                figures["cpp"].append(wrk(cpp, 50))
                figures["py"].append(wrk(py, 50))
            figures["rss_cpp_after"] = resident_mb(cpp.proc.pid)
            return figures
        finally:
            cpp.stop()
            if py:
                py.stop()


def start_figures(program, engine, web_dir, rounds):
    """Start to first byte and idle memory, fresh starts of each in turn."""
    out = {"cpp_ms": [], "py_ms": [], "cpp_mb": [], "py_mb": []}
    with tempfile.TemporaryDirectory(prefix="dabori-start-") as root:
        env = program_env(root, engine)
        empty = os.path.join(root, "empty.json")
        with open(empty, "w") as f:
            json.dump({"ok": True, "jobs": [], "maint": {}, "library": {}}, f)
        for _ in range(rounds):
            for side, argv, side_env in (("cpp", [program, "--headless"], env),
                                         ("py", [sys.executable, os.path.join(HERE, "yardstick.py"), "serve", empty,
                                                 web_dir], dict(os.environ))):
                server = Server(argv, side_env)
                try:
                    out[side + "_ms"].append(server.first_byte_seconds() * 1000)
                    time.sleep(1)  # idle: whatever starts late has started
                    out[side + "_mb"].append(resident_mb(server.proc.pid))
                finally:
                    server.stop()
    return out


def parser_figures(bench, fixtures, rounds):
    """The benchmark program and the yardstick in turn, each round one run of each."""
    out = {"feed": ([], []), "errors": ([], []), "srt": ([], [])}
    same = True
    for _ in range(rounds):
        run = subprocess.run([bench, "--benchmark_filter=^BM_(feed|feed_errors|srt_to_text)$",
                              "--benchmark_format=json"], capture_output=True, text=True, check=True)
        results = {r["name"]: r for r in json.loads(run.stdout)["benchmarks"]}
        out["feed"][0].append(results["BM_feed"]["items_per_second"])
        out["errors"][0].append(results["BM_feed_errors"]["items_per_second"])
        out["srt"][0].append(results["BM_srt_to_text"]["real_time"] / 1000)  # ms → s
        for kind in ("feed", "errors", "srt"):
            py = json.loads(subprocess.run([sys.executable, os.path.join(HERE, "yardstick.py"), kind, fixtures],
                                           capture_output=True, text=True, check=True,
                                           env=dict(os.environ, YARDSTICK_RUNS="1")).stdout)
            out[kind][1].append(py["lines_per_second"] if kind != "srt" else py["seconds"])
            same = same and py["same_result"]
            if kind == "srt":
                out["srt_mb"] = py["bytes"] / 1e6
    return out, same


def spread(values, fmt):
    return f"{fmt(min(values))} / {fmt(statistics.median(values))}"


def ratio(a, b):
    return f"{a / b:.1f}×" if b else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", required=True, help="dabori_bench")
    parser.add_argument("--engine", required=True, help="the bench engine, by dabori_bench --write-engine")
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    web_dir = os.path.join(os.path.dirname(program), "_internal", "web")
    med = statistics.median

    parsing, same = parser_figures(args.bench, args.fixtures, args.rounds)
    tables = {size: table_figures(program, args.engine, web_dir, size, max(3, args.rounds - 2)) for size in TABLES}
    start = start_figures(program, args.engine, web_dir, args.rounds)

    mega = lambda v: f"{v / 1e6:.2f} M"
    kilo = lambda v: f"{v / 1e3:.0f} k"
    rows = []
    for kind, label, goal in (("feed", "feed, engine log (lines/s)", "≥ 40×"),
                              ("errors", "feed, ERROR lines (lines/s)", "≥ 20×")):
        c, p = parsing[kind]
        rows.append((label, spread(c, mega), spread(p, kilo), ratio(med(c), med(p)), goal))
    c, p = parsing["srt"]
    rows.append((f"srt_to_text, 3-hour rolling captions, {parsing['srt_mb']:.1f} MB (s)",
                 spread(c, lambda v: f"{v:.3f}"), spread(p, lambda v: f"{v:.3f}"), ratio(med(p), med(c)), "≥ 20×"))
    for size, t in tables.items():
        rps = lambda side: [r["rps"] for r in t[side]]
        cpu = lambda side: [r["cpu_ms"] for r in t[side]]
        p99 = lambda side: [r["p99_ms"] for r in t[side]]
        goal = {80: "≥ 30×, p99 ≤ 15 ms, ≤ 0.2 ms CPU"}.get(size, "≥ 10× (CPU)" if size >= 500 else "")
        rows.append((f'GET "/api/jobs", {size} jobs ({t["bytes"] / 1024:.0f} KiB), 50 conn. (req/s)',
                     spread(rps("cpp"), lambda v: f"{v:,.0f}"), spread(rps("py"), lambda v: f"{v:,.0f}"),
                     ratio(med(rps("cpp")), med(rps("py"))), goal))
        rows.append((f"… p99 (ms)", spread(p99("cpp"), lambda v: f"{v:.1f}"), spread(p99("py"), lambda v: f"{v:.1f}"),
                     "", ""))
        rows.append((f"… CPU per request (ms)", spread(cpu("cpp"), lambda v: f"{v:.3f}"),
                     spread(cpu("py"), lambda v: f"{v:.3f}"), ratio(med(cpu("py")), med(cpu("cpp"))), ""))
    rows.append(("Resident memory idle, --headless (MB)", spread(start["cpp_mb"], lambda v: f"{v:.1f}"),
                 spread(start["py_mb"], lambda v: f"{v:.1f}"), "", "≤ 16"))
    rows.append(("Resident memory, 80 jobs / after the load (MB)",
                 f"{tables[80]['rss_cpp']:.1f} / {tables[80]['rss_cpp_after']:.1f}", "", "", ""))
    rows.append(("Start to first byte, --headless (ms)", spread(start["cpp_ms"], lambda v: f"{v:.0f}"),
                 spread(start["py_ms"], lambda v: f"{v:.0f}"), ratio(med(start["py_ms"]), med(start["cpp_ms"])),
                 "≤ 25 ms"))

    print(f"{args.rounds} rounds, each side in turn; figures are min / median.\n")
    print("| Figure | C++ | Python | Ratio | Goal |\n|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print(f"\nPython results equal the program's: {'yes' if same else 'NO'}")
    for size, t in tables.items():
        for side in ("cpp", "py"):
            bad = {r["bad"] for r in t[side] if r["bad"]}
            if bad:
                print(f"{side}, {size} jobs: {'; '.join(sorted(bad))}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
