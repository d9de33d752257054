// What the program says of its store: how its file was opened, and the last write that
// failed. Each shows until it is closed; a new failure shows again.
import { $, setText, show } from "./dom.js";

let noticeClosed = false;
let closedFailure = "";
let failure = "";

export function showLibrary(library) {
  failure = library?.failure ?? "";
  const text = [
    noticeClosed ? "" : library?.notice ?? "",
    failure !== closedFailure ? failure : "",
  ].filter(Boolean).join("\n");
  setText($("library-text"), text);
  show($("library-notice"), text !== "");
}

export function wireLibrary() {
  $("library-close").addEventListener("click", () => {
    noticeClosed = true;
    closedFailure = failure;
    show($("library-notice"), false);
  });
}
