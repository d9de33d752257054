// The 기록 view: finished downloads found by search, shown in their folder, downloaded again,
// their files gone, one forgotten, then all after one question.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { jobCard, shot, until, useSession } from "./harness.mjs";

const session = useSession();

async function download(page, link) {
  await page.fill("#urls", link);
  await page.locator("#urls").press("Enter");
}

const entries = (page) => page.locator("#history-list .entry");

test("the history finds a download, shows its folder and downloads it again", async () => {
  const { page, problems } = session.view;
  const opened = [];
  await page.route("**/api/open", async (route) => {
    opened.push(route.request().postDataJSON().path);
    await route.fulfill({ json: { ok: true } });
  });
  await download(page, "https://youtu.be/history1");
  await jobCard(page, "done").waitFor();
  await download(page, "https://youtu.be/403other");
  await jobCard(page, "error").waitFor();

  await page.locator("#history summary").click();
  await until(async () => (await entries(page).count()) === 2, "two entries");
  // Newest first: the failed one.
  assert.match(await entries(page).first().innerText(), /403other[\s\S]*실패/);
  await page.fill("#history-search", "history1");
  await until(async () => (await entries(page).count()) === 1, "the search");
  const entry = entries(page).first();
  assert.match(await entry.locator(".entry-meta").innerText(), /영상 · 최고 화질/);
  assert.match(await entry.locator(".entry-where").innerText(), /받은 파일/);
  await entry.getByRole("button", { name: /^폴더에서 보기/ }).click();
  await until(() => opened.length === 1, "the folder to open");
  assert.match(opened[0], /다보리 시험 영상\.mp4$/);

  await entry.getByRole("button", { name: /^다시 받기/ }).click();
  await until(async () => (await jobCard(page, "done").count()) === 2, "the download again");
  await until(async () => (await entries(page).count()) === 2, "the new entry in the history");
  await shot(page, "history");
  const calls = session.program.calls().trim().split("\n").filter((call) => call.includes("youtu.be/history1"));
  assert.equal(calls.length, 2);
  assert.deepEqual(problems, []);
});

test("a moved file shows 파일 없음; one entry and then all are forgotten", async () => {
  const { page } = session.view;
  for (const name of fs.readdirSync(session.program.outdir)) fs.rmSync(`${session.program.outdir}/${name}`);
  await page.fill("#history-search", "");
  await page.selectOption("#history-outcome", "done");
  // The list shown before the filter changed holds the same two entries: wait for the reload
  // that sees the files gone.
  const missing = page.locator("#history-list .missing", { hasText: "파일 없음" });
  await until(async () => (await missing.count()) === 2, "파일 없음 on both done entries");
  assert.equal(await entries(page).count(), 2);
  assert.equal(await page.locator("#history-list").getByRole("button", { name: /^폴더에서 보기/ }).count(), 0);

  await entries(page).first().getByRole("button", { name: /^기록에서 지우기/ }).click();
  await until(async () => (await entries(page).count()) === 1, "one entry fewer");
  await page.selectOption("#history-outcome", "");
  await until(async () => (await entries(page).count()) === 2, "every outcome");

  await page.locator("#history-clear").click();
  await page.locator("#history-clear-dialog", { hasText: "기록을 모두 지울까요?" }).waitFor();
  await page.locator("#history-clear-ok").click();
  await page.locator("#history-empty:not([hidden])").waitFor();
  assert.equal(await entries(page).count(), 0);
  // The queue keeps its cards: the history is a record of them, not the queue itself.
  assert.equal(await jobCard(page).count(), 3);
});
