#!/usr/bin/env python3
"""The Python yardstick: the engine-output parser, the subtitle text and the job list
written plainly in Python 3 with its standard library, to measure the program against.

  yardstick.py feed FIXTURES      lines per second of feed over FIXTURES/engine.log
  yardstick.py errors FIXTURES    the same over FIXTURES/errors.log, every line an error
  yardstick.py srt FIXTURES       seconds of srt_to_text over FIXTURES/captions.srt
  yardstick.py serve JOBS WEB     a ThreadingHTTPServer (HTTP/1.1, connections kept open)
                                  answering GET /api/jobs with the records of the file JOBS,
                                  whose running jobs keep taking progress lines, and GET /
                                  with WEB/index.html; prints its address on one line

FIXTURES is a folder written by `dabori_bench --write-fixtures`; the results are checked
against the program's own (feed-result.json, captions.txt). Figures go to stdout as JSON.
"""

import collections
import html
import json
from math import isfinite
import os
import re
import statistics
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SEP = "\x1f"
PP_KO = {
    "Merger": "영상·음성 합치는 중", "FFmpegMerger": "영상·음성 합치는 중",
    "ExtractAudio": "오디오 뽑는 중", "FFmpegExtractAudio": "오디오 뽑는 중",
    "EmbedSubtitle": "자막 넣는 중", "FFmpegEmbedSubtitle": "자막 넣는 중",
    "EmbedThumbnail": "썸네일 넣는 중", "Metadata": "정보 기록 중", "FFmpegMetadata": "정보 기록 중",
    "SubtitlesConvertor": "자막 변환 중", "FFmpegSubtitlesConvertor": "자막 변환 중",
    "MoveFiles": "정리하는 중", "FixupM3u8": "파일 손보는 중",
}
SUB_MARK = "Writing video subtitles to:"
SUB_WRITTEN = re.compile(r"Writing video subtitles to:\s*(.+?)\s*$")
ALREADY_MARK = "has already been downloaded"
ALREADY = re.compile(r"\[download\]\s+(.+?)\s+has already been downloaded")
# How often the running jobs of the served table take a progress line, as the bench
# engine prints them (bench/bench_engine.cpp).
PROGRESS_EVERY = 0.02
LANG_SUFFIX = re.compile(r"\.[A-Za-z]{2}(-[A-Za-z]+)?$")


def _num(text):
    if text == "NA":
        return 0.0
    try:
        value = float(text)
    except ValueError:
        return 0.0
    return value if isfinite(value) else 0.0


def given(field):
    return field not in ("", "NA")


class Job:
    def __init__(self, url, opts):
        self.id = uuid.uuid4().hex[:12]
        self.url = url
        self.opts = opts
        self.created = time.time()
        self.state, self.phase, self.title = "queued", "대기 중", url
        self.percent = self.speed = 0.0
        self.eta = None
        self.downloaded = self.total = self.item = self.items = 0
        self.files, self.error, self.warning, self.skipped = [], "", "", False
        self.size = 0
        self.held, self.height, self.stage = False, 0, "queued"
        self.wants, self.subtitle_language, self.remedies = {"video": True, "subtitles": False}, "", []
        self.log = collections.deque(maxlen=40)

    def _add_file(self, path):
        if path not in self.files:
            self.files.append(path)

    def feed(self, line):
        line = line.rstrip("\r\n")
        if not line:
            return
        if line.startswith("@D@"):
            f = line.split(SEP, 11)  # the title keeps any separator of its own
            if len(f) < 12:
                return
            _, status, dl, total, estimate, speed, eta, frag, frags, index, count, title = f
            if title and title != "NA":
                self.title = title
            if index and index != "NA":
                self.item = int(_num(index))
            if count and count != "NA":
                self.items = int(_num(count))
            got, tot = _num(dl), _num(total) or _num(estimate)
            self.downloaded, self.total = int(got), int(tot)
            if tot:
                self.percent = min(got / tot * 100, 99.9)
            else:
                fragments = _num(frags)
                if fragments:
                    self.percent = min(_num(frag) / fragments * 100, 99.9)
            if status == "finished":
                self.phase, self.speed, self.eta = "처리 중", 0.0, None
            else:
                self.phase = "받는 중"
                self.speed = _num(speed)
                self.eta = int(_num(eta)) if eta and eta != "NA" else None
            return
        if line.startswith("@P@"):
            f = line.split(SEP)
            if len(f) >= 3 and f[1] == "started":
                self.phase = PP_KO.get(f[2], "처리 중")
            return
        if line.startswith("@F@"):
            path = line[3:].strip()
            if path:
                self._add_file(path)
            return
        m = SUB_WRITTEN.search(line) if SUB_MARK in line else None
        if m:
            path = m.group(1)
            self._add_file(path)
            self.phase = "자막 받는 중"
            if self.title == self.url:
                stem = os.path.splitext(os.path.basename(path))[0]
                self.title = LANG_SUFFIX.sub("", stem) or stem
        self.log.append(line)
        m = ALREADY.search(line) if ALREADY_MARK in line else None
        if m:
            self.skipped = True
            path = m.group(1)
            if not os.path.isabs(path):
                path = os.path.join(self.opts.get("outdir") or os.path.expanduser("~/Downloads/다보리"), path)
            self._add_file(path)
        if "ERROR:" in line and len(self.error) < 900:
            if self.error:
                self.error += "\n"
            self.error += line.split("ERROR:", 1)[1].strip()

    def as_dict(self):
        running = self.state == "running"
        return {
            "id": self.id, "url": self.url, "state": self.state, "phase": self.phase, "title": self.title,
            "percent": round(self.percent, 1), "speed": self.speed, "eta": self.eta,
            "downloaded": self.downloaded, "total": self.total, "item": self.item, "items": self.items,
            "files": list(self.files), "error": self.error, "warning": self.warning, "created": self.created,
            "opts": {k: self.opts.get(k) for k in ("mode", "quality", "outdir", "audio_format")}, "size": self.size,
            "held": self.held, "height": self.height, "stage": self.stage,
            "step": ("processing" if self.phase == "처리 중" else "downloading") if running else "",
            "wants": self.wants, "subtitle_language": self.subtitle_language, "remedies": list(self.remedies),
        }


_TIME_LINE = re.compile(r"^\s*\d{1,3}:\d{2}:\d{2}[,.]\d{1,3}\s*-->")
_TIME_PAIR = re.compile(r"(\d{1,3}):(\d{2}):(\d{2})[,.](\d{1,3})\s*-->\s*(\d{1,3}):(\d{2}):(\d{2})[,.](\d{1,3})")
_SUB_TAG = re.compile(r"<[^>]*>|\{\\[^}]*\}")
_SENT_END = re.compile(r"[.!?…。]$")
_SPACES = re.compile(r"\s+")
_DIGITS = re.compile(r"[0-9]+")
PARA_GAP, PARA_MAX = 2.0, 320


def _secs(h, m, s, frac):
    return int(h) * 3600 + int(m) * 60 + int(s) + int(frac.ljust(3, "0")) / 1000


def _flow(entries):
    paragraphs, current = [], ""
    for entry in entries:
        if entry is None:
            if current:
                paragraphs.append(current)
                current = ""
            continue
        current = current + " " + entry if current else entry
        if len(current) >= PARA_MAX and _SENT_END.search(current):
            paragraphs.append(current)
            current = ""
    if current:
        paragraphs.append(current)
    return "\n\n".join(paragraphs)


def _cue_number(line):
    text = line.strip()
    return int(text) if _DIGITS.fullmatch(text) else None


def srt_to_text(path):
    try:
        with open(path, encoding="utf-8-sig", errors="replace", newline="") as f:
            text = f.read()
    except OSError:
        return ""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    times = [i for i, line in enumerate(lines) if _TIME_LINE.match(line)]
    if not times:
        return ""
    base = 1
    if times[0] > 0 and _cue_number(lines[times[0] - 1]) is not None:
        base = _cue_number(lines[times[0] - 1])
    out, last, prev_end = [], "", None
    for k, at in enumerate(times):
        last_cue = k + 1 == len(times)
        body = lines[at + 1:len(lines) if last_cue else times[k + 1]]
        while body and not body[-1].strip():
            body.pop()
        if not last_cue and body and _cue_number(body[-1]) == base + k + 1:
            body.pop()
        m = _TIME_PAIR.search(lines[at])
        start = end = None
        if m:
            start, end = _secs(*m.groups()[:4]), _secs(*m.groups()[4:])
        pause = start is not None and prev_end is not None and start - prev_end >= PARA_GAP
        for raw in body:
            line = _SPACES.sub(" ", html.unescape(_SUB_TAG.sub("", raw))).strip()
            if not line or line == last:
                continue
            if last and line.startswith(last):
                out[-1] = line
            elif last and last.endswith(line):
                continue
            else:
                if pause and out and out[-1] is not None:
                    out.append(None)
                pause = False
                out.append(line)
            last = line
        if end is not None:
            prev_end = end
    return _flow(out)


def median_of(runs, work):
    """The median time of the runs, as the C++ side reports its repetitions."""
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - started)
    return statistics.median(times), result


def bench_feed(fixtures, log_name, result_name, runs):
    with open(os.path.join(fixtures, log_name), encoding="utf-8") as f:
        lines = f.read().split("\n")[:-1]
    with open(os.path.join(fixtures, result_name), encoding="utf-8") as f:
        expected = json.load(f)
    opts = {"mode": "video_subs", "quality": "1080", "outdir": "/home/user/Downloads/다보리"}

    def run():
        job = Job("https://www.youtube.com/playlist?list=PLbench", opts)
        for line in lines:
            job.feed(line)
        return job

    seconds, job = median_of(runs, run)
    record = {key: getattr(job, key) for key in ("phase", "title", "percent", "speed", "eta", "downloaded",
                                                  "total", "item", "items", "files", "error", "skipped")}
    record["log"] = list(job.log)
    print(json.dumps({"lines": len(lines), "seconds": seconds, "lines_per_second": len(lines) / seconds,
                      "same_result": record == expected}))


def bench_srt(fixtures, runs):
    path = os.path.join(fixtures, "captions.srt")
    with open(os.path.join(fixtures, "captions.txt"), encoding="utf-8", newline="") as f:
        expected = f.read()
    seconds, text = median_of(runs, lambda: srt_to_text(path))
    print(json.dumps({"bytes": os.path.getsize(path), "seconds": seconds, "same_result": text == expected}))


class Table:
    """The job table: the manager's lock over the list, each record built as the page asks;
    the running jobs take a progress line every PROGRESS_EVERY seconds, as the program's do."""

    def __init__(self, reply):
        self.lock = threading.Lock()
        self.maint = reply["maint"]
        self.library = reply.get("library")
        self.jobs = []
        for record in reply["jobs"]:
            job = Job(record["url"], dict(record["opts"]))
            for key in ("id", "state", "phase", "title", "percent", "speed", "eta", "downloaded", "total",
                        "item", "items", "files", "error", "warning", "created", "size", "held", "height",
                        "stage", "wants", "subtitle_language", "remedies"):
                setattr(job, key, record[key])
            self.jobs.append(job)
        self.running = [job for job in self.jobs if job.state == "running"]

    def snapshot(self):
        with self.lock:
            return [job.as_dict() for job in self.jobs]

    def keep_changing(self):
        while True:
            time.sleep(PROGRESS_EVERY)
            with self.lock:
                for job in self.running:
                    job.feed(SEP.join(["@D@", "downloading", "104857600", "209715200", "NA", "2500000.5", "42",
                                       "NA", "NA", "NA", "NA", job.title]))


def serve(jobs_file, web_dir):
    with open(jobs_file, encoding="utf-8") as f:
        table = Table(json.load(f))
    threading.Thread(target=table.keep_changing, daemon=True).start()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, body, content_type):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path.split("?")[0] == "/api/jobs":
                reply = {"ok": True, "jobs": table.snapshot(), "maint": dict(table.maint), "library": table.library}
                self.send(json.dumps(reply, ensure_ascii=False).encode("utf-8"), "application/json; charset=utf-8")
            elif self.path == "/":
                with open(os.path.join(web_dir, "index.html"), "rb") as f:
                    self.send(f.read(), "text/html; charset=utf-8")
            else:
                self.send_error(404)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever()


def main():
    runs = int(os.environ.get("YARDSTICK_RUNS", "5"))
    if len(sys.argv) == 3 and sys.argv[1] == "feed":
        bench_feed(sys.argv[2], "engine.log", "feed-result.json", runs)
    elif len(sys.argv) == 3 and sys.argv[1] == "errors":
        bench_feed(sys.argv[2], "errors.log", "errors-result.json", runs)
    elif len(sys.argv) == 3 and sys.argv[1] == "srt":
        bench_srt(sys.argv[2], runs)
    elif len(sys.argv) == 4 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
