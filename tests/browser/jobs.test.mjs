// Cancel, remove and clear, each seen on the page and in the program's own list.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, until, useSession } from "./harness.mjs";

// Three engine slots, so that the quick job does not wait behind the two slow ones.
const session = useSession({ settings: { concurrency: 3 }, checkTraffic: false });

async function jobs() {
  const reply = await fetch(new URL("/api/jobs", session.program.address));
  return (await reply.json()).jobs;
}

// The page asks only for what changed since its last list: removals and clears reach its
// cards as removed ids.
test("cancel, remove and clear", async () => {
  const { page, problems } = session.view;
  const sinces = [];
  page.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname === "/api/jobs" && url.searchParams.has("since")) sinces.push(url.searchParams.get("since"));
  });
  // Two slow downloads and one that finishes at once.
  await page.fill("#urls", "https://youtu.be/slow1\nhttps://youtu.be/slow2\nhttps://youtu.be/quick");
  await page.locator("#urls").press("Enter");
  await until(async () => (await jobs()).length === 3, "three jobs");
  await page.locator("#jobs .job.state-running").first().waitFor();
  await until(async () => (await jobs()).find((j) => j.url.endsWith("quick"))?.state === "done", "the quick job");

  const slow1 = page.locator("#jobs .job", { has: page.locator(".job-title[title$='slow1']") });
  await slow1.getByRole("button", { name: "취소" }).click();
  await slow1.locator(".job-phase", { hasText: "취소됨" }).waitFor();
  assert.equal((await jobs()).find((j) => j.url.endsWith("slow1")).state, "canceled");

  // Clearing drops the cancelled and the done job and keeps the running one.
  await page.locator("#clear").click();
  await until(async () => (await jobCard(page).count()) === 1, "one job left");
  assert.deepEqual((await jobs()).map((j) => [j.url, j.state]), [["https://youtu.be/slow2", "running"]]);

  // Removing a running job ends it and takes it off the list.
  await jobCard(page).first().getByRole("button", { name: "목록에서 지우기" }).click();
  await page.locator("#jobs-empty").waitFor();
  assert.deepEqual(await jobs(), []);
  assert.ok(sinces.length > 0 && sinces.every((v) => /^[0-9a-f]{12}:\d+$/.test(v)), sinces.join(" "));
  assert.deepEqual(problems, []);
});
