// 소리만: the mode control says the quality cap does not apply, the format is chosen in 설정,
// and the probe, the card and the history speak of sound.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, paste, shot, until, useSession } from "./harness.mjs";

const session = useSession();

async function chooseMode(page, mode) {
  await page.locator(`label:has(input[value="${mode}"])`).click();
  await until(() => session.program.config().mode === mode, `the saved mode ${mode}`);
}

test("소리만 turns the quality cap off and says so, and gives the cap back for video", async () => {
  const { page } = session.view;
  await page.locator("#start:not([disabled])").waitFor();
  await page.selectOption("#quality", "720");
  await until(() => session.program.config().quality === 720, "the saved cap");

  await chooseMode(page, "audio");
  assert.equal(await page.isDisabled("#quality"), true);
  assert.equal(await page.locator("#quality option:checked").textContent(), "소리에는 안 씀");
  assert.match(await page.getAttribute("#quality", "title"), /화질 제한이 쓰이지 않습니다.*M4A \(원본 그대로\)/);
  assert.equal(session.program.config().quality, 720);
  await shot(page, "audio-mode");

  await chooseMode(page, "video");
  assert.equal(await page.isDisabled("#quality"), false);
  assert.equal(await page.inputValue("#quality"), "720");
  assert.equal(await page.locator('#quality option[value="sound"]').count(), 0);
});

test("the probe tells what the chosen format makes of the sound", async () => {
  const { page } = session.view;
  await paste(page, "https://www.youtube.com/watch?v=sound1");
  await page.locator("#probe-meta", { hasText: "최고 1080p" }).waitFor();
  assert.equal(await page.inputValue("#quality"), "720");
  await chooseMode(page, "audio");
  await page.locator("#probe-meta", { hasText: "다보리 채널 · 12:34 · AAC 그대로 저장" }).waitFor();
  assert.doesNotMatch(await page.textContent("#probe-meta"), /1080p/);

  await page.locator("#settings summary").click();
  assert.deepEqual(await page.locator("#audio_format option").evaluateAll((os) => os.map((o) => o.textContent)),
    ["M4A (원본 그대로)", "MP3"]);
  assert.equal(await page.inputValue("#audio_format"), "m4a");
  await page.selectOption("#audio_format", "mp3");
  await until(() => session.program.config().audio_format === "mp3", "the saved audio format");
  await page.locator("#probe-meta", { hasText: "MP3로 바꿔 저장" }).waitFor();
  assert.match(await page.getAttribute("#quality", "title"), /MP3로 저장합니다/);
});

test("a sound download asks for MP3 at 320k without a cap, and its card and history say 소리만 · MP3", async () => {
  const { page } = session.view;
  await page.locator("#urls").press("Enter");
  const card = jobCard(page, "done");
  await card.waitFor();
  assert.match(await card.locator(".job-stats").textContent(), /^소리만 · MP3 · /);
  const call = await until(() => session.program.calls().split("\n")
    .find((line) => line.includes("--extract-audio")), "the download's engine call");
  assert.match(call, /--audio-format mp3 --audio-quality 320K .*sound1/);
  assert.doesNotMatch(call, /height<=/);
  // The cap the user set stays for the next video, and the job's own record keeps it.
  assert.equal(session.program.config().quality, 720);
  await shot(page, "audio-done");

  await page.locator("#history summary").click();
  await page.locator("#history-list .entry-meta", { hasText: "소리만 · MP3" }).waitFor();
});
