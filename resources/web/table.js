// The program's table of media kinds, served with the settings: which files are videos and
// subtitles, the names of subtitle languages and of the modes. The page keeps no copy.
import { extension } from "./dom.js";

let table = { video: [], subtitles: [], languages: [], modes: [], audio: [], audioFormats: [] };
let version = 0;

export function setMediaTable(media) {
  if (!media || typeof media !== "object") return;
  table = {
    video: media.video ?? [],
    subtitles: media.subtitles ?? [],
    languages: media.languages ?? [],
    modes: media.modes ?? [],
    audio: media.audio ?? [],
    audioFormats: media.audio_formats ?? [],
  };
  version++;
}

// Counts the tables taken: what was built from an older one is built again.
export function tableVersion() {
  return version;
}

export function isVideo(path) {
  return table.video.includes(extension(path));
}

export function isAudio(path) {
  return table.audio.includes(extension(path));
}

export function isSubtitle(path) {
  return table.subtitles.includes(extension(path));
}

// "ko" -> "한국어"; a language without a name shows its tag.
export function languageName(tag) {
  if (!tag) return "";
  return table.languages.find((language) => language.tag === tag)?.name ?? tag;
}

export function modeLabel(mode) {
  return table.modes.find((known) => known.name === mode)?.label ?? String(mode ?? "");
}

// A mode that wants subtitles and no video has no quality to name.
export function wantsOnlySubtitles(wants) {
  return Boolean(wants && !wants.video && wants.subtitles);
}

// The sound alone has no picture: no quality cap applies to it.
export function wantsOnlySound(wants) {
  return Boolean(wants && wants.audio && !wants.video);
}

// The audio formats as the settings offer them; the first is the one an unknown value reads as.
export function audioFormats() {
  return table.audioFormats;
}

function audioFormatOf(name) {
  return table.audioFormats.find((format) => format.name === name) ?? table.audioFormats[0];
}

// The choice as the settings name it: "M4A (원본 그대로)"; an unknown value is the first format's.
export function audioFormatLabel(name) {
  return audioFormatOf(name)?.label ?? "";
}

// Whether the format is always made by converting the sound (MP3).
export function audioFormatConverts(name) {
  return Boolean(audioFormatOf(name)?.converts);
}

// What a file saved in that format is: "M4A", whether its sound was kept or converted.
export function audioFileKind(name) {
  return audioFormatOf(name)?.file_kind ?? "";
}

export function modeWants(mode) {
  return table.modes.find((known) => known.name === mode)?.wants;
}
