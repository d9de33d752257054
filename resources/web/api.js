// Every call to the program goes through here, so every reply is an envelope
// {ok, error?, ...} and a failure never throws into the page.

const GONE = "프로그램과 연결하지 못했습니다.";
const MISSING = "이 기능은 아직 쓸 수 없습니다.";

export async function api(path, body) {
  const init = body === undefined
    ? { method: "GET", cache: "no-store" }
    : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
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
    return { ok: false, error: `${GONE} (응답 ${res.status})`, gone: res.status >= 500 };
  }
  if (!reply || typeof reply !== "object") return { ok: false, error: GONE };
  if (reply.ok === false && reply.error === "not found") return { ...reply, error: MISSING, missing: true };
  return reply;
}
