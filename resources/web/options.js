// The download options on screen and the saved settings behind them.
import { api } from "./api.js";
import { $, h, show, toast } from "./dom.js";
import { audioFormatLabel, audioFormats, modeWants, wantsOnlySound } from "./table.js";

const STANDARD_HEIGHTS = [2160, 1440, 1080, 720, 480, 360];
let offeredHeights = STANDARD_HEIGHTS;
// While the sound alone is chosen, the cap the control held, kept for the next video.
let heldQuality = null;
const NO_CAP = "sound";
let openAfter = false;

export function currentMode() {
  return document.querySelector('input[name="mode"]:checked')?.value ?? "video";
}

function setMode(mode) {
  const radio = document.querySelector(`input[name="mode"][value="${CSS.escape(String(mode))}"]`)
    ?? document.querySelector('input[name="mode"][value="video"]');
  radio.checked = true;
}

const choiceListeners = [];

// Called whenever the chosen mode or audio format changes.
export function onChoiceChange(listener) {
  choiceListeners.push(listener);
}

function choiceChanged() {
  showCapNote();
  for (const listener of choiceListeners) listener();
}

// The sound has no picture: the control says that no cap applies and keeps the cap it held
// for the next video.
function showCapNote() {
  const soundOnly = wantsOnlySound(modeWants(currentMode()));
  const select = $("quality");
  if (soundOnly && heldQuality === null) {
    heldQuality = select.value;
    select.prepend(h("option", { value: NO_CAP, text: "소리에는 안 씀" }));
    select.value = NO_CAP;
  } else if (!soundOnly && heldQuality !== null) {
    select.querySelector(`option[value="${NO_CAP}"]`)?.remove();
    select.value = heldQuality;
    heldQuality = null;
  }
  select.disabled = soundOnly;
  select.title = soundOnly
    ? `소리만 받을 때는 화질 제한이 쓰이지 않습니다. 소리는 ${currentAudioFormatLabel()}로 저장합니다(설정에서 바꿀 수 있습니다).`
    : "";
}

export function currentAudioFormat() {
  return $("audio_format").value || audioFormats()[0]?.name || "";
}

export function currentAudioFormatLabel() {
  return audioFormatLabel(currentAudioFormat());
}

function fillAudioFormats(selected) {
  const select = $("audio_format");
  const formats = audioFormats();
  select.replaceChildren(...formats.map((format) => h("option", { value: format.name, text: format.label })));
  select.value = formats.some((format) => format.name === selected) ? selected : (formats[0]?.name ?? "");
}

// "best" or a height as a number, the way the program reads it back.
export function currentQuality() {
  const value = heldQuality ?? $("quality").value;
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
  heldQuality = null;  // the options are new: the note goes in again
  showCapNote();
}

// The heights of the probed video replace the standard list; an empty list restores it.
export function offerHeights(heights) {
  const keep = currentQuality();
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
    audio_format: currentAudioFormat(),
    batch_notice: $("batch_notice").checked,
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
  fillAudioFormats(config.audio_format);
  setMode(config.mode);
  choiceChanged();
  fillQuality(config.quality);
  openAfter = Boolean(config.openafter);
  $("openafter").checked = openAfter;
  $("auto_update").checked = Boolean(config.auto_update);
  $("resume_unfinished").checked = config.resume_unfinished !== false;
  $("batch_notice").checked = config.batch_notice !== false;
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

function toggleMoreSettings() {
  const button = $("settings-more");
  const open = button.getAttribute("aria-expanded") !== "true";
  button.setAttribute("aria-expanded", String(open));
  show($("settings-more-body"), open);
}

export function wireOptions() {
  fillQuality("best");
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener("change", () => {
      choiceChanged();
      saveSettings({ mode: currentMode() });
    });
  }
  $("audio_format").addEventListener("change", () => {
    choiceChanged();
    saveSettings({ audio_format: currentAudioFormat() }, "저장했습니다.");
  });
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
  $("batch_notice").addEventListener("change", () => saveSettings(
    { batch_notice: $("batch_notice").checked }, "저장했습니다."));
  $("settings-more").addEventListener("click", toggleMoreSettings);
}
