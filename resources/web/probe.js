// The card that shows what the first pasted link points to.
import { api } from "./api.js";
import { $, clock, setText, show } from "./dom.js";
import { rememberProbe } from "./media.js";
import { currentAudioFormat, currentMode, offerHeights, onChoiceChange } from "./options.js";
import { audioFileKind, audioFormatConverts, modeWants, wantsOnlySound } from "./table.js";
import { showPicks } from "./picks.js";

let probedUrl = "";
let probeSeq = 0;
let timer = 0;
let shownInfo = null; // the probed facts on the card, told again when the mode changes

export function firstLink(text) {
  return text.split(/\r?\n/).map((line) => line.trim()).find((line) => line) ?? "";
}

function card({ title = "", meta = "", error = "", thumbnail = "", busy = false }) {
  const node = $("probe");
  node.classList.toggle("busy", busy);
  node.classList.toggle("failed", Boolean(error));
  setText($("probe-title"), title);
  setText($("probe-meta"), meta);
  setText($("probe-error"), error);
  show($("probe-error"), Boolean(error));
  const img = $("probe-thumb");
  if (thumbnail) {
    if (img.getAttribute("src") !== thumbnail) img.src = thumbnail;
    img.hidden = false;
  } else {
    img.removeAttribute("src");
    img.hidden = true;
  }
  node.classList.remove("idle");
}

const IDLE_TEXT = "첫 링크의 제목과 길이가 여기에 나옵니다.";

function idle() {
  card({ title: IDLE_TEXT });
  $("probe").classList.add("idle");
}

// What the chosen audio format makes of the link's sound, as far as the probe could tell.
function soundWords(info) {
  const format = currentAudioFormat();
  if (audioFormatConverts(format)) return `${audioFileKind(format)}로 바꿔 저장`;
  if (info.audio === "aac") return "AAC 그대로 저장";
  if (info.audio === "other") return "AAC로 바꿔 저장";
  return "";
}

function describe(info) {
  const parts = [];
  if (info.uploader) parts.push(info.uploader);
  if (info.kind === "playlist") parts.push(`재생목록 · ${Number(info.count).toLocaleString("ko-KR")}개`);
  // A playlist's length is known once all of its pages have come; the first alone says little.
  const whole = !(Number(info.next) > 0);
  if (Number(info.duration) > 0 && whole) parts.push(info.kind === "playlist" ? `모두 ${clock(info.duration)}` : clock(info.duration));
  if (info.kind === "video") {
    if (wantsOnlySound(modeWants(currentMode()))) parts.push(soundWords(info));
    else if (info.heights?.length) parts.push(`최고 ${info.heights[0]}p`);
  }
  return parts.filter(Boolean).join(" · ");
}

async function probe(url) {
  const seq = ++probeSeq;
  shownInfo = null;
  card({ title: "정보를 가져오는 중…", meta: url, busy: true });
  showPicks(url, null);
  const info = await api("/api/info", { url });
  // Kept even when the links changed meanwhile: the job's card shows the thumbnail.
  if (info.ok) rememberProbe(url, info);
  if (seq !== probeSeq) return;
  showPicks(url, info);
  shownInfo = info.ok ? info : null;
  if (!info.ok) {
    card({ title: "이 링크의 정보를 가져오지 못했습니다", error: info.error });
    offerHeights([]);
    return;
  }
  card({
    title: info.title || (info.kind === "playlist" ? "재생목록" : url),
    meta: describe(info),
    thumbnail: info.thumbnail,
  });
  offerHeights(info.kind === "video" ? info.heights : []);
}

// Called on every change of the links field: probes the first link once it settles.
export function linksChanged(text, { now = false } = {}) {
  const url = firstLink(text);
  clearTimeout(timer);
  if (!url) {
    probedUrl = "";
    shownInfo = null;
    probeSeq++;
    idle();
    showPicks("", null);
    offerHeights([]);
    return;
  }
  if (url === probedUrl) return;
  const run = () => { probedUrl = url; probe(url); };
  if (now) run();
  else timer = setTimeout(run, 400);
}

export function wireProbe() {
  idle();
  const field = $("urls");
  field.addEventListener("paste", () => setTimeout(() => linksChanged(field.value, { now: true }), 0));
  field.addEventListener("input", () => linksChanged(field.value));
  $("probe-thumb").addEventListener("error", (event) => { event.target.hidden = true; });
  onChoiceChange(() => { if (shownInfo) setText($("probe-meta"), describe(shownInfo)); });
}
