// Settings saved and shown again after a reload; the keyboard reaches the controls.
import assert from "node:assert/strict";
import { test } from "node:test";
import { shot, until, useSession } from "./harness.mjs";

const session = useSession({ checkTraffic: false });

test("settings are saved and shown again after a reload", async () => {
  const { page } = session.view;
  await page.locator("#settings summary").click();
  await page.selectOption("#concurrency", "3");
  await page.locator("#settings-msg", { hasText: "다음에 프로그램을 시작할 때부터 적용됩니다." }).waitFor();
  await page.locator("#openafter").check();
  // The start's and the updates' settings stay folded until asked for.
  assert.equal(await page.locator("#auto_update").isVisible(), false);
  await page.getByRole("button", { name: "시작과 업데이트" }).click();
  await page.locator("#auto_update").uncheck();
  assert.equal(await page.isChecked("#engine_self_update"), true);
  await page.locator("#engine_self_update").uncheck();
  await shot(page, "settings-unfolded");
  assert.equal(await page.isChecked("#batch_notice"), true, "the batch notice is on by default");
  await page.getByRole("group", { name: "받기가 끝나면" }).getByLabel("알림 보내기").uncheck();
  await page.locator('label:has(input[value="subs"])').click();
  await until(() => {
    const saved = session.program.config();
    return saved.concurrency === 3 && saved.openafter === true && saved.auto_update === false &&
      saved.engine_self_update === false && saved.batch_notice === false && saved.mode === "subs";
  }, "the settings file");

  await page.reload();
  await page.locator("#start:not([disabled])").waitFor();
  assert.equal(await page.inputValue("#concurrency"), "3");
  assert.equal(await page.isChecked("#openafter"), true);
  assert.equal(await page.isChecked("#auto_update"), false);
  assert.equal(await page.isChecked("#batch_notice"), false);
  assert.equal(await page.isChecked("#engine_self_update"), false);
  assert.equal(await page.locator('input[name="mode"]:checked').getAttribute("value"), "subs");
});

test("the keyboard reaches the controls and focus is visible", async () => {
  const { page } = session.view;
  await page.locator("#urls").focus();
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => {
    const node = document.activeElement;
    return { name: node.getAttribute("name"), outline: getComputedStyle(node.nextElementSibling ?? node).outlineStyle };
  });
  assert.equal(focused.name, "mode");
  assert.notEqual(focused.outline, "none");
});
