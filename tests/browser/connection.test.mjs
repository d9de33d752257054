// The connection: while the program does not answer, or its port answers nothing, nothing
// can be started or changed; when another run of the program answers, the page reloads itself.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { closePage, jobCard, openPage, shot, startProgram, useSession } from "./harness.mjs";

const session = useSession();

async function controls(page) {
  return page.evaluate(() => ({
    start: document.getElementById("start").disabled,
    // Every job button, disabled or not: "yes", "no" or "some".
    jobButtons: [...new Set([...document.querySelectorAll("#jobs .job-actions button")].map((b) => (b.disabled ? "yes" : "no")))].join() || "none",
    offline: document.body.classList.contains("offline"),
    asleep: document.getElementById("start-form").inert && document.getElementById("tools").inert,
    banner: !document.getElementById("offline").hidden,
  }));
}

const DISABLED = { start: true, jobButtons: "yes", offline: true, asleep: true, banner: true };
const ENABLED = { start: false, jobButtons: "no", offline: false, asleep: false, banner: false };

test("a break in the connection disables the controls until the same run answers again", async () => {
  const { page } = session.view;
  await page.fill("#urls", "https://youtu.be/quick");
  await page.locator("#urls").press("Enter");
  await jobCard(page, "done").waitFor();
  await page.evaluate(() => { window.sameDocument = true; });

  await page.route("**/api/**", (route) => route.abort("connectionrefused"));
  await page.locator("#offline", { hasText: "연결이 끊겼습니다" }).waitFor();
  assert.deepEqual(await controls(page), DISABLED);
  await page.unroute("**/api/**");
  await page.locator("#offline").waitFor({ state: "hidden" });
  assert.deepEqual(await controls(page), ENABLED);
  assert.equal(await page.evaluate(() => window.sameDocument), true);
});

test("while the program is stopped the page waits; another run answering reloads it", async () => {
  const { page, problems } = session.view;
  await session.program.stop();
  await page.locator("#offline", { hasText: "연결이 끊겼습니다" }).waitFor();
  // A program that is shutting down may have emptied its list before its last answer.
  const stopped = await controls(page);
  assert.deepEqual({ ...stopped, jobButtons: stopped.jobButtons === "none" ? "yes" : stopped.jobButtons }, DISABLED);
  await shot(page, "10-offline");

  // The next run may get another port; the page's requests are carried to it.
  const next = await startProgram();
  const reloads = [];
  try {
    await page.route("**/*", async (route) => {
      const url = new URL(route.request().url());
      if (route.request().isNavigationRequest()) reloads.push(url.pathname);
      // As the browser would ask the next run at its own address: its origin included.
      const target = new URL(url.pathname + url.search, next.address);
      const headers = { ...route.request().headers() };
      if (headers.origin) headers.origin = target.origin;
      const response = await route.fetch({ url: target.href, headers });
      await route.fulfill({ response });
    });
    await page.waitForFunction(() => window.sameDocument === undefined && !document.getElementById("start").disabled);
    await page.locator("#jobs-empty").waitFor();
    assert.equal(await jobCard(page).count(), 0);
    assert.deepEqual(await controls(page), { ...ENABLED, jobButtons: "none" });
    // One reload: a second one would throw away the page that just came up.
    assert.deepEqual(reloads, ["/"]);
    // Only the failed requests themselves may complain.
    assert.deepEqual(problems.filter((p) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(p)), []);
  } finally {
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await next.stop();
  }
});

test("a port that another program takes once the program has closed, and answers nothing on, still shows the break", async () => {
  const program = await startProgram();
  const view = await openPage(program);
  const silent = net.createServer(() => {});
  try {
    const port = Number(new URL(program.address).port);
    await program.stop();
    await new Promise((resolve, reject) => {
      silent.once("error", reject);
      silent.listen(port, "127.0.0.1", resolve);
    });
    await view.page.locator("#offline", { hasText: "연결이 끊겼습니다" }).waitFor();
    assert.deepEqual(await controls(view.page), { ...DISABLED, jobButtons: "none" });
  } finally {
    silent.close();
    await closePage(view);
    await program.stop();
  }
});
