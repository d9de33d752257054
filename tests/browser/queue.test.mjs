// The queue as it fills and drains: order, the overall line, merged duplicates, the steps
// of one item, and what a finished card tells.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, jobs, paste, shot, until, useSession } from "./harness.mjs";

// Two engine slots: two links run, the rest wait their turn.
const session = useSession({ settings: { concurrency: 2 } });
const link = (n) => `https://youtu.be/q${String(n).padStart(2, "0")}?hold-q${n}`;

// [state, n] of every card, top to bottom.
async function cards(page) {
  return page.locator("#jobs .job").evaluateAll((nodes) => nodes.map((n) =>
    [n.className.match(/state-(\w+)/)[1], Number(n.querySelector(".job-title").title.replace(/.*\?hold-q/, ""))]));
}

// Running first, then waiting in queue order, then finished with the last to end on top.
function assertOrder(shown, finishedOrder) {
  const states = shown.map(([state]) => state);
  const running = states.filter((s) => s === "running").length;
  const queued = states.filter((s) => s === "queued").length;
  assert.deepEqual(states, [...Array(running).fill("running"), ...Array(queued).fill("queued"),
    ...Array(finishedOrder.length).fill("done")]);
  const queuedNs = shown.slice(running, running + queued).map(([, n]) => n);
  assert.deepEqual(queuedNs, [...queuedNs].sort((a, b) => a - b));
  assert.deepEqual(shown.slice(running + queued).map(([, n]) => n), [...finishedOrder].reverse());
}

async function finishOneRunning(page, finished) {
  const [[, n]] = await cards(page);
  session.program.release(`go-q${n}`);
  finished.push(n);
  await until(async () => (await cards(page)).filter(([state]) => state === "done").length === finished.length
    && (await cards(page)).filter(([state]) => state === "running").length === 2, `q${n} to finish`);
  assertOrder(await cards(page), finished);
}

test("ten links: duplicates merged, running first, then waiting in order, then finished newest first", async () => {
  const { page } = session.view;
  await page.setViewportSize({ width: 1000, height: 880 });
  const pasted = [1, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10].map(link);
  await paste(page, pasted.join("\n"));
  await page.locator("#probe:not(.busy) #probe-title", { hasText: "다보리 시험 영상" }).waitFor();
  await page.locator("#urls").press("Enter");
  await page.locator("#form-msg", { hasText: "10개를 대기열에 넣었습니다. 중복 1개는 한 번만 받습니다." }).waitFor();
  assert.equal((await jobs(session.program)).length, 10);

  await until(async () => (await jobCard(page, "running").count()) === 2, "two running jobs");
  assertOrder(await cards(page), []);
  await page.locator("#jobs-count", { hasText: "0/10 완료 · 2개 받는 중" }).waitFor();

  const finished = [];
  await finishOneRunning(page, finished);
  await page.locator("#jobs-count", { hasText: "1/10 완료 · 2개 받는 중" }).waitFor();
  await finishOneRunning(page, finished);
  await page.locator("#jobs-count", { hasText: "2/10 완료 · 2개 받는 중" }).waitFor();
  await shot(page, "7-queue-ten");
  for (let n = 1; n <= 10; n++) session.program.release(`go-q${n}`);
  await page.locator("#jobs-count", { hasText: "10/10 완료" }).waitFor();

  // The probed link's card has the thumbnail, and when done its size and length.
  const first = page.locator("#jobs .job", { has: page.locator(".job-title[title$='hold-q1']") });
  assert.equal(await first.locator("img.job-thumb").isVisible(), true);
  assert.match(await first.locator(".job-stats").innerText(), /^영상 · 최고 화질 · 1 KB · 12:34$/);
  assert.equal(await first.locator(".job-stats").getAttribute("title"), "다보리 시험 영상.mp4");
});

test("the subtitle step and the video step of one item each count from their own start", async () => {
  const { page, problems } = session.view;
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
  await page.locator('label:has(input[value="video_subs"])').click();
  await page.fill("#urls", "https://youtu.be/steps?hold-v");
  await page.locator("#urls").press("Enter");
  const card = jobCard(page, "running");
  await card.locator(".job-phase", { hasText: "자막 받는 중" }).waitFor();
  assert.equal(await card.locator(".job-pct").innerText(), "75.0%");
  assert.doesNotMatch(await card.locator(".job-stats").innerText(), /MB|남음/);

  session.program.release("go-sub");
  await card.locator(".job-phase", { hasText: "영상 받는 중" }).waitFor();
  assert.equal(await card.locator(".job-pct").innerText(), "2.0%");
  assert.match(await card.locator(".job-stats").innerText(), /977 KB \/ 47\.7 MB/);
  session.program.release("go-v");
  const done = jobCard(page, "done");
  await done.waitFor();
  assert.match(await done.locator(".job-stats").innerText(), /자막: 한국어/);
  assert.deepEqual(problems, []);
});

test("a playlist shows which item runs and lists every file it saved", async () => {
  const { page, problems } = session.view;
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
  await page.locator('label:has(input[value="video"])').click();
  await page.fill("#urls", "https://www.youtube.com/playlist?list=PL3");
  await page.locator("#urls").press("Enter");
  await jobCard(page, "running").locator(".job-phase", { hasText: "2/3 · 영상 받는 중" }).waitFor();
  session.program.release("go-list");
  const done = jobCard(page, "done");
  await done.waitFor();
  assert.match(await done.locator(".job-stats").innerText(), /파일 3개/);
  assert.deepEqual(await done.locator(".file-names li").allInnerTexts(), ["항목 1.mp4", "항목 2.mp4", "항목 3.mp4"]);
  assert.deepEqual(problems, []);
});
