// The tools' upkeep on the page: the running task's cancel button, and where the system's
// packages give ffmpeg, the button that says how instead of downloading.
import assert from "node:assert/strict";
import { test } from "node:test";
import { shot, useSession } from "./harness.mjs";

const session = useSession();

test("the running engine update stops at 취소 and says the tools stayed as they were", async () => {
  const { page, problems } = session.view;
  await page.locator("#engine-update").click();
  // The engine's "-U" waits for a gate this test never opens.
  const cancel = page.locator("#maint.running #maint-cancel");
  await cancel.waitFor();
  await page.locator("#maint-msg", { hasText: "최신 버전을 확인하는 중" }).waitFor();
  await shot(page, "maint-cancel");
  await cancel.click();

  await page.locator("#maint.finished #maint-title", { hasText: "엔진 업데이트 취소됨" }).waitFor();
  assert.equal(await page.textContent("#maint-msg"), "취소했습니다. 설치된 도구는 바뀌지 않았습니다.");
  assert.equal(await page.locator("#maint-cancel").isVisible(), false);
  assert.equal(await page.locator("#engine-update").isDisabled(), false);
  assert.match(session.program.calls(), /^-U$/m);
  await shot(page, "maint-canceled");
  await page.locator("#maint-close").click();
  await page.locator("#maint").waitFor({ state: "hidden" });
  assert.deepEqual(problems, []);
});

test("without ffmpeg on Linux the button names the package to install", async () => {
  const { page } = session.view;
  // This machine has ffmpeg; the page is shown the status of one without it.
  await page.route(/\/api\/(tools|config)$/, async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    if (body.tools) body.tools = { ...body.tools, ffmpeg: false, ffmpeg_path: "" };
    await route.fulfill({ response, json: body });
  });
  await page.reload();
  const button = page.locator("#ffmpeg-install", { hasText: "ffmpeg 설치 방법" });
  await button.click();
  await page.locator("#toast", { hasText: "sudo apt install ffmpeg" }).waitFor();
  assert.equal(await page.locator("#maint").isVisible(), false);
  await shot(page, "ffmpeg-advice");
});
