// Every call to the program goes through here, so every reply is an envelope
// {ok, error?, ...} and a failure never throws into the page.

const GONE = "프로그램과 연결하지 못했습니다.";
const MISSING = "이 기능은 아직 쓸 수 없습니다.";

// With a deadline (ms), no whole answer in that time counts as no connection: whatever holds
// the port (a program that hangs, another program that took it after this one closed) must
// not keep the page waiting for ever.
export async function api(path, body, { deadline } = {}) {
  const init = body === undefined
    ? { method: "GET", cache: "no-store" }
    : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const abort = deadline ? new AbortController() : null;
  const timer = abort ? setTimeout(() => abort.abort(), deadline) : 0;
  if (abort) init.signal = abort.signal;
  try {
    return await answer(path, init);
  } finally {
    clearTimeout(timer);
  }
}

async function answer(path, init) {
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    return { ok: false, error: GONE, gone: true };
  }
  let reply;
  try {
    reply = await res.json();
  } catch {
    return { ok: false, error: `${GONE} (응답 ${res.status})`, gone: res.status >= 500 || Boolean(init.signal?.aborted) };
  }
  if (!reply || typeof reply !== "object") return { ok: false, error: GONE };
  if (reply.ok === false && reply.error === "not found") return { ...reply, error: MISSING, missing: true };
  return reply;
}
