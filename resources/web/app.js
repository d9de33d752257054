// Start-up of the page and the poll loop that keeps it in step with the program.
import { api } from "./api.js";
import { $, setText, show } from "./dom.js";
import { hasUnfinished, showJobs, wireJobs } from "./jobs.js";
import { shownOptions, showConfig, wireOptions } from "./options.js";
import { linksChanged, wireProbe } from "./probe.js";
import { maintIsBusy, maintStamp, showMaint, showTools, wireTools } from "./tools.js";

const BUSY_EVERY = 700;
const IDLE_EVERY = 3000;

let polling = false;
let pollAgain = false;
let pollTimer = 0;
let configLoaded = false;
let configLoading = false;

function connection(ok) {
  const banner = $("offline");
  if (!ok) {
    setText(banner, "다보리 프로그램과 연결이 끊겼습니다. 프로그램이 닫혔다면 다시 실행해 주세요. 다시 연결되면 이 안내는 저절로 사라집니다.");
  }
  show(banner, !ok);
}

// One request at a time: a call while one is out asks for another right after it.
async function poll() {
  if (polling) {
    pollAgain = true;
    return;
  }
  polling = true;
  clearTimeout(pollTimer);
  let busy = false;
  try {
    const stamp = maintStamp();
    const reply = await api("/api/jobs");
    if (reply.ok) {
      connection(true);
      showJobs(reply.jobs ?? []);
      showMaint(reply.maint, stamp);
      busy = hasUnfinished(reply.jobs ?? []) || maintIsBusy();
      if (!configLoaded) loadConfig();
    } else if (reply.gone) {
      connection(false);
    }
  } catch (err) {
    console.warn("poll", err);
  } finally {
    polling = false;
  }
  const delay = pollAgain ? 0 : (busy ? BUSY_EVERY : IDLE_EVERY);
  pollAgain = false;
  pollTimer = setTimeout(poll, delay);
}

async function loadConfig() {
  if (configLoading) return;
  configLoading = true;
  try {
    const reply = await api("/api/config");
    if (!reply.ok) return;
    showConfig(reply.config);
    showTools(reply.tools);
    configLoaded = true;
    const start = $("start");
    start.disabled = false;
    start.textContent = "받기";
  } finally {
    configLoading = false;
  }
}

async function startDownloads(event) {
  event.preventDefault();
  if (!configLoaded) return;
  const field = $("urls");
  const urls = field.value.split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
  const msg = $("form-msg");
  if (!urls.length) {
    setText(msg, "받을 링크를 먼저 붙여 넣어 주세요.");
    field.focus();
    return;
  }
  const start = $("start");
  start.disabled = true;
  try {
    const reply = await api("/api/download", { urls, ...shownOptions() });
    if (!reply.ok) {
      setText(msg, reply.error);
      return;
    }
    setText(msg, `${reply.ids.length}개를 대기열에 넣었습니다.`);
    setTimeout(() => { if (msg.textContent.endsWith("대기열에 넣었습니다.")) setText(msg, ""); }, 4000);
    field.value = "";
    linksChanged("");
    poll();
  } finally {
    start.disabled = false;
  }
}

function wire() {
  const context = { pollNow: poll };
  wireOptions();
  wireProbe();
  wireTools(context);
  wireJobs(context);
  $("start-form").addEventListener("submit", startDownloads);
  $("urls").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      $("start-form").requestSubmit();
    }
  });
  const start = $("start");
  start.disabled = true;
  start.textContent = "불러오는 중…";
}

wire();
loadConfig();
poll();
$("urls").focus();
