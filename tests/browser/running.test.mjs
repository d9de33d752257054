// A job that has not ended shows its progress only: no failure box, no 다시 받기, no engine
// line. A playlist item's failure is a quiet count until the job ends.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, jobs, shot, until, useSession } from "./harness.mjs";

const session = useSession();

async function queue(page, link) {
  await page.fill("#urls", link);
  await page.locator("#start").click();
}

// The card while its job runs: what it must not show.
async function expectProgressOnly(card) {
  assert.equal(await card.locator(".job-msg").isVisible(), false, "a failure box on a running job");
  assert.equal(await card.getByRole("button", { name: "다시 받기", exact: false }).count(), 0);
  assert.doesNotMatch(await card.innerText(), /ERROR|\[generic\]|\[youtube\]|받지 못했습니다/);
}

test("a playlist whose item failed counts it quietly until the job ends", async () => {
  const { page } = session.view;
  await queue(page, "https://www.youtube.com/playlist?list=listfail");
  const running = jobCard(page, "running");
  await running.locator(".job-stats", { hasText: "1개 항목 실패" }).waitFor();
  await until(async () => (await jobs(session.program))[0]?.error, "the item's failure in the job's record");
  await expectProgressOnly(running);
  await shot(page, "running-item-failed");

  session.program.release("go-listfail");
  const ended = page.locator("#jobs .job:not(.state-running):not(.state-queued)");
  await ended.waitFor();
  assert.equal(await ended.locator(".job-msg").isVisible(), true, "the job's end shows what failed");
  assert.match(await ended.locator(".job-why").innerText(), /[가-힣]/);
  assert.doesNotMatch(await ended.locator(".job-why").innerText(), /^ERROR/);
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
});

test("an engine's refusal waits for the job's end and then leads with Korean words", async () => {
  const { page } = session.view;
  await queue(page, "https://www.youtube.com/watch?v=garbage");
  const running = jobCard(page, "running");
  await running.waitFor();
  await until(async () => /not a valid URL/.test((await jobs(session.program))[0]?.error ?? ""),
    "the refusal in the job's record");
  await expectProgressOnly(running);

  session.program.release("go-garbage");
  const failed = jobCard(page, "error");
  await failed.waitFor();
  const why = await failed.locator(".job-why").innerText();
  assert.doesNotMatch(why, /not a valid URL/, "the engine's line is no explanation");
  await failed.getByRole("button", { name: "자세히" }).click();
  assert.match(await failed.locator(".job-detail").innerText(), /not a valid URL/);
  assert.equal(await failed.getByRole("button", { name: "다시 받기", exact: false }).count(), 1);
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
});
