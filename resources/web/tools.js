// The tool status in the header and the maintenance banner.
import { api } from "./api.js";
import { $, setText, show, toast } from "./dom.js";

const TASK_NAMES = { engine: "엔진 업데이트", ffmpeg: "ffmpeg 복구 설치", deno: "JS 엔진 설치" };
let toolsInFlight = false;
let checkTimer = 0;
let maintBusy = false;
let maintSeenBusy = false;
let maintDismissed = false;
let ffmpegAdvice = "";
// Replies to requests sent before a task was started may still show it idle; they are skipped.
let maintEpoch = 0;
const maintEndListeners = [];

export function maintStamp() {
  return maintEpoch;
}

export function onMaintEnd(listener) {
  maintEndListeners.push(listener);
}

export function maintIsBusy() {
  return maintBusy;
}

export function showTools(tools) {
  if (!tools) return;
  setText($("app-name"), tools.app_name || "다보리");
  setText($("app-version"), tools.app_version ? `v${tools.app_version}` : "");
  // An app window takes its title from the page: the same as the program's own window.
  document.title = [tools.app_name || "다보리", tools.app_version ? `v${tools.app_version}` : ""].join(" ").trim();

  const engineChip = $("engine-chip");
  setText($("engine-ver"), tools.ytdlp ? (tools.ytdlp_version || "버전 모름") : "없음");
  engineChip.classList.toggle("bad", !tools.ytdlp);
  engineChip.title = tools.ytdlp_path || "엔진(yt-dlp)을 찾지 못했습니다.";

  const update = tools.update ?? {};
  const badge = $("engine-new");
  badge.className = "badge";
  badge.title = "";
  if (update.checking) {
    badge.textContent = "새 버전 확인 중…";
  } else if (update.outdated) {
    badge.textContent = `새 버전 ${update.latest}`;
    badge.classList.add("hot");
  } else if (update.error) {
    badge.textContent = "새 버전 확인 못 함";
    badge.title = "엔진의 새 버전을 확인하지 못했습니다. 인터넷 연결을 확인한 뒤 ↻를 눌러 주세요.";
  } else if (update.checked && update.latest) {
    badge.textContent = "최신";
  } else {
    badge.textContent = "";
  }
  show(badge, Boolean(badge.textContent));
  $("engine-update").classList.toggle("hot", Boolean(update.outdated));

  setText($("ffmpeg-state"), tools.ffmpeg ? "있음" : "없음");
  $("ffmpeg-chip").classList.toggle("bad", !tools.ffmpeg);
  $("ffmpeg-chip").title = tools.ffmpeg_path || "ffmpeg가 없으면 영상과 소리를 합치지 못합니다.";
  // Where the system's packages give ffmpeg, the button tells how instead of downloading.
  ffmpegAdvice = tools.ffmpeg_advice || "";
  setText($("ffmpeg-install"), ffmpegAdvice ? "ffmpeg 설치 방법" : "ffmpeg 복구 설치");
  $("ffmpeg-install").title = ffmpegAdvice;
  show($("ffmpeg-install"), !tools.ffmpeg);

  setText($("deno-state"), tools.deno ? (tools.deno_version || "있음") : "없음");
  $("deno-chip").classList.toggle("bad", !tools.deno);
  $("deno-chip").title = tools.deno_path || "JS 엔진(Deno)이 없으면 유튜브 영상을 받지 못할 수 있습니다.";
  show($("deno-install"), !tools.deno);

  clearTimeout(checkTimer);
  if (update.checking) checkTimer = setTimeout(refreshTools, 2500);
}

export async function refreshTools() {
  if (toolsInFlight) return;
  toolsInFlight = true;
  try {
    const stamp = maintStamp();
    const reply = await api("/api/tools");
    if (reply.ok) {
      showTools(reply.tools);
      showMaint(reply.maint, stamp);
    }
  } finally {
    toolsInFlight = false;
  }
}

export function showMaint(maint, stamp) {
  if (!maint || stamp < maintEpoch) return;
  const banner = $("maint");
  const name = TASK_NAMES[maint.what] ?? "도구 작업";
  const wasBusy = maintBusy;
  maintBusy = Boolean(maint.busy);
  $("engine-update").disabled = maintBusy;
  $("ffmpeg-install").disabled = maintBusy && !ffmpegAdvice;
  $("deno-install").disabled = maintBusy;

  if (maintBusy) {
    maintSeenBusy = true;
    maintDismissed = false;
    banner.className = "maint running";
    setText($("maint-title"), `${name} 중 · ${maint.percent ?? 0}%`);
    setText($("maint-msg"), maint.message || "");
    $("maint-msg").title = maint.message || "";  // the line may be cut short while it runs
    show($("maint-close"), false);
    show($("maint-cancel"), Boolean(maint.cancellable));
  } else if (maintSeenBusy && !maintDismissed) {
    const failed = Boolean(maint.error);
    banner.className = failed ? "maint failed" : "maint finished";
    const outcome = failed ? "실패" : maint.canceled ? "취소됨" : "끝";
    setText($("maint-title"), `${name} ${outcome}`);
    setText($("maint-msg"), failed ? maint.error : (maint.message || ""));
    $("maint-msg").title = "";
    show($("maint-close"), true);
    show($("maint-cancel"), false);
  }
  const bar = $("maint-bar");
  const percent = Math.max(0, Math.min(100, Number(maint.percent) || 0));
  bar.firstElementChild.style.width = `${percent}%`;
  bar.setAttribute("aria-valuenow", String(percent));
  show(banner, maintBusy || (maintSeenBusy && !maintDismissed));

  if (wasBusy && !maintBusy) {
    refreshTools();
    for (const listener of maintEndListeners) listener(maint);
  }
}

// Starts a task; the reply comes once the task is marked busy, so the next poll sees it.
export async function startMaint(what) {
  const path = { engine: "/api/update-engine", ffmpeg: "/api/install-ffmpeg", deno: "/api/install-deno" }[what];
  const reply = await api(path, {});
  if (!reply.ok) {
    toast(reply.error);
    return false;
  }
  maintEpoch++;
  maintBusy = true;
  maintSeenBusy = true;
  maintDismissed = false;
  return true;
}

// The size buttons belong to the program's own window: a resize by nothing tells whether
// there is one (in a browser the answer is "창이 없습니다(브라우저 모드).").
async function showWindowButtons() {
  const reply = await api("/api/fit", { dw: 0, dh: 0 });
  show($("win-size"), Boolean(reply.ok));
}

export function wireTools({ pollNow }) {
  $("engine-update").addEventListener("click", async () => { if (await startMaint("engine")) pollNow(); });
  $("ffmpeg-install").addEventListener("click", async () => {
    if (ffmpegAdvice) toast(ffmpegAdvice);
    else if (await startMaint("ffmpeg")) pollNow();
  });
  $("deno-install").addEventListener("click", async () => { if (await startMaint("deno")) pollNow(); });
  $("engine-check").addEventListener("click", async () => {
    const reply = await api("/api/check-update");
    if (!reply.ok) toast(reply.error);
    else {
      toast("엔진의 새 버전을 확인하고 있습니다.");
      setTimeout(refreshTools, 800);
    }
  });
  $("maint-cancel").addEventListener("click", async () => {
    const reply = await api("/api/maint/cancel", {});
    if (!reply.ok) toast(reply.error);
    pollNow();
  });
  $("maint-close").addEventListener("click", () => {
    maintDismissed = true;
    show($("maint"), false);
  });
  const fit = async (dw, dh) => {
    const reply = await api("/api/fit", { dw, dh });
    if (!reply.ok) toast(reply.error);
  };
  $("win-smaller").addEventListener("click", () => fit(-120, -80));
  $("win-larger").addEventListener("click", () => fit(120, 80));
  showWindowButtons();
  $("help").addEventListener("click", async () => {
    const reply = await api("/api/help", {});
    toast(reply.ok ? "설명서를 열었습니다." : reply.error);
  });
}
