// Closing the page: in an app window it asks while jobs run or wait, as the program's own
// windows do; idle, or in a browser tab (whose close stops nothing), it closes at once.
import assert from "node:assert/strict";
import { test } from "node:test";
import { jobCard, jobs, until, useSession } from "./harness.mjs";

const session = useSession({ settings: { concurrency: 1 } });

// The page in a tab of its own at the address with `hash`, once it shows `ready`, used once
// (the browser lets only a page the user has touched ask) and closed as the user closes it.
// The question's type, or null when it closed without one.
async function closeAnswer(hash, ready) {
  const page = await session.view.context.newPage();
  await page.goto(session.program.address + hash);
  await ready(page).waitFor();
  await page.locator("#jobs-head").click();
  const asked = new Promise((resolve) => {
    page.once("dialog", resolve);
    page.once("close", () => resolve(null));
  });
  await page.close({ runBeforeUnload: true });
  const dialog = await asked;
  if (!dialog) return null;
  await dialog.dismiss();
  assert.equal(page.isClosed(), false, "the page closed although the question was declined");
  await page.close();
  return dialog.type();
}

test("the app window asks before a close stops jobs; a tab and an idle window do not", async () => {
  const { page } = session.view;
  await page.fill("#urls", "https://youtu.be/held?hold-close\nhttps://youtu.be/one");
  await page.locator("#start").click();
  const busy = (view) => jobCard(view, "queued");
  const idle = (view) => view.locator("#jobs-count", { hasText: "2/2 완료" });
  const cases = [
    { name: "app window, one running and one waiting", hash: "#app-window", ready: busy, asked: "beforeunload" },
    { name: "browser tab, one running and one waiting", hash: "", ready: busy, asked: null },
    { name: "app window, every job ended", hash: "#app-window", ready: idle, asked: null, before: async () => {
      session.program.release("go-close");
      await until(async () => (await jobs(session.program)).every((job) => job.state === "done"), "both jobs done");
    } },
  ];
  for (const c of cases) {
    await c.before?.();
    assert.equal(await closeAnswer(c.hash, c.ready), c.asked, c.name);
  }
});
