// Start-up of the page and the poll loop that keeps it in step with the program.
import { api } from "./api.js";
import { isFinal } from "./actions.js";
import { askBeforeClosing } from "./closing.js";
import { isAnotherRun, isOnline, onConnection, setOnline } from "./connection.js";
import { $, setText } from "./dom.js";
import { noteBatch } from "./batches.js";
import { reloadHistory, wireHistory } from "./history.js";
import { hasUnfinished, showJobs, wireJobs } from "./jobs.js";
import { showLibrary, wireLibrary } from "./library.js";
import { parseLinks, wireDrop } from "./links.js";
import { shownOptions, showConfig, wireOptions } from "./options.js";
import { downloadRequests, wirePicks } from "./picks.js";
import { firstLink, linksChanged, wireProbe } from "./probe.js";
import { setMediaTable } from "./table.js";
import { maintIsBusy, maintStamp, showMaint, showTools, wireTools } from "./tools.js";

const BUSY_EVERY = 700;
const IDLE_EVERY = 3000;
const OFFLINE_EVERY = 1000;
// A poll unanswered this long means the program is gone: even a sanitizer build on a loaded
// machine answers in a fraction of it.
const POLL_DEADLINE = 15000;

let polling = false;
let pollAgain = false;
let pollTimer = 0;
let configLoaded = false;
let configLoading = null;
let sending = false;
let finishedShown = -1; // finished jobs at the last poll: one more means the history grew
// The list as the program last told it, in its order, and the version to ask after: a
// poll then carries only what changed since.
let shownJobs = [];
let listVersion = "";
// Set once another run answered: this document is on its way out and asks nothing more,
// as a second reload would cancel the first one still loading.
let reloading = false;

function startButton() {
  const start = $("start");
  start.disabled = !configLoaded || !isOnline() || sending;
  start.textContent = configLoaded ? "받기" : "불러오는 중…";
}

// The program's list from a reply: every record, or the changed ones merged into the list
// shown, the removed ones gone and new ones at the end, as the program orders them.
function mergeJobs(reply) {
  const records = reply.jobs ?? [];
  if (reply.full !== false) return records;
  const removed = new Set(reply.removed ?? []);
  const changed = new Map(records.map((job) => [job.id, job]));
  const merged = shownJobs.filter((job) => !removed.has(job.id)).map((job) => changed.get(job.id) ?? job);
  const known = new Set(merged.map((job) => job.id));
  for (const job of records) if (!known.has(job.id) && !removed.has(job.id)) merged.push(job);
  return merged;
}

// One request at a time: a call while one is out asks for another right after it.
async function poll() {
  if (reloading) return;
  if (polling) {
    pollAgain = true;
    return;
  }
  polling = true;
  clearTimeout(pollTimer);
  let delay = IDLE_EVERY;
  try {
    const stamp = maintStamp();
    const since = listVersion ? `?since=${encodeURIComponent(listVersion)}` : "";
    const reply = await api(`/api/jobs${since}`, undefined, { deadline: POLL_DEADLINE });
    if (reply.ok) {
      // Back after a break: first make sure it is still the same run of the program.
      if (!isOnline() && !await loadConfig()) return;
      setOnline(true);
      const jobs = mergeJobs(reply);
      shownJobs = jobs;
      listVersion = reply.version ?? "";
      showJobs(jobs);
      askBeforeClosing(hasUnfinished(jobs));
      showMaint(reply.maint, stamp);
      showLibrary(reply.library);
      const finished = jobs.filter(isFinal).length;
      if (finished > finishedShown) reloadHistory();
      finishedShown = finished;
      if (hasUnfinished(jobs) || maintIsBusy()) delay = BUSY_EVERY;
      if (!configLoaded) loadConfig();
    } else if (reply.gone) {
      setOnline(false);
      delay = OFFLINE_EVERY;
    }
  } catch (err) {
    console.warn("poll", err);
  } finally {
    polling = false;
    if (!reloading) pollTimer = setTimeout(poll, pollAgain ? 0 : delay);
    pollAgain = false;
  }
}

// False when the page is reloading because another run of the program answered.
function loadConfig() {
  configLoading ??= (async () => {
    const reply = await api("/api/config");
    if (!reply.ok) return !reply.gone;
    if (isAnotherRun(reply.tools)) {
      reloading = true;
      askBeforeClosing(false);  // the page's own reload, not the user's close
      location.reload();
      return false;
    }
    setMediaTable(reply.media);
    showConfig(reply.config);
    showTools(reply.tools);
    configLoaded = true;
    startButton();
    return true;
  })().finally(() => { configLoading = null; });
  return configLoading;
}

function sentMessage(count, repeats) {
  const repeated = repeats ? ` 중복 ${repeats}개는 한 번만 받습니다.` : "";
  return `${count}개를 대기열에 넣었습니다.${repeated}`;
}

async function startDownloads(event) {
  event.preventDefault();
  if (!configLoaded || sending) return;
  const field = $("urls");
  const sentText = field.value;
  const parsed = parseLinks(field.value);
  const msg = $("form-msg");
  if (!parsed.urls.length) {
    setText(msg, "받을 링크를 먼저 붙여 넣어 주세요.");
    field.focus();
    return;
  }
  const { requests, links } = downloadRequests(parsed, firstLink(field.value));
  const repeatedLines = parsed.repeats;
  if (!requests.length) {
    setText(msg, "재생목록에서 받을 항목을 하나 이상 골라 주세요.");
    return;
  }
  sending = true;
  startButton();
  try {
    const ids = [];
    for (const request of requests) {
      const reply = await api("/api/download", { ...request, ...shownOptions() });
      if (!reply.ok) {
        setText(msg, ids.length ? `${sentMessage(ids.length, 0)} ${reply.error}` : reply.error);
        noteBatch(ids);
        return;
      }
      ids.push(...reply.ids);
    }
    noteBatch(ids);
    const repeats = repeatedLines + Math.max(0, links - ids.length);
    const sent = sentMessage(ids.length, repeats);
    setText(msg, sent);
    setTimeout(() => { if (msg.textContent === sent) setText(msg, ""); }, repeats ? 8000 : 4000);
    // Links pasted while the request was out are the user's next ones: they stay.
    if (field.value === sentText) {
      field.value = "";
      linksChanged("");
    }
    poll();
  } finally {
    sending = false;
    startButton();
  }
}

function wire() {
  const context = { pollNow: poll };
  wireOptions();
  wireProbe();
  wirePicks();
  wireTools(context);
  wireJobs(context);
  wireHistory(context);
  wireLibrary();
  wireDrop((text) => linksChanged(text, { now: true }));
  onConnection(startButton);
  $("start-form").addEventListener("submit", startDownloads);
  $("urls").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      $("start-form").requestSubmit();
    }
  });
  startButton();
}

wire();
loadConfig();
poll();
$("urls").focus();
