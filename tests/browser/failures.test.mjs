// Failures and the controls their messages name; the engine update followed to its end.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, shot, until, useSession } from "./harness.mjs";

const session = useSession();

async function queue(page, link) {
  await page.fill("#urls", link);
  await page.locator("#start").click();
}

test("a sign-in failure queues the link again with the chosen browser's sign-in", async () => {
  const { page } = session.view;
  const link = "https://www.youtube.com/watch?v=bot1";
  await queue(page, link);
  const failed = jobCard(page, "error");
  await failed.waitFor();
  const message = await failed.locator(".job-msg").innerText();
  assert.match(message, /^유튜브가 로그인 확인을 요구합니다\.\n→ 아래 \[로그인 상태로 다시 시도\]를 눌러 주세요\.\n\n.*Sign in to confirm you.re not a bot/);
  await shot(page, "5-failed");

  await failed.getByRole("button", { name: "로그인 상태로 다시 시도" }).click();
  const dialog = page.locator("#cookie-dialog");
  await dialog.waitFor();
  await page.selectOption("#cookie-browser", "firefox");
  await page.locator("#cookie-ok").click();

  // The failed card gives way to the new job, which runs with the browser's sign-in.
  await jobCard(page, "done").waitFor();
  assert.equal(await jobCard(page).count(), 1);
  assert.match(session.program.calls(), /--cookies-from-browser firefox .*-- https:\/\/www\.youtube\.com\/watch\?v=bot1/);
  assert.equal(await page.evaluate(() => localStorage.getItem("dabori.cookies")), "firefox");
  assert.equal(session.program.config().cookies, undefined);
});

test("the chosen browser is offered again next time", async () => {
  const { page } = session.view;
  await queue(page, "https://www.youtube.com/watch?v=bot2");
  const failed = jobCard(page, "error");
  await failed.waitFor();
  await failed.getByRole("button", { name: "로그인 상태로 다시 시도" }).click();
  assert.equal(await page.inputValue("#cookie-browser"), "firefox");
  await page.keyboard.press("Escape");
  await page.locator("#cookie-dialog").waitFor({ state: "hidden" });
  assert.equal(await jobCard(page, "error").count(), 1);
  await page.locator("#clear").click();
  await until(async () => (await jobCard(page).count()) === 0, "the finished jobs to be cleared");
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
