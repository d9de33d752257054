// The job list: running jobs first, then the waiting ones in queue order, then the finished
// ones, newest first; one card per job, updated in place on every poll.
import { api } from "./api.js";
import { isFinal, retryAfterTask, setPollNow, videoFile } from "./actions.js";
import { openFinishedBatches } from "./batches.js";
import { makeCard, updateCard } from "./card.js";
import { isOnline, onConnection } from "./connection.js";
import { $, setText, show } from "./dom.js";
import { rememberQuality } from "./media.js";
import { onMaintEnd } from "./tools.js";

const cards = new Map();      // id -> { node, refs, signature }
const seenUnfinished = new Set();
const finishedAt = new Map(); // id -> when this page first saw it finished
let pollNow = () => {};

export function hasUnfinished(jobs) {
  return jobs.some((job) => !isFinal(job));
}

const RANK = { running: 0, queued: 1 };

function ordered(jobs) {
  const rank = (job) => RANK[job.state] ?? 2;
  const when = (job) => finishedAt.get(job.id) ?? 0;
  return jobs
    .map((job, index) => ({ job, index }))
    .sort((a, b) => rank(a.job) - rank(b.job)
      || (rank(a.job) === 2 ? when(b.job) - when(a.job) || b.index - a.index : a.index - b.index))
    .map(({ job }) => job);
}

// Bookkeeping when a job is first seen finished: when it ended, and the quality its new file
// was saved at.
function noteFinished(job) {
  if (!isFinal(job)) {
    seenUnfinished.add(job.id);
    return;
  }
  if (finishedAt.has(job.id)) return;
  finishedAt.set(job.id, seenUnfinished.has(job.id) ? Date.now() : Number(job.created) * 1000 || 0);
  if (job.state === "done" && job.stage !== "skipped") rememberQuality(videoFile(job), job.opts?.quality);
}

function summary(jobs) {
  if (!jobs.length) return "";
  const done = jobs.filter((job) => job.state === "done").length;
  const running = jobs.filter((job) => job.state === "running").length;
  const failed = jobs.filter((job) => job.state === "error").length;
  const parts = [`${done}/${jobs.length} 완료`];
  if (running) parts.push(`${running}개 받는 중`);
  if (failed) parts.push(`실패 ${failed}개`);
  return parts.join(" · ");
}

// A card about to go: where focus should land if it was inside it.
function focusTarget(node) {
  const next = node.nextElementSibling ?? node.previousElementSibling;
  return next?.querySelector("button:not([disabled])") ?? $("urls");
}

function dropCard(id, card) {
  const hadFocus = card.node.contains(document.activeElement);
  const target = hadFocus ? focusTarget(card.node) : null;
  card.node.remove();
  cards.delete(id);
  target?.focus();
}

export function showJobs(jobs) {
  const list = $("jobs");
  const byId = new Map(jobs.map((job) => [job.id, job]));
  for (const [id, card] of cards) {
    if (!byId.has(id)) dropCard(id, card);
  }
  for (const job of jobs) noteFinished(job);
  ordered(jobs).forEach((job, index) => {
    let card = cards.get(job.id);
    if (!card) {
      card = makeCard(job);
      cards.set(job.id, card);
    }
    updateCard(card, job);
    if (list.children[index] !== card.node) list.insertBefore(card.node, list.children[index] ?? null);
  });
  openFinishedBatches(byId);
  setText($("jobs-count"), summary(jobs));
  show($("jobs-empty"), jobs.length === 0);
  $("clear").disabled = !isOnline() || !jobs.some(isFinal);
}

export function wireJobs(context) {
  pollNow = context.pollNow;
  setPollNow(pollNow);
  $("clear").addEventListener("click", () => api("/api/clear", {}).then(pollNow));
  onMaintEnd(retryAfterTask);
  onConnection((ok) => {
    for (const button of $("jobs").querySelectorAll("button:not(.link)")) button.disabled = !ok;
    $("clear").disabled = !ok;
  });
}
