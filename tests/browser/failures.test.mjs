// Failures: the worded explanation on the card, the engine's text behind "자세히", the
// controls the words name, and "다시 받기" with the job's own options.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { jobCard, jobs, shot, until, useSession } from "./harness.mjs";

const session = useSession();

async function queue(page, link) {
  await page.fill("#urls", link);
  await page.locator("#start").click();
}

async function setFolder(page, folder) {
  await page.fill("#outdir", folder);
  await page.locator("#outdir").dispatchEvent("change");
  await until(() => session.program.config().outdir === folder, "the folder to be saved");
}

test("a sign-in failure explains itself, keeps the engine's words behind 자세히 and queues again signed in", async () => {
  const { page } = session.view;
  const link = "https://www.youtube.com/watch?v=bot1";
  await queue(page, link);
  const failed = jobCard(page, "error");
  await failed.waitFor();
  assert.equal(await failed.locator(".job-why").innerText(),
    "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.");
  const detail = failed.locator(".job-detail");
  assert.equal(await detail.isVisible(), false);
  const more = failed.getByRole("button", { name: "자세히" });
  await more.click();
  assert.equal(await more.getAttribute("aria-expanded"), "true");
  assert.match(await detail.innerText(), /Sign in to confirm you.re not a bot/);
  await shot(page, "5-failed");

  await failed.getByRole("button", { name: "로그인 상태로 다시 시도" }).click();
  await page.locator("#cookie-dialog").waitFor();
  await page.selectOption("#cookie-browser", "firefox");
  await page.locator("#cookie-ok").click();

  // The failed card gives way to the new job, which runs with the browser's sign-in.
  await jobCard(page, "done").waitFor();
  assert.equal(await jobCard(page).count(), 1);
  assert.match(session.program.calls(), /--cookies-from-browser firefox .*-- https:\/\/www\.youtube\.com\/watch\?v=bot1/);
  assert.equal(await page.evaluate(() => localStorage.getItem("dabori.cookies")), "firefox");
  assert.equal(session.program.config().cookies, undefined);
});

test("the chosen browser is offered again; closing the dialog leaves focus on its button", async () => {
  const { page } = session.view;
  await queue(page, "https://www.youtube.com/watch?v=bot2");
  const failed = jobCard(page, "error");
  await failed.waitFor();
  const retry = failed.getByRole("button", { name: "로그인 상태로 다시 시도" });
  await retry.click();
  assert.equal(await page.inputValue("#cookie-browser"), "firefox");
  await page.keyboard.press("Escape");
  await page.locator("#cookie-dialog").waitFor({ state: "hidden" });
  assert.equal(await retry.evaluate((button) => button === document.activeElement), true);
  await page.locator("#clear").click();
  await until(async () => (await jobCard(page).count()) === 0, "the finished jobs to be cleared");
});

test("the program's own failure shows its Korean words without a kind name", async () => {
  const { page } = session.view;
  const blocker = path.join(session.program.home, "파일");
  fs.writeFileSync(blocker, "not a folder");
  const saved = session.program.config().outdir;
  await setFolder(page, path.join(blocker, "안"));
  await queue(page, "https://www.youtube.com/watch?v=nofolder");
  const failed = jobCard(page, "error");
  await failed.waitFor();
  assert.match(await failed.locator(".job-why").innerText(), /저장 폴더를 만들 수 없습니다\. 다른 폴더를 선택해 주세요\.$/);
  assert.doesNotMatch(await failed.innerText(), /[A-Za-z]+Error:/);
  await setFolder(page, saved);
  await failed.getByRole("button", { name: "목록에서 지우기" }).click();
  await page.locator("#jobs-empty").waitFor();
  // The only card went: focus goes back to the links.
  assert.equal(await page.evaluate(() => document.activeElement.id), "urls");
});

test("다시 받기 queues the link with the job's own mode, quality and folder", async () => {
  const { page } = session.view;
  const other = path.join(session.program.home, "다른 폴더");
  await setFolder(page, other);
  await page.locator('label:has(input[value="video_subs"])').click();
  await page.selectOption("#quality", "720");
  await queue(page, "https://www.youtube.com/watch?v=e403");
  await jobCard(page, "error").waitFor();
  const [first] = await jobs(session.program);

  // The form now shows other options; the job goes again with its own.
  await setFolder(page, session.program.outdir);
  await page.locator('label:has(input[value="video"])').click();
  await page.selectOption("#quality", "best");
  await jobCard(page, "error").getByRole("button", { name: "다시 받기", exact: false }).click();
  await until(async () => {
    const list = await jobs(session.program);
    return list.length === 1 && list[0].id !== first.id && list[0].state === "error";
  }, "the job to be queued again");
  const [again] = await jobs(session.program);
  assert.equal(again.url, first.url);
  assert.deepEqual(again.opts, { mode: "video_subs", quality: 720, outdir: other, audio_format: "m4a" });
  const lastCall = session.program.calls().trim().split("\n").pop();
  assert.match(lastCall, /height<=720.*--write-subs/);
  assert.ok(lastCall.includes(`--paths ${other}`));
  // The saved settings stay what the form shows.
  await until(() => session.program.config().mode === "video", "the shown mode to stay saved");
  assert.equal(session.program.config().outdir, session.program.outdir);
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
});

test("a 403 failure updates the engine, follows the task and queues the link again", async () => {
  const { page, problems } = session.view;
  await queue(page, "https://www.youtube.com/watch?v=e403");
  const failed = jobCard(page, "error");
  await failed.waitFor();
  await failed.getByRole("button", { name: "엔진 업데이트 후 재시도" }).click();

  const banner = page.locator("#maint.running");
  await banner.waitFor();
  assert.match(await page.textContent("#maint-title"), /엔진 업데이트 중/);
  await shot(page, "6-maintenance");
  session.program.release("go-update");

  await page.locator("#maint.finished #maint-msg", { hasText: "이미 최신입니다 (버전 2025.04.30)" }).waitFor();
  await jobCard(page, "done").waitFor();
  assert.equal(await jobCard(page).count(), 1);
  assert.match(session.program.calls(), /^-U$/m);
  await page.locator("#maint-close").click();
  await page.locator("#maint").waitFor({ state: "hidden" });
  assert.deepEqual(problems, []);
});

test("다시 받기 after a folder failure takes the folder the form shows now, and says so", async () => {
  const { page } = session.view;
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
  const blocker = path.join(session.program.home, "막힌 파일");
  fs.writeFileSync(blocker, "not a folder");
  const good = path.join(session.program.home, "고친 폴더");
  await setFolder(page, path.join(blocker, "안"));
  await queue(page, "https://www.youtube.com/watch?v=refolder");
  const failed = jobCard(page, "error");
  await failed.waitFor();
  assert.match(await failed.locator(".job-why").innerText(), /^저장 폴더를 만들 수 없습니다\. 다른 폴더를 선택해 주세요\./);

  await setFolder(page, good);
  const retry = failed.getByRole("button", { name: "다시 받기", exact: false });
  assert.equal(await retry.getAttribute("title"), "지금 화면에 적힌 저장 폴더로 다시 받습니다.");
  await retry.click();
  await jobCard(page, "done").waitFor();
  const [again, ...others] = await jobs(session.program);
  assert.deepEqual(others, [], "the failed job gave way to the new one");
  assert.equal(again.url, "https://www.youtube.com/watch?v=refolder");
  assert.equal(again.opts.outdir, good);
  assert.ok(fs.existsSync(path.join(good, "다보리 시험 영상.mp4")), "the file is in the folder the form shows");
  assert.equal(session.program.config().outdir, good);
  await setFolder(page, session.program.outdir);
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
});
