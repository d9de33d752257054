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
