// Choosing items of a playlist: the real engine reads a podcast feed served here (its
// generic playlist support), the page lists the items, and 받기 queues the chosen ones.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { jobs, paste, shot, until, useSession } from "./harness.mjs";

const session = useSession({ engine: "/usr/bin/yt-dlp" });
let site;
let clip;
const posted = [];

// A feed of n items, each linking a clip of its own name: item i is /v{i}.mp4.
function feed(base, n) {
  const items = Array.from({ length: n }, (_, k) => {
    const i = k + 1;
    return `<item><title>강의 ${i}</title><link>${base}/v${i}.mp4</link><itunes:duration>${Math.floor(i / 60) % 60}:${String(i % 60).padStart(2, "0")}</itunes:duration></item>`;
  }).join("");
  return `<?xml version="1.0" encoding="UTF-8"?><rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel><title>시험 재생목록 ${n}</title>${items}</channel></rss>`;
}

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dabori-feed-"));
  const file = path.join(dir, "clip.mp4");
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=5", "-t", "1",
    "-pix_fmt", "yuv420p", file]);
  clip = fs.readFileSync(file);
  fs.rmSync(dir, { recursive: true, force: true });
  const feeds = new Map();
  site = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, "http://x");
    const listed = pathname.match(/^\/feed(\d+)\.xml$/);
    if (listed) {
      const n = Number(listed[1]);
      if (!feeds.has(n)) feeds.set(n, feed(site.base, n));
      res.writeHead(200, { "Content-Type": "application/rss+xml; charset=utf-8" });
      res.end(feeds.get(n));
    } else if (/^\/v\d+\.mp4$/.test(pathname)) {
      res.writeHead(200, { "Content-Type": "video/mp4", "Content-Length": clip.length });
      res.end(req.method === "HEAD" ? undefined : clip);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  site.base = `http://127.0.0.1:${site.address().port}`;
});

after(() => site?.close());

function watchDownloads(page) {
  page.on("request", (req) => {
    if (new URL(req.url()).pathname !== "/api/download") return;
    const { urls, playlist_items: items } = JSON.parse(req.postData());
    posted.push(items ? { urls, items } : urls);
  });
}

const count = (page) => page.locator("#picks-count");
const box = (page, n) => page.locator(".pick", { has: page.locator(".pick-n", { hasText: new RegExp(`^${n}$`) }) })
  .locator("input");

test("three items: two chosen are queued as two jobs and only their files arrive", async () => {
  const { page, problems } = session.view;
  watchDownloads(page);
  const link = `${site.base}/feed3.xml`;
  await paste(page, link);
  await page.locator("#probe-title", { hasText: "시험 재생목록 3" }).waitFor();
  assert.match(await page.textContent("#probe-meta"), /재생목록 · 3개 · 모두 0:06/);
  await count(page).filter({ hasText: /^3개 중 3개 선택$/ }).waitFor();
  assert.deepEqual(await page.locator(".pick-title").allTextContents(), ["강의 1", "강의 2", "강의 3"]);
  assert.deepEqual(await page.locator(".pick-len").allTextContents(), ["0:01", "0:02", "0:03"]);
  await shot(page, "picks-3");

  // Nothing chosen: nothing is sent.
  await page.click("#picks-none");
  await count(page).filter({ hasText: /^3개 중 0개 선택$/ }).waitFor();
  await page.click("#start");
  await page.locator("#form-msg", { hasText: "재생목록에서 받을 항목을 하나 이상 골라 주세요." }).waitFor();
  assert.equal(posted.length, 0);

  await page.click("#picks-all");
  await box(page, 2).uncheck();
  await count(page).filter({ hasText: /^3개 중 2개 선택$/ }).waitFor();
  await shot(page, "picks-3-two-chosen");
  await page.click("#start");
  await page.locator("#form-msg", { hasText: "2개를 대기열에 넣었습니다." }).waitFor();
  assert.deepEqual(posted, [[`${site.base}/v1.mp4`, `${site.base}/v3.mp4`]]);
  await until(async () => {
    const list = await jobs(session.program);
    return list.length === 2 && list.every((job) => job.state === "done");
  }, "both items done", 120000);
  assert.deepEqual(fs.readdirSync(session.program.outdir).sort(), ["v1.mp4", "v3.mp4"]);
  assert.deepEqual(fs.readFileSync(path.join(session.program.outdir, "v3.mp4")), clip);
  assert.deepEqual(problems, []);
});

test("all items left chosen: the playlist's own link is queued, as one job", async () => {
  const { page } = session.view;
  const link = `${site.base}/feed3.xml`;
  await paste(page, link);
  await count(page).filter({ hasText: /^3개 중 3개 선택$/ }).waitFor();
  // Unchosen and chosen again is still the whole list.
  await box(page, 1).uncheck();
  await box(page, 1).check();
  await page.click("#start");
  await until(() => posted.length === 2, "the second request");
  assert.deepEqual(posted[1], [link]);
  await page.locator("#form-msg", { hasText: "1개를 대기열에 넣었습니다." }).waitFor();
});

test("five thousand items load page by page, stay quick to scroll and choose, and a large choice is one job", async () => {
  const { page, problems } = session.view;
  await page.evaluate(() => {
    window.longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  await paste(page, `${site.base}/feed5000.xml`);
  // Longer than the probe's own limit (90 s): a loaded machine reads a long feed slowly.
  await page.locator("#probe-title", { hasText: "시험 재생목록 5000" }).waitFor({ timeout: 120000 });
  assert.match(await page.textContent("#probe-meta"), /재생목록 · 5,000개$/);
  // Four engine runs (100, 400, 2,000, then the last 2,500), each within the probe's limit.
  await count(page).filter({ hasText: /^5,000개 중 5,000개 선택$/ }).waitFor({ timeout: 300000 });

  const drawn = () => page.locator(".pick").count();
  assert.ok(await drawn() < 40, `rows drawn: ${await drawn()}`);
  await page.locator("#picks-list").evaluate((list) => { list.scrollTop = list.scrollHeight; });
  await page.locator(".pick-n", { hasText: /^5000$/ }).waitFor();
  assert.ok(await drawn() < 40, `rows drawn at the end: ${await drawn()}`);
  await page.click("#picks-none");
  await count(page).filter({ hasText: /^5,000개 중 0개 선택$/ }).waitFor();
  await box(page, 4990).check();
  await count(page).filter({ hasText: /^5,000개 중 1개 선택$/ }).waitFor();
  await page.locator("#picks-list").evaluate((list) => { list.scrollTop = list.scrollHeight / 2; });
  await page.locator(".pick-n", { hasText: /^2500$/ }).waitFor();
  assert.equal(await box(page, 2500).isChecked(), false);
  await shot(page, "picks-5000");
  // What the page spent longest on at one go, for the report; a test asserts no time.
  console.log(`longest task with 5,000 items: ${await page.evaluate(() => window.longestTask)} ms`);

  // Thousands of jobs would swamp the job list: a choice that large is one job of the
  // playlist, with the engine's numbers of the items.
  await page.click("#picks-all");
  await box(page, 2500).uncheck();
  await count(page).filter({ hasText: /^5,000개 중 4,999개 선택$/ }).waitFor();
  await page.click("#start");
  await until(() => posted.length === 3, "the choice's request");
  assert.deepEqual(posted[2], { urls: [`${site.base}/feed5000.xml`], items: "1-2499,2501-5000" });
  await page.locator("#form-msg", { hasText: "1개를 대기열에 넣었습니다." }).waitFor();
  for (const job of await jobs(session.program)) {
    if (job.url.endsWith("feed5000.xml")) await fetch(new URL("/api/cancel", session.program.address), {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ id: job.id }) });
  }
  assert.deepEqual(problems, []);
});

test("the engine's choice of items brings exactly those", async () => {
  const outdir = path.join(session.program.home, "골라 받기");
  const reply = await fetch(new URL("/api/download", session.program.address), {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ urls: [`${site.base}/feed3.xml`], playlist_items: "1,3", outdir }) });
  const { ids: [id] } = await reply.json();
  const done = await until(async () => (await jobs(session.program)).find((job) => job.id === id && job.state !== "running"
    && job.state !== "queued"), "the choice's job", 120000);
  assert.equal(done.state, "done", JSON.stringify(done));
  assert.deepEqual(fs.readdirSync(outdir).sort(), ["강의 1.mp4", "강의 3.mp4"]);
});
