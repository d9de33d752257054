// The download options on screen and the saved settings behind them.
import { api } from "./api.js";
import { $, h, toast } from "./dom.js";

const STANDARD_HEIGHTS = [2160, 1440, 1080, 720, 480, 360];
let offeredHeights = STANDARD_HEIGHTS;
let openAfter = false;

export function currentMode() {
  return document.querySelector('input[name="mode"]:checked')?.value ?? "video";
}

function setMode(mode) {
  const radio = document.querySelector(`input[name="mode"][value="${CSS.escape(String(mode))}"]`)
    ?? document.querySelector('input[name="mode"][value="video"]');
  radio.checked = true;
}

// "best" or a height as a number, the way the program reads it back.
export function currentQuality() {
  const value = $("quality").value;
  return value === "best" ? "best" : Number(value);
}

function fillQuality(selected) {
  const select = $("quality");
  const wanted = String(selected ?? "best");
  const heights = [...new Set([...offeredHeights, ...(/^\d+$/.test(wanted) ? [Number(wanted)] : [])])]
    .sort((a, b) => b - a);
  select.replaceChildren(
    h("option", { value: "best", text: "최고 화질" }),
    ...heights.map((height) => h("option", { value: String(height), text: `${height}p 이하` })),
  );
  select.value = heights.includes(Number(wanted)) ? wanted : "best";
}

// The heights of the probed video replace the standard list; an empty list restores it.
export function offerHeights(heights) {
  const keep = $("quality").value;
  offeredHeights = heights && heights.length ? heights : STANDARD_HEIGHTS;
  fillQuality(keep);
}

export function setQuality(value) {
  fillQuality(value);
}

export function shownOptions() {
  return {
    outdir: $("outdir").value.trim(),
    mode: currentMode(),
    quality: currentQuality(),
    openafter: $("openafter").checked,
    concurrency: Number($("concurrency").value),
    auto_update: $("auto_update").checked,
    resume_unfinished: $("resume_unfinished").checked,
    engine_self_update: $("engine_self_update").checked,
  };
}

export function opensAfter() {
  return openAfter;
}

// A long path shows its end, where the folder's own name is.
function showFolder(folder) {
  const field = $("outdir");
  field.value = folder;
  field.title = folder;
  field.scrollLeft = field.scrollWidth;
}

export function showConfig(config) {
  if (!config) return;
  showFolder(String(config.outdir ?? ""));
  setMode(config.mode);
  fillQuality(config.quality);
  openAfter = Boolean(config.openafter);
  $("openafter").checked = openAfter;
  $("auto_update").checked = Boolean(config.auto_update);
  $("resume_unfinished").checked = config.resume_unfinished !== false;
  $("engine_self_update").checked = config.engine_self_update !== false;
  const concurrency = String(Math.max(1, Math.trunc(Number(config.concurrency)) || 2));
  const select = $("concurrency");
  if (![...select.options].some((o) => o.value === concurrency)) {
    select.append(h("option", { value: concurrency, text: `${concurrency}개` }));
  }
  select.value = concurrency;
}

export async function saveSettings(patch, note) {
  const reply = await api("/api/config", patch);
  const msg = $("settings-msg");
  if (reply.ok) {
    openAfter = Boolean(reply.config?.openafter);
    if (note) msg.textContent = note;
  } else {
    msg.textContent = `저장하지 못했습니다. ${reply.error}`;
  }
  return reply;
}

async function pickFolder() {
  const button = $("pick");
  button.disabled = true;
  button.textContent = "고르는 중…";
  try {
    const reply = await api("/api/pick", { initial: $("outdir").value.trim() });
    if (!reply.ok) toast(reply.error);
    else if (reply.path) {
      showFolder(reply.path);
      await saveSettings({ outdir: reply.path });
    }
  } finally {
    button.disabled = false;
    button.textContent = "폴더 선택";
  }
}

async function openFolder() {
  const reply = await api("/api/open", { path: $("outdir").value.trim() });
  if (!reply.ok) toast(reply.error);
}

export function wireOptions() {
  fillQuality("best");
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener("change", () => saveSettings({ mode: currentMode() }));
  }
  $("quality").addEventListener("change", () => saveSettings({ quality: currentQuality() }));
  $("outdir").addEventListener("change", () => saveSettings({ outdir: $("outdir").value.trim() }));
  $("pick").addEventListener("click", pickFolder);
  $("open-dir").addEventListener("click", openFolder);
  $("concurrency").addEventListener("change", () => saveSettings(
    { concurrency: Number($("concurrency").value) },
    "저장했습니다. 동시에 받을 개수는 다음에 프로그램을 시작할 때부터 적용됩니다."));
  $("auto_update").addEventListener("change", () => saveSettings(
    { auto_update: $("auto_update").checked }, "저장했습니다."));
  $("resume_unfinished").addEventListener("change", () => saveSettings(
    { resume_unfinished: $("resume_unfinished").checked }, "저장했습니다. 다음에 프로그램을 시작할 때부터 적용됩니다."));
  $("engine_self_update").addEventListener("change", () => saveSettings(
    { engine_self_update: $("engine_self_update").checked }, "저장했습니다."));
  $("openafter").addEventListener("change", () => saveSettings(
    { openafter: $("openafter").checked }, "저장했습니다."));
}
