// Whether the program answers, and whether it is still the run that served this page.
import { $, setText, show } from "./dom.js";

let online = true;
let started = null;
const listeners = [];

export function isOnline() {
  return online;
}

export function onConnection(listener) {
  listeners.push(listener);
}

export function setOnline(ok) {
  if (ok === online) return;
  online = ok;
  document.body.classList.toggle("offline", !ok);
  // Nothing here can reach the program meanwhile: the form and the tools sleep.
  $("start-form").inert = !ok;
  $("tools").inert = !ok;
  const banner = $("offline");
  setText(banner, ok ? "" : "다보리 프로그램과 연결이 끊겼습니다. 프로그램이 닫혔다면 다시 실행해 주세요. 다시 연결되면 이 안내는 저절로 사라집니다.");
  show(banner, !ok);
  for (const listener of listeners) listener(ok);
}

// True when the tools record comes from another run than the first one seen: the page then
// reloads itself rather than show that run's queue as if it were this one's.
export function isAnotherRun(tools) {
  const run = tools?.started;
  if (run === undefined || run === null) return false;
  if (started === null) started = run;
  return run !== started;
}
