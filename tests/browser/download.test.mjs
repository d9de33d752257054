// The main road: paste, probe, start, follow, done, copy the subtitle text.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { jobCard, paste, shot, useSession } from "./harness.mjs";

const session = useSession();

test("the empty page shows the saved options and the tools", async () => {
  const { page } = session.view;
  assert.equal(await page.inputValue("#outdir"), session.program.outdir);
  assert.equal(await page.locator('input[name="mode"]:checked').getAttribute("value"), "video");
  assert.equal(await page.inputValue("#quality"), "best");
  await page.locator("#engine-ver", { hasText: "2025.04.30" }).waitFor();
  await page.locator("#app-version", { hasText: process.env.DABORI_VERSION }).waitFor();
  await page.locator("#jobs-empty").waitFor();
  await shot(page, "1-empty");
});

test("a refused live stream is shown in its own words", async () => {
  const { page } = session.view;
  await paste(page, "https://www.youtube.com/watch?v=live1");
  await page.locator("#probe-error", { hasText: "라이브 방송(또는 예정된 프리미어)입니다." }).waitFor();
  await page.fill("#urls", "");
  await page.locator("#urls").dispatchEvent("input");
  await page.locator("#probe.idle").waitFor();
});

test("a playlist link shows its count and total length", async () => {
  const { page } = session.view;
  await paste(page, "https://www.youtube.com/playlist?list=PL1");
  await page.locator("#probe-title", { hasText: "시험 재생목록" }).waitFor();
  assert.match(await page.textContent("#probe-meta"), /재생목록 · 2개 · 모두 2:30/);
});

test("paste, probe, start, progress, done and the subtitle text copied", async () => {
  const { page, problems } = session.view;
  const link = "https://www.youtube.com/watch?v=wait1";
  await paste(page, `${link}\n`);
  await page.locator("#probe.busy").waitFor();
  await shot(page, "2-probing");
  session.program.release("go-probe");

  // The probe card, with the title as text and the heights on offer in the quality choice.
  await page.locator("#probe:not(.busy) #probe-title", { hasText: "다보리 시험 영상 <b>굵게</b>" }).waitFor();
  assert.equal(await page.locator("#probe-title b").count(), 0);
  assert.match(await page.textContent("#probe-meta"), /다보리 채널 · 12:34/);
  assert.deepEqual(await page.locator("#quality option").evaluateAll((os) => os.map((o) => o.value)),
    ["best", "1080", "720"]);

  await page.locator('label:has(input[value="video_subs"])').click();
  await page.selectOption("#quality", "720");
  await page.locator("#urls").press("Enter");

  const card = jobCard(page).first();
  await page.locator("#jobs .job.state-running .job-pct", { hasText: "42.0%" }).waitFor();
  const stats = await card.locator(".job-stats").textContent();
  assert.match(stats, /영상\+자막 · 720p 이하 · 3\.0 MB\/s · 7초 남음/);
  await shot(page, "3-downloading");

  // The options shown went with the request and were saved.
  const saved = session.program.config();
  assert.equal(saved.mode, "video_subs");
  assert.equal(saved.quality, 720);
  assert.equal(saved.outdir, session.program.outdir);
  assert.match(session.program.calls(), /--write-subs.*-- https:\/\/www\.youtube\.com\/watch\?v=wait1/);

  session.program.release("go");
  await jobCard(page, "done").waitFor();
  assert.equal(await card.locator(".job-pct").textContent(), "100.0%");
  assert.equal(await card.locator(".job-phase").textContent(), "완료");
  assert.ok(fs.existsSync(path.join(session.program.outdir, "다보리 시험 영상.mp4")));
  await shot(page, "4-done");

  await card.getByRole("button", { name: "자막 글 복사" }).click();
  const note = card.locator(".job-note", { hasText: "복사했습니다" });
  await note.waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /안녕하세요, 다보리 시험 자막입니다\./);
  assert.match(await note.textContent(), new RegExp(`자막 글 ${[...copied].length.toLocaleString("ko-KR")}자를 복사했습니다`));

  assert.deepEqual(problems, []);
});

test("links dropped anywhere on the window join the links field and are probed", async () => {
  const { page } = session.view;
  const drop = (list) => page.evaluate((value) => {
    const data = new DataTransfer();
    data.setData("text/uri-list", value);
    const target = document.querySelector(".jobs-panel");
    for (const type of ["dragenter", "dragover", "drop"]) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
  }, list);
  await page.fill("#urls", "");
  await drop("# dragged from a browser\r\nhttps://www.youtube.com/playlist?list=PL2");
  await page.locator("#probe:not(.busy) #probe-title", { hasText: "시험 재생목록" }).waitFor();
  await drop("https://youtu.be/second");
  assert.equal(await page.inputValue("#urls"), "https://www.youtube.com/playlist?list=PL2\nhttps://youtu.be/second");
  assert.equal(await page.evaluate(() => document.activeElement.id), "urls");
  assert.equal(await page.evaluate(() => document.body.classList.contains("dropping")), false);
  await page.fill("#urls", "");
});

test("an empty start says what is missing", async () => {
  const { page } = session.view;
  await page.fill("#urls", "  \n ");
  await page.locator("#start").click();
  await page.locator("#form-msg", { hasText: "받을 링크를 먼저 붙여 넣어 주세요." }).waitFor();
  assert.equal(await jobCard(page).count(), 1);
});
