// The buttons of a job's card and what they do.
import { api } from "./api.js";
import { noteBatch } from "./batches.js";
import { isOnline } from "./connection.js";
import { $, extension, h, setText, toast } from "./dom.js";
import { setQuality, shownOptions } from "./options.js";
import { isAudio, isVideo } from "./table.js";
import { startMaint } from "./tools.js";

const FINAL = new Set(["done", "error", "canceled"]);
const COOKIE_KEY = "dabori.cookies";

let pollNow = () => {};
let retriesAfterTask = []; // { what, job }: jobs to queue again once that tool task ends

export function setPollNow(poll) {
  pollNow = poll;
}

export function isFinal(job) {
  return FINAL.has(job.state);
}

// The file a user most likely wants to see: the video or the sound, else the subtitle, else
// anything.
export function mainFile(job) {
  const files = job.files ?? [];
  return files.find(isVideo)
    ?? files.find(isAudio)
    ?? files.find((f) => extension(f) === ".srt")
    ?? files[0];
}

export function videoFile(job) {
  return (job.files ?? []).find(isVideo);
}

// A failure whose next step is another folder: the folder now in the form is the one to try.
function failedForFolder(job) {
  return job.state === "error" && (job.remedies ?? []).includes("folder");
}

function hasSubtitle(job) {
  return (job.files ?? []).some((f) => [".txt", ".srt"].includes(extension(f)));
}

// The link again with the job's own mode, quality, audio format and folder. The saved settings go back to
// what the form shows, since the download request saves the options it carries.
export async function queueAgain(job, extra = {}) {
  const shown = shownOptions();
  const opts = job.opts ?? {};
  const again = {
    ...shown,
    mode: opts.mode ?? shown.mode,
    quality: opts.quality ?? shown.quality,
    outdir: opts.outdir ?? shown.outdir,
    audio_format: opts.audio_format ?? shown.audio_format,
    // The same items of a playlist, not all of it.
    ...(opts.playlist_items ? { playlist_items: opts.playlist_items } : {}),
    ...extra,
  };
  const reply = await api("/api/download", { urls: [job.url], ...again });
  if (!reply.ok) {
    toast(reply.error);
    return false;
  }
  noteBatch(reply.ids);
  if (["mode", "quality", "outdir", "audio_format"].some((key) => again[key] !== shown[key])) await api("/api/config", shown);
  await api("/api/remove", { id: job.id });
  toast("다시 대기열에 넣었습니다.");
  pollNow();
  return true;
}

const TASK_FAILED = {
  engine: "엔진 업데이트가 실패해 다시 받지 않았습니다. 위의 안내를 확인해 주세요.",
  deno: "JS 엔진 설치가 실패해 다시 받지 않았습니다. 위의 안내를 확인해 주세요.",
};

export function retryAfterTask(maint) {
  const waiting = retriesAfterTask.filter((retry) => retry.what === maint.what);
  retriesAfterTask = retriesAfterTask.filter((retry) => retry.what !== maint.what);
  if (!waiting.length) return;
  if (maint.error) {
    toast(TASK_FAILED[maint.what]);
    return;
  }
  for (const { job } of waiting) queueAgain(job);
}

// Starts the tool task; the job goes again once it has ended well.
async function retryAfter(what, job, told) {
  if (!await startMaint(what)) return;
  retriesAfterTask.push({ what, job });
  toast(told);
  pollNow();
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
  setText(note, `자막 글 ${chars.toLocaleString("ko-KR")}자를 복사했습니다. 원하는 곳에 붙여 넣어 주세요.`);
}

// A card's button: its accessible name carries the job's title, so that a list of cards
// read aloud tells which job each button acts on.
export function jobButton(job, text, onclick, cls = "small") {
  return h("button", {
    type: "button", class: cls, text, onclick,
    "aria-label": `${text}: ${job.title || job.url}`,
    disabled: !isOnline(),
  });
}

// The controls that a failure's explanation tells the user to press, as the record names them.
const REMEDIES = {
  login: ["로그인 상태로 다시 시도", async (job) => {
    const browser = await askBrowser();
    if (browser) queueAgain(job, { cookies: browser });
  }],
  engine_update: ["엔진 업데이트 후 재시도", (job) => retryAfter("engine", job, "엔진을 업데이트합니다. 끝나면 이 링크를 다시 받습니다.")],
  ffmpeg: ["ffmpeg 복구 설치", async () => {
    if (await startMaint("ffmpeg")) pollNow();
  }],
  deno: ["JS 엔진 설치 후 다시 받기", (job) => retryAfter("deno", job, "JS 엔진을 설치합니다. 끝나면 이 링크를 다시 받습니다.")],
  best_quality: ["최고 화질로 다시 받기", (job) => {
    setQuality("best");
    queueAgain(job, { quality: "best" });
  }],
};

function fixButtons(job) {
  return (job.remedies ?? []).filter((name) => Object.hasOwn(REMEDIES, name)).map((name) => {
    const [label, act] = REMEDIES[name];
    return jobButton(job, label, () => act(job), "small fix");
  });
}

export function actions(job, note, { replaceKept = false } = {}) {
  const list = fixButtons(job);
  if (job.held) {
    list.push(jobButton(job, "이어 받기", () => api("/api/resume", { id: job.id }).then(pollNow), "small primary"));
  }
  if (!isFinal(job)) {
    list.push(jobButton(job, "취소", () => api("/api/cancel", { id: job.id }).then(pollNow)));
  }
  if (failedForFolder(job)) {
    const retry = jobButton(job, "다시 받기", () => queueAgain(job, { outdir: shownOptions().outdir }));
    retry.title = "지금 화면에 적힌 저장 폴더로 다시 받습니다.";
    list.push(retry);
  } else if (job.state === "error" || job.state === "canceled") {
    list.push(jobButton(job, "다시 받기", () => queueAgain(job)));
  }
  if (replaceKept) {
    list.push(jobButton(job, "다시 받기(덮어쓰기)", () => queueAgain(job, { overwrite: true })));
  }
  const file = mainFile(job);
  if (file && (job.state === "done" || (job.files ?? []).length)) {
    list.push(jobButton(job, "폴더에서 보기", () => api("/api/open", { path: file })));
  }
  if (job.state === "done" && hasSubtitle(job)) {
    list.push(jobButton(job, "자막 글 복사", () => copySubtitle(job, note)));
  }
  list.push(jobButton(job, "목록에서 지우기", () => api("/api/remove", { id: job.id }).then(pollNow), "small ghost"));
  return list;
}
