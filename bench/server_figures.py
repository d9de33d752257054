#!/usr/bin/env python3
"""The figures of bench/run.sh, side by side with the Python yardstick.

The program runs headless in a temporary home with the bench engine (which
`dabori_bench --write-engine` writes) and gets the 80 jobs of jobs.txt through its own API;
the yardstick then serves the very records the program answered. Measured for each: start
to first byte of GET /, resident memory idle and with the jobs, GET /api/jobs under wrk at
1 and 50 connections with the CPU time per request. The parser and subtitle figures come
from the benchmark's JSON output and yardstick.py. Nothing here reaches beyond 127.0.0.1.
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
WRK_SECONDS = 8
TICKS = os.sysconf("SC_CLK_TCK")


def http(address, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(address.rstrip("/") + path, data=data,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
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


def median_first_byte(start, runs=5):
    seconds = []
    for _ in range(runs):
        server = start()
        try:
            seconds.append(server.first_byte_seconds())
        finally:
            server.stop()
    return statistics.median(seconds)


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
            "cpu_ms_per_request": used * 1000 / max(requests, 1),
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


def wait_for(what, done, limit=120):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out: " + what)
        time.sleep(0.05)


def fill_jobs(address):
    """Queues jobs.txt request by request; the last request's engines never end."""
    requests = read_requests()
    for n, request in enumerate(requests):
        ids = set(http(address, "/api/download", {"urls": request["urls"], "mode": request["mode"]})["ids"])
        if n + 1 < len(requests):
            wait_for("finished jobs", lambda: all(j["state"] in ("done", "error", "canceled")
                                                  for j in http(address, "/api/jobs")["jobs"] if j["id"] in ids))
    waiting = len(requests[-1]["urls"]) - SLOTS
    wait_for("running jobs", lambda: (lambda jobs: sum(j["phase"] == "받는 중" for j in jobs) == SLOTS and
                                      sum(j["state"] == "queued" for j in jobs) == waiting)(
                                          http(address, "/api/jobs")["jobs"]))
    return http(address, "/api/jobs")


def program_home(root, engine):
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


def measure_server(start):
    figures = {"first_byte_ms": median_first_byte(start) * 1000}
    server = start()
    try:
        time.sleep(1)
        figures["rss_idle_mb"] = resident_mb(server.proc.pid)
        reply = yield server
        figures["reply_bytes"] = len(json.dumps(reply, ensure_ascii=False).encode())
        figures["rss_jobs_mb"] = resident_mb(server.proc.pid)
        figures["wrk1"] = wrk(server, 1)
        figures["wrk50"] = wrk(server, 50)
        figures["rss_after_load_mb"] = resident_mb(server.proc.pid)
    finally:
        server.stop()
    yield figures


def program_figures(program, engine, root):
    env = program_home(root, engine)
    run = measure_server(lambda: Server([program, "--headless"], env))
    server = next(run)
    reply = fill_jobs(server.address)
    figures = run.send(reply)
    return figures, reply


def yardstick_figures(reply, root, web_dir):
    jobs_file = os.path.join(root, "jobs.json")
    with open(jobs_file, "w", encoding="utf-8") as f:
        json.dump(reply, f, ensure_ascii=False)
    run = measure_server(lambda: Server([sys.executable, os.path.join(HERE, "yardstick.py"), "serve", jobs_file,
                                         web_dir], dict(os.environ)))
    next(run)
    return run.send(reply)


def benchmark_medians(path):
    with open(path) as f:
        results = json.load(f)["benchmarks"]
    return {r["run_name"]: r for r in results if r.get("aggregate_name") == "median"}


def yardstick_run(kind, fixtures):
    out = subprocess.run([sys.executable, os.path.join(HERE, "yardstick.py"), kind, fixtures],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def ratio(a, b):
    return f"{a / b:.1f}×" if b else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--engine", required=True, help="the bench engine, by dabori_bench --write-engine")
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--benchmarks", required=True, help="dabori_bench's JSON output")
    args = parser.parse_args()

    cpp = benchmark_medians(args.benchmarks)
    py_feed = yardstick_run("feed", args.fixtures)
    py_srt = yardstick_run("srt", args.fixtures)
    web_dir = os.path.join(os.path.dirname(os.path.abspath(args.program)), "_internal", "web")
    with tempfile.TemporaryDirectory(prefix="dabori-figures-") as root:
        c, reply = program_figures(os.path.abspath(args.program), args.engine, root)
        p = yardstick_figures(reply, root, web_dir)

    feed_rate = cpp["BM_feed"]["items_per_second"]
    srt_ms = cpp["BM_srt_to_text"]["real_time"]
    rows = [
        ("feed, %d-line engine log (lines/s)" % py_feed["lines"], f"{feed_rate / 1e6:.2f} M",
         f"{py_feed['lines_per_second'] / 1e3:.0f} k", ratio(feed_rate, py_feed["lines_per_second"]), "≥ 30×"),
        ("srt_to_text, 3-hour captions, %.1f MB (ms)" % (py_srt["bytes"] / 1e6), f"{srt_ms:.1f}",
         f"{py_srt['seconds'] * 1000:.1f}", ratio(py_srt["seconds"] * 1000, srt_ms), "≥ 15×"),
    ]
    for n in (1, 50):
        cw, pw = c[f"wrk{n}"], p[f"wrk{n}"]
        rows.append((f'GET "/api/jobs", 80 jobs ({c["reply_bytes"] / 1024:.0f} KiB), {n} conn. (req/s, p99)',
                     f"{cw['rps']:.0f}, {cw['p99_ms']:.1f} ms", f"{pw['rps']:.0f}, {pw['p99_ms']:.1f} ms",
                     ratio(cw["rps"], pw["rps"]), "≥ 10×, p99 ≤ 20 ms" if n == 50 else ""))
    rows += [
        ("CPU per /api/jobs request at 50 conn. (ms)", f"{c['wrk50']['cpu_ms_per_request']:.2f}",
         f"{p['wrk50']['cpu_ms_per_request']:.2f}", ratio(p["wrk50"]["cpu_ms_per_request"],
                                                          c["wrk50"]["cpu_ms_per_request"]), "≤ 0.3 ms"),
        ("Resident memory idle / 80 jobs / after load (MB)",
         f"{c['rss_idle_mb']:.1f} / {c['rss_jobs_mb']:.1f} / {c['rss_after_load_mb']:.1f}",
         f"{p['rss_idle_mb']:.1f} / {p['rss_jobs_mb']:.1f} / {p['rss_after_load_mb']:.1f}", "", "≤ 12 / ≤ 20"),
        ("Start to first byte of GET / (ms)", f"{c['first_byte_ms']:.0f}", f"{p['first_byte_ms']:.0f}",
         ratio(p["first_byte_ms"], c["first_byte_ms"]), "keep"),
    ]
    print("| Figure | C++ | Python | Ratio | Goal |\n|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    same = py_feed["same_result"] and py_srt["same_result"]
    print(f"\nPython results equal the program's: {'yes' if same else 'NO'}")
    for name, figures in (("C++", c), ("Python", p)):
        for n in (1, 50):
            if figures[f"wrk{n}"]["bad"]:
                print(f"{name}, {n} connections: {figures[f'wrk{n}']['bad']}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
