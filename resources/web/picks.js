// The items of a probed playlist, to choose from before 받기: all chosen at first. The list
// comes a page at a time from the program, and only the rows in sight are drawn, so that a
// list of thousands scrolls and toggles like one of ten.
import { api } from "./api.js";
import { $, clock, h, setText, show } from "./dom.js";

const ROW = 30; // px: every row is this high, so a row's place follows from its number
const SPARE = 6; // rows drawn beyond each edge of the view, so a quick scroll shows no gap
// Up to this many chosen items are a job each, by the item's own link: its own card, retry
// and history entry, and the very video chosen even if the list changes meanwhile. Past it,
// a card per item would swamp the job list, and the choice is one job of the playlist with
// the engine's numbers of the items.
export const MOST_JOBS = 200;

let shown = null; // the list on show: { url, entries, chosen, untouched, next, loading, failed }
let loadSeq = 0;
const rows = new Map(); // entry position -> its drawn row

function choosable(entry) {
  return Boolean(entry.url);
}

function chosenCount() {
  return shown ? shown.chosen.reduce((n, on) => n + on, 0) : 0;
}

function showCount() {
  if (!shown) return;
  const loaded = shown.entries.length;
  let text = `${loaded.toLocaleString("ko-KR")}개 중 ${chosenCount().toLocaleString("ko-KR")}개 선택`;
  if (shown.loading) text += ` · 더 불러오는 중…`;
  else if (shown.failed) text += ` · 나머지 항목을 불러오지 못했습니다`;
  setText($("picks-count"), text);
}

function rowFor(index) {
  const entry = shown.entries[index];
  const box = h("input", { type: "checkbox", "data-i": index, disabled: !choosable(entry) });
  box.checked = Boolean(shown.chosen[index]);
  const thumb = entry.thumbnail
    ? h("img", { src: entry.thumbnail, alt: "", loading: "lazy", referrerpolicy: "no-referrer" })
    : h("span", { class: "pick-thumb" });
  const row = h("label", { class: "pick", role: "listitem", title: choosable(entry) ? null : "따로 받을 수 없는 항목입니다" },
    box,
    h("span", { class: "pick-n", text: String(entry.index) }),
    thumb,
    h("span", { class: "pick-title", text: entry.title || entry.url || "(제목 없음)" }),
    h("span", { class: "pick-len", text: Number(entry.duration) > 0 ? clock(entry.duration) : "" }));
  row.style.top = `${index * ROW}px`;
  return row;
}

// Draws the rows in sight and drops the others.
function draw() {
  const view = $("picks-list");
  const space = $("picks-space");
  if (!shown) return;
  space.style.height = `${shown.entries.length * ROW}px`;
  const first = Math.max(0, Math.floor(view.scrollTop / ROW) - SPARE);
  const last = Math.min(shown.entries.length - 1, Math.ceil((view.scrollTop + view.clientHeight) / ROW) + SPARE);
  for (const [index, row] of rows) {
    if (index < first || index > last) {
      row.remove();
      rows.delete(index);
    }
  }
  for (let index = first; index <= last; index++) {
    if (rows.has(index)) continue;
    const row = rowFor(index);
    rows.set(index, row);
    space.append(row);
  }
}

let drawing = 0;
function drawSoon() {
  if (!drawing) drawing = requestAnimationFrame(() => { drawing = 0; draw(); });
}

function redraw() {
  for (const row of rows.values()) row.remove();
  rows.clear();
  draw();
  showCount();
}

function chooseAll(on) {
  if (!shown) return;
  shown.untouched = on;
  shown.defaultOn = on;
  shown.chosen = shown.entries.map((entry) => (on && choosable(entry) ? 1 : 0));
  for (const [index, row] of rows) row.querySelector("input").checked = Boolean(shown.chosen[index]);
  showCount();
}

function add(entries) {
  for (const entry of entries) {
    shown.entries.push(entry);
    shown.chosen.push(shown.defaultOn && choosable(entry) ? 1 : 0);
  }
}

// Loads the pages after the first one, one after another, while this list is on show.
async function loadRest(seq, url) {
  while (shown && seq === loadSeq && shown.next > 0) {
    shown.loading = true;
    showCount();
    const reply = await api("/api/info", { url, from: shown.next });
    if (seq !== loadSeq) return;
    shown.loading = false;
    if (!reply.ok || reply.kind !== "playlist") {
      shown.failed = true;
      break;
    }
    add(reply.entries ?? []);
    shown.next = Number(reply.next) || 0;
    draw();
    showCount();
  }
  if (seq === loadSeq) showCount();
}

// The probe's reply for url: a playlist's items go on show, anything else clears the list.
export function showPicks(url, info) {
  loadSeq++;
  const listed = info?.ok && info.kind === "playlist" && Array.isArray(info.entries) && info.entries.length > 0;
  shown = listed ? { url, entries: [], chosen: [], untouched: true, defaultOn: true, next: Number(info.next) || 0 } : null;
  show($("picks"), Boolean(shown));
  if (!shown) {
    redraw();
    return;
  }
  add(info.entries);
  $("picks-list").scrollTop = 0;
  redraw();
  if (shown.next > 0) loadRest(loadSeq, url);
}

// What 받기 queues for the link: null for the link itself (not a listed playlist, or nothing
// unchosen: the whole list), else the links of the chosen items, in the list's order.
function chosenEntries(url) {
  if (!shown || shown.url !== url || shown.untouched) return null;
  return shown.entries.filter((entry, index) => shown.chosen[index] && choosable(entry));
}

// The engine's item numbers as runs: [1, 2, 3, 7] -> "1-3,7".
export function itemRanges(numbers) {
  const runs = [];
  for (const n of [...numbers].sort((a, b) => a - b)) {
    const last = runs[runs.length - 1];
    if (last && n === last[1] + 1) last[1] = n;
    else if (!last || n > last[1]) runs.push([n, n]);
  }
  return runs.map(([a, b]) => (a === b ? String(a) : `${a}-${b}`)).join(",");
}

// What 받기 sends: one download request or two, each {urls, playlist_items?}, the probed
// playlist's line replaced by its choice; links counts the links sent, as parseLinks()
// counts them. No requests when the choice is empty.
export function downloadRequests({ urls, links }, probed) {
  const chosen = chosenEntries(probed);
  if (!chosen || !urls.includes(probed)) return { requests: [{ urls }], links };
  if (!chosen.length) return { requests: [], links: 0 };
  const rest = urls.filter((line) => line !== probed);
  if (chosen.length <= MOST_JOBS) {
    return { requests: [{ urls: [...chosen.map((entry) => entry.url), ...rest] }], links: links - 1 + chosen.length };
  }
  // The other lines first: a line the program refuses then stops both, before anything is queued.
  const choice = { urls: [probed], playlist_items: itemRanges(chosen.map((entry) => entry.index)) };
  return { requests: [...(rest.length ? [{ urls: rest }] : []), choice], links };
}

export function wirePicks() {
  const view = $("picks-list");
  view.addEventListener("scroll", drawSoon, { passive: true });
  window.addEventListener("resize", drawSoon);
  view.addEventListener("change", (event) => {
    const index = Number(event.target.dataset?.i);
    if (!shown || !Number.isInteger(index)) return;
    shown.chosen[index] = event.target.checked ? 1 : 0;
    shown.untouched = shown.defaultOn && shown.chosen.every((on, i) => on || !choosable(shown.entries[i]));
    showCount();
  });
  $("picks-all").addEventListener("click", () => chooseAll(true));
  $("picks-none").addEventListener("click", () => chooseAll(false));
}
