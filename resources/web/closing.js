// The question before the app window closes mid-download. The web view and the control window
// ask in a dialog of the program's own; a browser's app window (its address ends in the mark
// below) can only be asked by its page, in the browser's own words. A tab in browser mode
// stops nothing when it closes, and never asks.
const APP_WINDOW_MARK = "#app-window";

let asking = false;

function ask(event) {
  event.preventDefault();
  event.returnValue = "";  // Chromium and Edge before 119 ask only when it is set
}

// Asks while jobs run or wait; a listener only then, so that an idle page closes at once.
export function askBeforeClosing(unfinished) {
  const wanted = unfinished && location.hash === APP_WINDOW_MARK;
  if (wanted === asking) return;
  asking = wanted;
  if (wanted) addEventListener("beforeunload", ask);
  else removeEventListener("beforeunload", ask);
}
