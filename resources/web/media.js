// What the page learned about links and files on its own: the probe's facts per link, and
// the quality each video file was saved at by this page.
const PROBED_KEY = "dabori.probed";
const KEPT_KEY = "dabori.kept";
const KEPT_LIMIT = 500;

function load(storage, key) {
  try {
    const value = JSON.parse(storage.getItem(key) ?? "{}");
    return value && typeof value === "object" ? value : {};
  } catch {
    return {};
  }
}

function store(storage, key, value) {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only costs the thumbnails and the quality notes.
  }
}

const probed = load(sessionStorage, PROBED_KEY);
const kept = load(localStorage, KEPT_KEY);

export function rememberProbe(url, info) {
  probed[url] = { thumbnail: info.thumbnail || "", duration: Number(info.duration) || 0, kind: info.kind };
  store(sessionStorage, PROBED_KEY, probed);
}

export function probeOf(url) {
  return probed[url] ?? null;
}

export function rememberQuality(path, quality) {
  if (!path) return;
  delete kept[path];
  kept[path] = quality ?? "best";
  const paths = Object.keys(kept);
  for (const old of paths.slice(0, Math.max(0, paths.length - KEPT_LIMIT))) delete kept[old];
  store(localStorage, KEPT_KEY, kept);
}

// The quality the file was saved at, or undefined when this page did not save it.
export function keptQuality(path) {
  return kept[path];
}
