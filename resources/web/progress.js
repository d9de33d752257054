// What a running job's progress means to the user: which step of its item it is in
// (subtitle or video), and a percentage that never runs backwards within one step.
import { byteSize, megabytesPerSecond, timeLeft } from "./dom.js";
import { isSubtitle, isVideo } from "./table.js";

// A subtitle file is a few hundred kilobytes at most; a video step is far bigger.
const SUBTITLE_BYTES = 1048576;
const DOWNLOADING = new Set(["downloading", "subtitles"]);
const AGAIN = new Set(["retrying", "updating_engine"]);

const memos = new Map(); // job id -> { item, step, shown, videoSeen }

function stepOf(job, memo) {
  const wants = job.wants ?? { video: true, subtitles: false };
  if (!wants.video && wants.subtitles) return "sub";
  if (!wants.subtitles || memo.videoSeen) return "video";
  if (job.step === "subtitles") return "sub";
  const files = job.files ?? [];
  const subListed = files.some(isSubtitle);
  const videoListed = files.some(isVideo);
  const small = (Number(job.total) || 0) < SUBTITLE_BYTES;
  return subListed && !videoListed && small ? "sub" : "video";
}

export function forgetProgress(id) {
  memos.delete(id);
}

// { percent, step, label, stats } for a running job; the label replaces the bare "받는 중".
export function runningView(job) {
  let memo = memos.get(job.id);
  const item = Number(job.item) || 0;
  if (!memo || memo.item !== item) {
    memo = { item, step: "", shown: 0, videoSeen: false };
    memos.set(job.id, memo);
  }
  const raw = Math.max(0, Math.min(100, Number(job.percent) || 0));
  const downloading = DOWNLOADING.has(job.step);
  if (downloading) {
    const step = stepOf(job, memo);
    if (step === "video") memo.videoSeen = true;
    memo.shown = step === memo.step ? Math.max(memo.shown, raw) : raw;
    memo.step = step;
  } else {
    // A run that starts again starts its percentage again.
    memo.shown = AGAIN.has(job.step) ? raw : Math.max(memo.shown, raw);
  }
  const step = memo.step;

  const stepName = step === "sub" ? "자막 받는 중" : job.wants?.audio ? "소리 받는 중" : "영상 받는 중";
  let label = downloading ? stepName : job.phase;
  if (job.items > 0) label = `${job.item}/${job.items} · ${label}`;

  const stats = [];
  if (downloading) {
    const speed = step === "video" ? megabytesPerSecond(job.speed) : "";
    if (speed) stats.push(speed);
    if (memo.shown < 99) {
      const left = timeLeft(job.eta);
      if (left) stats.push(left);
    }
    if (step === "video" && job.total >= SUBTITLE_BYTES && job.downloaded > 0) {
      stats.push(`${byteSize(job.downloaded)} / ${byteSize(job.total)}`);
    }
  }
  return { percent: memo.shown, step, label, stats };
}
