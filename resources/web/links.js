// The links field: the links a paste holds, and links dropped anywhere on the window.
import { $ } from "./dom.js";

// The links a text holds, counted as the program takes them out (it alone decides which
// are the same video).
const LINK = /https?:\/\/[^\s"'<>`,\u0080-\uffff]+/gi;

// Trimmed, non-empty lines, each sent once; the program takes the links out of them.
// links: how many links the lines hold in all.
export function parseLinks(text) {
  const lines = String(text ?? "").split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
  const urls = [...new Set(lines)];
  const links = urls.reduce((count, line) => count + (line.match(LINK)?.length ?? 0), 0);
  return { urls, repeats: lines.length - urls.length, links };
}

function droppedText(data) {
  const list = data.getData("text/uri-list");
  if (list) return list.split(/\r?\n/).filter((line) => line && !line.startsWith("#")).join("\n");
  return data.getData("text/plain");
}

function carriesText(event) {
  const types = [...(event.dataTransfer?.types ?? [])];
  return types.includes("text/uri-list") || types.includes("text/plain");
}

// onLinks(text) is told after the dropped links were added to the field.
export function wireDrop(onLinks) {
  const field = $("urls");
  let depth = 0;
  const marking = (on) => document.body.classList.toggle("dropping", on);
  document.addEventListener("dragenter", (event) => {
    if (!carriesText(event)) return;
    depth++;
    marking(true);
  });
  document.addEventListener("dragleave", () => {
    depth = Math.max(0, depth - 1);
    if (!depth) marking(false);
  });
  document.addEventListener("dragover", (event) => {
    if (!carriesText(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (event) => {
    depth = 0;
    marking(false);
    if (!carriesText(event)) return;
    event.preventDefault();
    const text = droppedText(event.dataTransfer).trim();
    if (!text) return;
    const before = field.value.replace(/\s+$/, "");
    field.value = before ? `${before}\n${text}` : text;
    field.focus();
    onLinks(field.value);
  });
}
