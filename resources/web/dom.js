// Small DOM and formatting helpers. Text from the program always goes in as text, never as HTML.

export const $ = (id) => document.getElementById(id);

export function h(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function setText(node, text) {
  const value = text ?? "";
  if (node.textContent !== value) node.textContent = value;
}

export function show(node, visible) {
  node.hidden = !visible;
}

// 3725 -> "1:02:05", 65 -> "1:05"
export function clock(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return hh > 0 ? `${hh}:${String(mm).padStart(2, "0")}:${ss}` : `${mm}:${ss}`;
}

// Nothing under a second: "0초 남음" at the end of a file says nothing.
export function timeLeft(seconds) {
  if (seconds === null || seconds === undefined) return "";
  const s = Math.round(Number(seconds) || 0);
  if (s < 1) return "";
  if (s < 60) return `${s}초 남음`;
  if (s < 3600) return `${Math.floor(s / 60)}분 ${s % 60}초 남음`;
  return `${Math.floor(s / 3600)}시간 ${Math.floor((s % 3600) / 60)}분 남음`;
}

export function megabytesPerSecond(bytesPerSecond) {
  const v = Number(bytesPerSecond) || 0;
  return v > 0 ? `${(v / 1048576).toFixed(1)} MB/s` : "";
}

// 1536 -> "2 KB", 5 MiB -> "5.0 MB", 3 GiB -> "3.00 GB"; nothing for none.
export function byteSize(bytes) {
  const v = Number(bytes) || 0;
  if (v <= 0) return "";
  if (v < 1048576) return `${Math.max(1, Math.round(v / 1024))} KB`;
  if (v < 1073741824) return `${(v / 1048576).toFixed(1)} MB`;
  return `${(v / 1073741824).toFixed(2)} GB`;
}

export function baseName(path) {
  return String(path ?? "").split(/[\\/]/).pop();
}

export function extension(path) {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot).toLowerCase() : "";
}

let toastTimer = 0;
export function toast(message) {
  const node = $("toast");
  node.textContent = message;
  node.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { node.hidden = true; }, 4000);
}
