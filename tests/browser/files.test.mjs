// What is already in the folder: a file kept from another quality is said to be so and can
// be replaced; and the folder opens once for each request when asked to.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, until, useSession } from "./harness.mjs";

const session = useSession({ settings: { openafter: true, concurrency: 3 } });
const opened = [];

async function download(page, links, quality) {
  await page.selectOption("#quality", quality);
  await page.fill("#urls", links.join("\n"));
  await page.locator("#urls").press("Enter");
}

test("a file kept from another quality says so and can be replaced", async () => {
  const { page } = session.view;
  // The folder's opening is counted here; nothing is opened on the test machine.
  await page.route("**/api/open", async (route) => {
    opened.push(route.request().postDataJSON().path);
    await route.fulfill({ json: { ok: true } });
  });
  const link = "https://youtu.be/kept1";
  await download(page, [link], "720");
  await jobCard(page, "done").locator(".job-phase", { hasText: "완료" }).waitFor();
  await until(() => opened.length === 1, "the folder to open");

  await download(page, [link], "1080");
  const kept = jobCard(page, "done").filter({ hasText: "이미 있던 파일입니다" });
  await kept.waitFor();
  assert.equal(await kept.locator(".job-why").innerText(),
    "이미 있던 파일은 720p 이하로 받은 것이라 고른 화질(1080p 이하)과 다릅니다. 고른 화질로 받으려면 [다시 받기(덮어쓰기)]를 눌러 주세요.");
  await kept.getByRole("button", { name: "다시 받기(덮어쓰기)" }).click();
  await until(async () => (await page.locator("#jobs .job", { hasText: "이미 있던 파일입니다" }).count()) === 0
    && (await jobCard(page, "done").count()) === 2, "the replaced file");
  const lastCall = session.program.calls().trim().split("\n").pop();
  assert.match(lastCall, /--force-overwrites .*height<=1080.*-- https:\/\/youtu\.be\/kept1$/);
  assert.equal(session.program.config().overwrite, undefined);
  await until(() => opened.length === 3, "one opening for each of the three requests");
});

test("with 받기가 끝나면 저장 폴더 열기 the folder opens once for a request of three links", async () => {
  const { page, problems, traffic } = session.view;
  await download(page, ["https://youtu.be/b1", "https://youtu.be/b2", "https://youtu.be/b3"], "best");
  await page.locator("#jobs-count", { hasText: "5/5 완료" }).waitFor();
  await until(() => opened.length === 4, "the folder to open");
  // Two more polls answered (polls never overlap, so the third has begun): nothing opens again.
  const polls = traffic.jobPolls;
  await until(() => traffic.jobPolls >= polls + 3, "two more polls");
  assert.deepEqual(opened, Array(4).fill(session.program.outdir));
  assert.deepEqual(problems, []);
});

// The words of a phase are for the user: with every phase in the poll's replies replaced,
// the cards still act on the records' stage and step.
test("the cards decide by the record's stage and step, never by its words", async () => {
  const { page, problems } = session.view;
  const isPoll = (url) => url.pathname === "/api/jobs";
  await page.route(isPoll, async (route) => {
    const reply = await route.fetch();
    const body = await reply.json();
    for (const job of body.jobs ?? []) {
      job.phase = job.stage === "done" ? "이미 있던 파일입니다" : `단계 ${job.stage}`;
    }
    await route.fulfill({ response: reply, json: body });
  });
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();

  // A video still downloading is named by its step.
  await download(page, ["https://youtu.be/wait1"], "best");
  const running = jobCard(page, "running");
  await running.locator(".job-phase", { hasText: "영상 받는 중" }).waitFor();
  session.program.release("go");
  await jobCard(page, "done").locator(".job-phase", { hasText: "이미 있던 파일입니다" }).waitFor();
  assert.equal(await page.locator("#jobs .job-msg:not([hidden])").count(), 0, "a fresh file has no kept note");
  assert.equal(await page.getByRole("button", { name: /다시 받기\(덮어쓰기\)/ }).count(), 0);

  // A file that was there already: its stage says so, whatever the phase.
  await download(page, ["https://youtu.be/kept1"], "720");
  const kept = jobCard(page, "done").filter({ hasText: "단계 skipped" });
  await kept.waitFor();
  assert.match(await kept.locator(".job-why").innerText(), /^이미 있던 파일은 최고 화질로 받은 것이라 고른 화질\(720p 이하\)과 다릅니다/);
  await kept.getByRole("button", { name: /^다시 받기\(덮어쓰기\)/ }).waitFor();
  await page.unroute(isPoll);
  assert.deepEqual(problems, []);
});
