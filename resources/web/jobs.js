// The job list: one card per job, updated in place on every poll.
import { api } from "./api.js";
import { $, baseName, extension, h, megabytes, megabytesPerSecond, setText, show, timeLeft, toast } from "./dom.js";
import { opensAfter, setQuality, shownOptions } from "./options.js";
import { onMaintEnd, startMaint } from "./tools.js";

const FINAL = new Set(["done", "error", "canceled"]);
const MODE_NAMES = { video: "영상", video_subs: "영상+자막", subs: "자막만" };
const VIDEO_EXT = new Set([".mp4", ".mkv", ".webm", ".mov", ".avi"]);
const COOKIE_KEY = "dabori.cookies";

const cards = new Map();          // id -> { node, refs, signature }
const seenUnfinished = new Set(); // ids this page saw before they ended
let pollNow = () => {};
let engineRetries = [];           // jobs to queue again once the engine update ends

export function hasUnfinished(jobs) {
  return jobs.some((job) => !FINAL.has(job.state));
}

function qualityName(quality) {
  return /^\d+$/.test(String(quality ?? "")) ? `${quality}p 이하` : "최고 화질";
}

function stats(job) {
  const parts = [MODE_NAMES[job.opts?.mode] ?? String(job.opts?.mode ?? ""), qualityName(job.opts?.quality)];
  if (job.items > 0) parts.push(`재생목록 ${job.item}/${job.items}`);
  if (job.state === "running") {
    const speed = megabytesPerSecond(job.speed);
    if (speed) parts.push(speed);
    const left = timeLeft(job.eta);
    if (left) parts.push(left);
    if (job.total > 0) parts.push(`${megabytes(job.downloaded) || "0.0 MB"} / ${megabytes(job.total)}`);
  }
  return parts.filter(Boolean).join(" · ");
}

// The file a user most likely wants to see: the video, else the subtitle, else anything.
function mainFile(job) {
  const files = job.files ?? [];
  return files.find((f) => VIDEO_EXT.has(extension(f)))
    ?? files.find((f) => extension(f) === ".srt")
    ?? files[0];
}

function hasSubtitle(job) {
  return (job.files ?? []).some((f) => [".txt", ".srt"].includes(extension(f)));
}

// Options for queueing a job again: its own mode, quality and folder, the rest as shown.
function againOptions(job, extra) {
  const opts = job.opts ?? {};
  const shown = shownOptions();
  return {
    ...shown,
    mode: opts.mode ?? shown.mode,
    quality: opts.quality ?? shown.quality,
    outdir: opts.outdir ?? shown.outdir,
    ...extra,
  };
}

export async function queueAgain(job, extra = {}) {
  const reply = await api("/api/download", { urls: [job.url], ...againOptions(job, extra) });
  if (!reply.ok) {
    toast(reply.error);
    return false;
  }
  await api("/api/remove", { id: job.id });
  toast("다시 대기열에 넣었습니다.");
  pollNow();
  return true;
}

async function askBrowser() {
  const dialog = $("cookie-dialog");
  const select = $("cookie-browser");
  const saved = localStorage.getItem(COOKIE_KEY);
  if (saved && [...select.options].some((o) => o.value === saved)) select.value = saved;
  dialog.returnValue = "";
  dialog.showModal();
  select.focus();
  await new Promise((resolve) => dialog.addEventListener("close", resolve, { once: true }));
  if (dialog.returnValue !== "ok") return "";
  localStorage.setItem(COOKIE_KEY, select.value);
  return select.value;
}

async function copySubtitle(job, note) {
  setText(note, "자막 글을 가져오는 중…");
  const reply = await api("/api/subtext", { id: job.id });
  if (!reply.ok) {
    setText(note, reply.error);
    return;
  }
  try {
    await navigator.clipboard.writeText(reply.text);
  } catch {
    const area = h("textarea", { class: "offscreen", "aria-hidden": "true" });
    area.value = reply.text;
    document.body.append(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    if (!copied) {
      setText(note, "클립보드에 넣지 못했습니다. 다시 눌러 주세요.");
      return;
    }
  }
  const chars = Number(reply.chars ?? [...reply.text].length);
  setText(note, `자막 글 ${chars.toLocaleString("ko-KR")}자를 복사했습니다. 원하는 곳에 붙여 넣으세요.`);
}

function button(text, onclick, cls = "small") {
  return h("button", { type: "button", class: cls, text, onclick });
}

// The controls that a failure's own words name, in the order they appear.
function fixButtons(job, text) {
  const buttons = [];
  if (text.includes("[로그인 상태로 다시 시도]")) {
    buttons.push(button("로그인 상태로 다시 시도", async () => {
      const browser = await askBrowser();
      if (browser) queueAgain(job, { cookies: browser });
    }, "small fix"));
  }
  if (text.includes("[엔진 업데이트 후 재시도]")) {
    buttons.push(button("엔진 업데이트 후 재시도", async () => {
      if (!await startMaint("engine")) return;
      engineRetries.push(job);
      toast("엔진을 업데이트합니다. 끝나면 이 링크를 다시 받습니다.");
      pollNow();
    }, "small fix"));
  }
  if (text.includes("[복구 설치]")) {
    buttons.push(button("복구 설치", async () => {
      if (await startMaint("ffmpeg")) pollNow();
    }, "small fix"));
  }
  if (text.includes("'최고 화질'")) {
    buttons.push(button("최고 화질로 다시 받기", () => {
      setQuality("best");
      queueAgain(job, { quality: "best" });
    }, "small fix"));
  }
  return buttons;
}

function actions(job, note) {
  const list = [];
  const message = `${job.error ?? ""}\n${job.warning ?? ""}`;
  list.push(...fixButtons(job, message));
  if (!FINAL.has(job.state)) {
    list.push(button("취소", () => api("/api/cancel", { id: job.id }).then(pollNow)));
  }
  if (job.state === "done" || (job.files ?? []).length) {
    const file = mainFile(job);
    if (file) list.push(button("폴더에서 보기", () => api("/api/open", { path: file })));
  }
  if (job.state === "done" && hasSubtitle(job)) {
    list.push(button("자막 글 복사", () => copySubtitle(job, note)));
  }
  list.push(button("목록에서 지우기", () => api("/api/remove", { id: job.id }).then(pollNow), "small ghost"));
  return list;
}

function makeCard(job) {
  const refs = {
    title: h("div", { class: "job-title" }),
    phase: h("div", { class: "job-phase" }),
    bar: h("div", { class: "bar", role: "progressbar", "aria-valuemin": 0, "aria-valuemax": 100 }, h("span")),
    percent: h("span", { class: "job-pct" }),
    stats: h("div", { class: "job-stats" }),
    file: h("div", { class: "job-file" }),
    message: h("div", { class: "job-msg" }),
    actions: h("div", { class: "job-actions" }),
    note: h("div", { class: "job-note", role: "status", "aria-live": "polite" }),
  };
  const node = h("li", { class: "job", "data-id": job.id },
    h("div", { class: "job-top" }, refs.title, refs.phase),
    h("div", { class: "job-progress" }, refs.bar, refs.percent),
    refs.stats, refs.file, refs.message, refs.actions, refs.note);
  return { node, refs, signature: "" };
}

function updateCard(card, job) {
  const { node, refs } = card;
  node.className = `job state-${job.state}`;
  setText(refs.title, job.title || job.url);
  refs.title.title = job.url;
  setText(refs.phase, job.phase);
  const percent = Math.max(0, Math.min(100, Number(job.percent) || 0));
  refs.bar.firstElementChild.style.width = `${percent}%`;
  refs.bar.setAttribute("aria-valuenow", String(percent));
  refs.bar.setAttribute("aria-label", `${job.title || job.url} 진행`);
  setText(refs.percent, `${percent.toFixed(1)}%`);
  setText(refs.stats, stats(job));
  const file = mainFile(job);
  setText(refs.file, job.state === "done" && file ? baseName(file) : "");
  show(refs.file, Boolean(refs.file.textContent));
  const message = job.error || job.warning || "";
  setText(refs.message, message);
  refs.message.className = `job-msg ${job.error ? "error" : "warning"}`;
  show(refs.message, Boolean(message));

  const signature = JSON.stringify([job.state, job.error, job.warning, job.files]);
  if (signature !== card.signature) {
    card.signature = signature;
    const hadFocus = refs.actions.contains(document.activeElement)
      ? document.activeElement.textContent : null;
    refs.actions.replaceChildren(...actions(job, refs.note));
    if (hadFocus) [...refs.actions.children].find((b) => b.textContent === hadFocus)?.focus();
  }
}

function openWhenDone(job) {
  if (!FINAL.has(job.state)) {
    seenUnfinished.add(job.id);
    return;
  }
  if (!seenUnfinished.delete(job.id)) return;
  if (job.state === "done" && opensAfter()) api("/api/open", { path: job.opts?.outdir ?? "" });
}

export function showJobs(jobs) {
  const list = $("jobs");
  const ids = new Set(jobs.map((job) => job.id));
  for (const [id, card] of cards) {
    if (!ids.has(id)) {
      card.node.remove();
      cards.delete(id);
    }
  }
  // Newest first: the job just queued is the one the user looks for.
  [...jobs].reverse().forEach((job, index) => {
    let card = cards.get(job.id);
    if (!card) {
      card = makeCard(job);
      cards.set(job.id, card);
    }
    updateCard(card, job);
    if (list.children[index] !== card.node) list.insertBefore(card.node, list.children[index] ?? null);
    openWhenDone(job);
  });
  const running = jobs.filter((job) => !FINAL.has(job.state)).length;
  setText($("jobs-count"), jobs.length ? (running ? `${running}개 진행 · 모두 ${jobs.length}개` : `${jobs.length}개`) : "");
  show($("jobs-empty"), jobs.length === 0);
  $("clear").disabled = !jobs.some((job) => FINAL.has(job.state));
}

export function wireJobs(context) {
  pollNow = context.pollNow;
  $("clear").addEventListener("click", () => api("/api/clear", {}).then(pollNow));
  onMaintEnd((maint) => {
    const waiting = engineRetries;
    engineRetries = [];
    if (!waiting.length) return;
    if (maint.error) {
      toast("엔진 업데이트가 실패해 다시 받지 않았습니다. 위의 안내를 확인해 주세요.");
      return;
    }
    for (const job of waiting) queueAgain(job);
  });
}
