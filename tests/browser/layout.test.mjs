// The page at the window's two usual sizes: nothing for axe-core to object to, a crowded
// 820×700 window that still shows three cards, and notices that move nothing.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { test } from "node:test";
import { jobCard, paste, shot, until, useSession } from "./harness.mjs";

const session = useSession({ settings: { concurrency: 1 } });
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

async function axeViolations(page) {
  if (!await page.evaluate(() => Boolean(window.axe))) await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document));
  assert.ok(result.passes.length > 20, "axe-core ran its rules");
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

async function top(page, selector) {
  return (await page.locator(selector).boundingBox()).y;
}

// The engine-release check as still running, whatever the unreachable release host says.
async function checkingForever(page) {
  await page.route(/\/api\/(tools|config)$/, async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    if (body.tools?.update) body.tools.update = { ...body.tools.update, checking: true };
    await route.fulfill({ response, json: body });
  });
}

test("outside the program's own window there are no size buttons", async () => {
  const { page } = session.view;
  await page.locator("#help").waitFor();
  for (const id of ["#win-smaller", "#win-larger", "#win-sep"]) assert.equal(await page.locator(id).isVisible(), false);
});

test("in the program's own window − and + stay on one row at every width", async () => {
  const { page } = session.view;
  await page.route(/\/api\/fit$/, (route) => route.fulfill({ json: { ok: true, changed: false, w: 1000, h: 880 } }));
  await page.reload();
  await page.locator("#win-larger").waitFor();
  for (let width = 900; width >= 560; width -= 4) {
    await page.setViewportSize({ width, height: 700 });
    const [smaller, larger] = await Promise.all(["#win-smaller", "#win-larger"].map((id) => top(page, id)));
    assert.equal(smaller, larger, `− and + apart at ${width} px`);
  }
  await page.unroute(/\/api\/fit$/);
  await page.setViewportSize({ width: 820, height: 560 });
  await page.reload();
  await page.locator("#start:not([disabled])").waitFor();
});

test("a preview error and a form message move nothing below them", async () => {
  const { page } = session.view;
  await page.setViewportSize({ width: 820, height: 700 });
  const before = await top(page, ".jobs-panel");
  await paste(page, "https://www.youtube.com/watch?v=live1");
  await page.locator("#probe-error", { hasText: "라이브 방송" }).waitFor();
  assert.equal(await top(page, ".jobs-panel"), before);
  await page.fill("#urls", "");
  await page.locator("#start").click();
  await page.locator("#form-msg", { hasText: "받을 링크를 먼저 붙여 넣어 주세요." }).waitFor();
  assert.equal(await top(page, ".jobs-panel"), before);
});

test("820×700 with the tools banner, a preview error and the settings open keeps three cards in view", async () => {
  const { page } = session.view;
  await checkingForever(page);
  await page.reload();
  await page.locator("#start:not([disabled])").waitFor();
  await page.locator("#engine-new", { hasText: "새 버전 확인 중…" }).waitFor();

  // A failure, two done and one held running: the one slot stays taken.
  await page.fill("#urls", "https://youtu.be/bot3\nhttps://youtu.be/one\nhttps://youtu.be/two");
  await page.locator("#urls").press("Enter");
  await page.locator("#jobs-count", { hasText: "2/3 완료 · 실패 1개" }).waitFor();
  await page.fill("#urls", "https://youtu.be/held?hold-x");
  await page.locator("#urls").press("Enter");
  await jobCard(page, "running").waitFor();
  await page.locator("#engine-update").click();
  await page.locator("#maint.running").waitFor();
  await paste(page, "https://www.youtube.com/watch?v=live2");
  await page.locator("#probe-error", { hasText: "라이브 방송" }).waitFor();
  await page.locator("#settings summary").click();

  // The header shows the whole badge; at least three cards are wholly in the list's view.
  const badge = await page.locator("#engine-new").evaluate((node) => {
    const box = node.getBoundingClientRect();
    return { right: box.right, width: node.scrollWidth, shown: box.width, page: document.documentElement.clientWidth };
  });
  assert.ok(badge.right <= badge.page && badge.width <= Math.ceil(badge.shown), JSON.stringify(badge));
  // Counted while the held card still runs: a card that ends is a line shorter.
  const cardsInView = () => page.locator("#jobs").evaluate((list) => {
    const view = list.getBoundingClientRect();
    const whole = [...list.children].filter((card) => {
      const box = card.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    });
    return { whole: whole.length, running: list.querySelectorAll(".job.state-running").length };
  });
  // Once the cards have settled after the last change.
  await until(async () => { const seen = await cardsInView(); return seen.whole >= 3 && seen.running === 1; },
    "three cards in view, one of them running")
    .catch(async (err) => { throw new Error(`${err.message}: ${JSON.stringify(await cardsInView())}`); });
  await shot(page, "8-crowded-820x700");
  assert.deepEqual(await axeViolations(page), []);

  await page.setViewportSize({ width: 1000, height: 880 });
  await shot(page, "9-crowded-1000x880");
  assert.deepEqual(await axeViolations(page), []);
  session.program.release("go-update");
  session.program.release("go-x");
  await page.locator("#maint.finished").waitFor();
});
