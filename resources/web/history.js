// The 기록 view: past downloads newest first, one page at a time, searchable and filtered by
// outcome, each with its folder, a new download and its removal.
import { api } from "./api.js";
import { noteBatch } from "./batches.js";
import { $, baseName, byteSize, h, setText, show, toast } from "./dom.js";
import { audioFileKind, modeLabel, modeWants, wantsOnlySound, wantsOnlySubtitles } from "./table.js";
import { qualityName } from "./words.js";

const PAGE = 30;
const SEARCH_PAUSE = 300;

const OUTCOME_NAMES = {
  done: "완료", skipped: "이미 있던 파일", partial: "부분 완료", failed: "실패", canceled: "취소됨",
};

let pollNow = () => {};
let next = null;       // the cursor of the page after the shown ones
let asked = 0;         // the newest load: an older answer that arrives late is dropped
let searchTimer = 0;

function when(seconds) {
  const date = new Date(Number(seconds) * 1000);
  return date.toLocaleString("ko-KR", { dateStyle: "medium", timeStyle: "short" });
}

function optionWords(entry) {
  const mode = modeLabel(entry.mode);
  const wants = modeWants(entry.mode);
  if (wantsOnlySubtitles(wants)) return mode;
  if (wantsOnlySound(wants)) return `${mode} · ${audioFileKind(entry.audio_format)}`;
  return `${mode} · ${qualityName(entry.quality)}`;
}

function entryButton(entry, text, onclick, cls = "small") {
  return h("button", { type: "button", class: cls, text, onclick, "aria-label": `${text}: ${entry.title || entry.url}` });
}

async function downloadAgain(entry) {
  const reply = await api("/api/history/again", { id: entry.id });
  if (!reply.ok) {
    toast(reply.error);
    return;
  }
  noteBatch([reply.id]);
  toast("다시 대기열에 넣었습니다.");
  pollNow();
}

async function forget(entry, node) {
  const reply = await api("/api/history/remove", { id: entry.id });
  if (!reply.ok) {
    toast(reply.error);
    return;
  }
  const target = node.nextElementSibling ?? node.previousElementSibling;
  node.remove();
  target?.querySelector("button")?.focus();
  showEmpty();
}

function entryNode(entry) {
  const present = entry.present ?? [];
  const words = [when(entry.finished), optionWords(entry), byteSize(entry.size)].filter(Boolean);
  const node = h("li", { class: `entry outcome-${entry.stage}`, "data-id": entry.id });
  const actions = h("div", { class: "job-actions" },
    present.length
      ? entryButton(entry, "폴더에서 보기", () => api("/api/open", { path: present[0] }))
      : (entry.files ?? []).length ? h("span", { class: "missing", text: "파일 없음" }) : null,
    entryButton(entry, "다시 받기", () => downloadAgain(entry)),
    entryButton(entry, "기록에서 지우기", () => forget(entry, node), "small ghost"));
  node.append(
    h("div", { class: "entry-head" },
      h("span", { class: "entry-title", title: entry.url, text: entry.title || entry.url }),
      h("span", { class: "entry-outcome", text: OUTCOME_NAMES[entry.stage] ?? entry.stage })),
    h("div", { class: "entry-meta", text: words.join(" · ") }),
    h("div", { class: "entry-where", title: present[0] ?? entry.folder, text: present.length ? baseName(present[0]) + " — " + entry.folder : entry.folder }),
    actions);
  return node;
}

function showEmpty() {
  const list = $("history-list");
  show($("history-empty"), list.children.length === 0);
  $("history-clear").disabled = list.children.length === 0;
}

async function load({ more = false } = {}) {
  const ticket = ++asked;
  const query = { search: $("history-search").value.trim(), outcome: $("history-outcome").value, limit: PAGE };
  if (more) query.cursor = next;
  const reply = await api("/api/history", query);
  if (ticket !== asked) return;
  const msg = $("history-msg");
  if (!reply.ok) {
    setText(msg, reply.error);
    return;
  }
  setText(msg, "");
  const list = $("history-list");
  if (!more) list.replaceChildren();
  for (const entry of reply.entries ?? []) list.append(entryNode(entry));
  next = reply.next ?? null;
  show($("history-more"), next !== null);
  showEmpty();
}

export function reloadHistory() {
  if ($("history").open) load();
}

function askClear() {
  const dialog = $("history-clear-dialog");
  dialog.returnValue = "";
  dialog.showModal();
  dialog.addEventListener("close", async () => {
    if (dialog.returnValue !== "ok") return;
    const reply = await api("/api/history/clear", {});
    if (!reply.ok) toast(reply.error);
    load();
  }, { once: true });
}

export function wireHistory(context) {
  pollNow = context.pollNow;
  $("history").addEventListener("toggle", reloadHistory);
  $("history-search").addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(load, SEARCH_PAUSE);
  });
  $("history-outcome").addEventListener("change", () => load());
  $("history-more").addEventListener("click", () => load({ more: true }));
  $("history-clear").addEventListener("click", askClear);
}
