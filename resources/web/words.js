// The names the page gives to qualities and failures.

export function qualityName(quality) {
  return /^\d+$/.test(String(quality ?? "")) ? `${quality}p 이하` : "최고 화질";
}

// What a saved video's height says beside the chosen cap: "720p", marked when the cap had
// nothing to offer and the download took a higher one.
export function heightWords(height, quality) {
  if (!(Number(height) > 0)) return [];
  const words = [`${height}p`];
  if (/^\d+$/.test(String(quality ?? "")) && Number(height) > Number(quality)) {
    words.push(`${quality}p 이하가 없어 더 높은 화질로 받았습니다`);
  }
  return words;
}

const HANGUL = /[\uAC00-\uD7A3]/;
// The engine's own lines ("[download] 제목 does not pass filter…", "ERROR: [youtube] …"): a
// Korean title inside one does not make it the program's explanation.
const ENGINE_LINE = /^(\[[\w:-]+\]|(ERROR|WARNING):|https?:\/\/)/i;
// "RuntimeError: " and the like: a name for the program's developers, not for the user.
const KIND_NAME = /^[A-Za-z_][\w.]*: (?=[^\n]*[\uAC00-\uD7A3])/;
const UNWORDED_ERROR =
  "받지 못했습니다. [다시 받기]로 한 번 더 해 보시고, 그래도 안 되면 위쪽의 [엔진 업데이트]를 눌러 주세요.";
const UNWORDED_WARNING = "일부를 받지 못했습니다. 아래 [자세히]에서 엔진이 남긴 말을 볼 수 있습니다.";

// The worded explanation (the message's first paragraph) and the engine's own text after it.
export function explain(text, { warning = false } = {}) {
  const message = String(text ?? "").trim().replace(KIND_NAME, "");
  if (!message) return { explanation: "", detail: "" };
  const cut = message.indexOf("\n\n");
  const head = cut < 0 ? message : message.slice(0, cut).trim();
  const rest = cut < 0 ? "" : message.slice(cut + 2).trim();
  if (HANGUL.test(head) && !ENGINE_LINE.test(head)) return { explanation: head, detail: rest };
  return { explanation: warning ? UNWORDED_WARNING : UNWORDED_ERROR, detail: message };
}
