// One job's card: built once, then updated in place on every poll.
import { actions, isFinal, videoFile } from "./actions.js";
import { baseName, byteSize, clock, h, setText, show } from "./dom.js";
import { keptQuality, probeOf } from "./media.js";
import { forgetProgress, runningView } from "./progress.js";
import { audioFileKind, languageName, modeLabel, tableVersion, wantsOnlySound, wantsOnlySubtitles } from "./table.js";
import { explain, heightWords, qualityName } from "./words.js";

// More files than this fold away behind a summary line (a playlist's).
const FILES_SHOWN = 3;

function optionWords(job) {
  const modeName = modeLabel(job.opts?.mode);
  if (wantsOnlySubtitles(job.wants)) return [modeName];
  if (wantsOnlySound(job.wants)) return [modeName, audioFileKind(job.opts?.audio_format)];
  // A finished video tells the height it has rather than the one that was asked for.
  const saved = job.state === "done" && job.stage !== "skipped" ? heightWords(job.height, job.opts?.quality) : [];
  return [modeName, ...(saved.length ? saved : [qualityName(job.opts?.quality)])];
}

// A playlist's items that failed while the job goes on: a quiet count, not a failure.
function failedItemsWords(job) {
  if (!(job.items > 0) || !job.error) return [];
  const failed = String(job.error).split("\n").filter((line) => line.trim()).length;
  return [`${failed}개 항목 실패`];
}

// Size, length and the kept subtitle's language of a finished job.
function finishedWords(job) {
  const words = [];
  const files = job.files ?? [];
  if (job.items > 0 && files.length) words.push(`파일 ${files.length}개`);
  const size = byteSize(job.size);
  if (size) words.push(size);
  const probed = probeOf(job.url);
  if (probed?.duration > 0 && probed.kind !== "playlist") words.push(clock(probed.duration));
  const language = languageName(job.subtitle_language);
  if (language) words.push(`자막: ${language}`);
  return words;
}

// Why a job that found its file already there may not be what was asked for.
function keptNote(job) {
  if (job.stage !== "skipped") return "";
  const file = videoFile(job);
  if (!file) return "";
  const asked = job.opts?.quality ?? "best";
  const kept = keptQuality(file);
  if (kept === undefined) {
    return "같은 이름의 파일이 이미 있어 다시 받지 않았습니다. 고른 화질과 다를 수 있으니, 새로 받으려면 [다시 받기(덮어쓰기)]를 눌러 주세요.";
  }
  if (String(kept) === String(asked)) return "";
  return `이미 있던 파일은 ${qualityName(kept)}로 받은 것이라 고른 화질(${qualityName(asked)})과 다릅니다. 고른 화질로 받으려면 [다시 받기(덮어쓰기)]를 눌러 주세요.`;
}

function filesList(job) {
  const names = (job.files ?? []).map((f) => h("li", { title: f, text: baseName(f) }));
  if (!names.length) return [];
  if (names.length <= FILES_SHOWN) return [h("ul", { class: "file-names" }, ...names)];
  return [h("details", {},
    h("summary", { text: `저장한 파일 ${names.length}개` }),
    h("ul", { class: "file-names" }, ...names))];
}

export function makeCard(job) {
  const refs = {
    thumb: h("img", { class: "job-thumb", alt: "", referrerpolicy: "no-referrer", hidden: true }),
    title: h("div", { class: "job-title" }),
    phase: h("div", { class: "job-phase" }),
    bar: h("div", { class: "bar", role: "progressbar", "aria-valuemin": 0, "aria-valuemax": 100 }, h("span")),
    percent: h("span", { class: "job-pct" }),
    stats: h("div", { class: "job-stats" }),
    files: h("div", { class: "job-files" }),
    why: h("span", { class: "job-why" }),
    more: h("button", { type: "button", class: "link", "aria-expanded": "false", text: "자세히" }),
    detail: h("pre", { class: "job-detail", hidden: true }),
    message: null,
    actions: h("div", { class: "job-actions" }),
    note: h("div", { class: "job-note", role: "status", "aria-live": "polite" }),
  };
  refs.thumb.addEventListener("error", () => { refs.thumb.hidden = true; });
  refs.more.addEventListener("click", () => {
    const open = refs.detail.hidden;
    refs.detail.hidden = !open;
    refs.more.setAttribute("aria-expanded", String(open));
  });
  // "자세히" runs on from the explanation's last line rather than taking one of its own.
  refs.message = h("div", { class: "job-msg" }, h("p", { class: "job-explain" }, refs.why, " ", refs.more), refs.detail);
  const node = h("li", { class: "job", "data-id": job.id },
    refs.thumb,
    h("div", { class: "job-body" },
      h("div", { class: "job-top" }, refs.title, refs.phase),
      h("div", { class: "job-progress" }, refs.bar, refs.percent),
      refs.stats, refs.files),
    refs.actions, refs.message, refs.note);
  return { node, refs, signature: "" };
}

function showThumb(node, img, url) {
  const thumbnail = probeOf(url)?.thumbnail ?? "";
  node.classList.toggle("no-thumb", !thumbnail);
  if (!thumbnail) {
    img.hidden = true;
    return;
  }
  if (img.getAttribute("src") !== thumbnail) {
    img.src = thumbnail;
    img.hidden = false;
  }
}

function showMessage(refs, job, kept) {
  // Until the job ends, its card shows progress only.
  const text = isFinal(job) ? job.error || job.warning || "" : "";
  const { explanation, detail } = text ? explain(text, { warning: !job.error }) : { explanation: kept, detail: "" };
  setText(refs.why, explanation);
  setText(refs.detail, detail);
  show(refs.more, Boolean(detail));
  refs.more.setAttribute("aria-label", `자세히: ${job.title || job.url}`);
  if (!detail) {
    refs.detail.hidden = true;
    refs.more.setAttribute("aria-expanded", "false");
  }
  refs.message.className = `job-msg ${job.error ? "error" : "warning"}`;
  show(refs.message, Boolean(explanation));
}

export function updateCard(card, job) {
  const { node, refs } = card;
  const title = job.title || job.url;
  node.className = `job state-${job.state}`;
  showThumb(node, refs.thumb, job.url);
  setText(refs.title, title);
  refs.title.title = job.url;

  let percent;
  let phase = job.phase;
  const stats = optionWords(job);
  if (job.state === "running") {
    const view = runningView(job);
    percent = view.percent;
    phase = view.label;
    stats.push(...view.stats, ...failedItemsWords(job));
  } else {
    forgetProgress(job.id);
    percent = job.state === "done" ? 100 : Math.max(0, Math.min(100, Number(job.percent) || 0));
    if (job.state === "done") stats.push(...finishedWords(job));
  }
  setText(refs.phase, phase);
  refs.bar.firstElementChild.style.width = `${percent}%`;
  refs.bar.setAttribute("aria-valuenow", percent.toFixed(1));
  refs.bar.setAttribute("aria-label", `${title} 진행`);
  setText(refs.percent, `${percent.toFixed(1)}%`);
  setText(refs.stats, stats.filter(Boolean).join(" · "));

  const kept = keptNote(job);
  showMessage(refs, job, kept);

  const signature = JSON.stringify([job.state, job.stage, title, job.error, job.warning, job.files, kept, tableVersion()]);
  if (signature === card.signature) return;
  card.signature = signature;
  refs.files.replaceChildren(...(isFinal(job) && job.items > 0 ? filesList(job) : []));
  refs.stats.title = (job.files ?? []).map(baseName).join("\n");
  show(refs.files, refs.files.childElementCount > 0);
  const focused = refs.actions.contains(document.activeElement) ? document.activeElement.textContent : null;
  refs.actions.replaceChildren(...actions(job, refs.note, { replaceKept: Boolean(kept) }));
  if (focused) [...refs.actions.children].find((b) => b.textContent === focused)?.focus();
}
