// "받기가 끝나면 저장 폴더 열기": the folder opens once per download request, when every job
// of that request has ended, and not once for each job.
import { api } from "./api.js";
import { opensAfter } from "./options.js";

const FINAL = new Set(["done", "error", "canceled"]);
let batches = []; // the job ids of each request still running

export function noteBatch(ids) {
  if (ids?.length) batches.push(new Set(ids));
}

// byId: the jobs of the latest poll; a job that is gone from it counts as ended.
export function openFinishedBatches(byId) {
  batches = batches.filter((ids) => {
    const jobs = [...ids].map((id) => byId.get(id)).filter(Boolean);
    if (jobs.some((job) => !FINAL.has(job.state))) return true;
    const done = jobs.find((job) => job.state === "done");
    if (done && opensAfter()) api("/api/open", { path: done.opts?.outdir ?? "" });
    return false;
  });
}
