// The engine the page's tests run: a copy of the compiled stand-in (DABORI_STAND_IN) with the
// script below at its end, in the layout tests/stand_in/script_file.h describes. The tests
// control it through files in its folder: "go" lets a waiting download or probe finish,
// "go-update" an engine update, which leaves "updated"; the links' own words name other
// gates. Every call's arguments are appended to calls.log there.
import fs from "node:fs";
import path from "node:path";

const TRAILER_MARK = "\n#dabori-stand-in-script#";
const LENGTH_DIGITS = 12;
const GATE_SECONDS = 60;

const TITLE = "다보리 시험 영상 <b>굵게</b>";
const STEM = "다보리 시험 영상";
const THUMB = "data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 viewBox=%220 0 16 9%22%3E%3Crect width=%2216%22 height=%229%22 fill=%22%23356%22/%3E%3Ccircle cx=%228%22 cy=%224.5%22 r=%222.5%22 fill=%22%23a8895c%22/%3E%3C/svg%3E";
const VIDEO_PROBE = { id: "v1", title: TITLE, uploader: "다보리 채널", duration: 754, thumbnail: THUMB,
  formats: [{ height: 1080, vcodec: "avc1" }, { height: 1080, vcodec: "vp9" }, { height: 720, vcodec: "avc1" }, { height: null, vcodec: "none", acodec: "mp4a.40.2" }] };
const LIVE_PROBE = { id: "live1", title: "생방송", is_live: true, live_status: "is_live", formats: [] };
const LIST_PROBE = { _type: "playlist", title: "시험 재생목록", uploader: "다보리 채널",
  entries: [{ duration: 60, thumbnail: THUMB }, { duration: 90 }] };
const VTT = "WEBVTT\n\n00:01.000 --> 00:03.000\n안녕하세요, 다보리 시험 자막입니다.\n";
const SRT = "1\n00:00:01,000 --> 00:00:03,000\n안녕하세요, 다보리 시험 자막입니다.\n\n2\n00:00:03,500 --> 00:00:05,000\n두 번째 줄입니다.\n";

const print = (text) => ({ do: "print", text });
const line = (text) => print(`${text}\n`);
const exit = (code) => ({ do: "exit", code });
const await_ = (name) => ({ do: "await", name, limit: GATE_SECONDS });
const write = (path, text) => ({ do: "write", path, text });
const when = (conditions, ...then) => ({ do: "if", when: conditions, then });
const unless = (conditions, ...then) => ({ do: "unless", when: conditions, then });
const json = (value) => line(JSON.stringify(value));

// A line of the engine's download progress template (fields apart by \x1f).
const progressLine = (fields) => line(["@D@", ...fields].join("\x1f"));
const progress = (status, downloaded) =>
  progressLine([status, downloaded, 50000000, "NA", 3145728, 7, "NA", "NA", "NA", "NA", TITLE]);
const saved = (path) => [write(path, "video"), line(`@F@${path}`)];

const update = [
  await_("go-update"), { do: "mark", name: "updated" },
  line("Latest version: 2025.04.30 from yt-dlp/yt-dlp"),
  line("yt-dlp is up to date (2025.04.30 from yt-dlp/yt-dlp)"), exit(0),
];

const probe = [
  when({ url: "*wait*" }, await_("go-probe")),
  when({ url: "*live*" }, json(LIVE_PROBE), exit(0)),
  when({ url: "*list*" }, json(LIST_PROBE), exit(0)),
  json(VIDEO_PROBE), exit(0),
];

// A playlist of three items, the second held until "go-list".
const playlist = [1, 2, 3].flatMap((i) => [
  progressLine(["downloading", 5000000, 10000000, "NA", 1000000, 5, "NA", "NA", i, 3, `항목 ${i}`]),
  ...(i === 2 ? [await_("go-list")] : []),
  ...saved(`{out}/항목 ${i}.mp4`),
]).concat(exit(0));

// "listfail": a playlist of two whose first item fails, the second held until "go-listfail".
const failingPlaylist = [
  progressLine(["downloading", 0, 10000000, "NA", 1000000, 5, "NA", "NA", 1, 2, "항목 1"]),
  line("ERROR: [youtube] item1: Video unavailable. This video has been removed by the uploader"),
  progressLine(["downloading", 5000000, 10000000, "NA", 1000000, 5, "NA", "NA", 2, 2, "항목 2"]),
  await_("go-listfail"),
  ...saved("{out}/항목 2.mp4"), exit(1),
];

// "garbage": the engine's refusal of the link comes a while before its end, at "go-garbage".
const refusal = [
  line("ERROR: [generic] 'garbage' is not a valid URL. Set --default-search \"ytsearch\" (or run  yt-dlp \"ytsearch:garbage\" ) to search YouTube"),
  await_("go-garbage"), exit(1),
];

// "slow" moves on for two minutes; "wait" stops at 42 % until "go".
const slowly = Array.from({ length: 600 }, (_, n) => [progress("downloading", 1000000 + n * 10000), { do: "sleep", seconds: 0.2 }]).flat();

const download = [
  // "nojs": the runtime is missing until a Deno is installed beside the engine.
  when({ url: "*nojs*" }, unless({ exists: "{control}/deno" },
    line("ERROR: [youtube] nojs1: No supported JavaScript runtime could be found. Only deno is enabled by default"),
    exit(1))),
  when({ url: "*bot*" }, unless({ arg: "--cookies-from-browser" },
    line("ERROR: [youtube] bot1: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies for the authentication."),
    exit(1))),
  when({ url: "*403*" }, unless({ marked: "updated" },
    line("ERROR: unable to download video data: HTTP Error 403: Forbidden"), exit(1))),
  // "steps": the subtitle first, held at 75 % until "go-sub", then the video.
  when({ url: "*steps*" },
    line(`[info] Writing video subtitles to: {out}/${STEM}.ko.vtt`),
    progressLine(["downloading", 15000, 20000, "NA", 2000, 0, "NA", "NA", "NA", "NA", TITLE]),
    await_("go-sub")),
  when({ url: "*listfail*" }, ...failingPlaylist),
  when({ url: "*list*" }, ...playlist),
  when({ url: "*garbage*" }, ...refusal),
  // "kept": a video already in the folder stays, unless it is to be replaced.
  when({ url: "*kept*", exists: `{out}/${STEM}.mp4` }, unless({ arg: "--skip-download" }, unless({ arg: "--force-overwrites" },
    line(`[download] {out}/${STEM}.mp4 has already been downloaded`), exit(0)))),
  progress("downloading", 1000000),
  // "hold-NAME" in a link holds its download until the file "go-NAME" appears.
  when({ url: "*hold-*" }, await_("go-{after:hold-}")),
  when({ url: "*slow*" }, ...slowly),
  unless({ url: "*slow*" }, when({ url: "*wait*" }, progress("downloading", 21000000), await_("go"))),
  progress("finished", 50000000),
  // The sound alone, in the format asked for.
  when({ arg: "--extract-audio" },
    when({ arg: "mp3" }, ...saved(`{out}/${STEM}.mp3`)),
    unless({ arg: "mp3" }, ...saved(`{out}/${STEM}.m4a`)),
    exit(0)),
  unless({ arg: "--skip-download" }, ...saved(`{out}/${STEM}.mp4`)),
  when({ arg: "--write-subs" },
    line(`[info] Writing video subtitles to: {out}/${STEM}.ko.vtt`),
    write(`{out}/${STEM}.ko.vtt`, VTT), write(`{out}/${STEM}.ko.srt`, SRT)),
];

function script(folder) {
  return {
    control: folder,
    always: [
      { do: "append", path: "{control}/calls.log", text: "{args}\n" },
      when({ arg: "--version" }, line("2025.04.30"), exit(0)),
      when({ arg: "-U" }, ...update),
      when({ arg: "-J" }, ...probe),
      ...download,
    ],
    rules: [],
    parts: {},
  };
}

// The stand-in's bytes with that script at their end.
export function standIn(steps) {
  const program = process.env.DABORI_STAND_IN;
  if (!program) throw new Error("DABORI_STAND_IN names the compiled engine stand-in");
  const text = Buffer.from(JSON.stringify(steps), "utf8");
  const trailer = TRAILER_MARK + String(text.length).padStart(LENGTH_DIGITS, "0");
  return Buffer.concat([fs.readFileSync(program), text, Buffer.from(trailer, "utf8")]);
}

// A Deno that answers "--version" as Deno 2.9.6 does and fails at anything else.
export function denoStandIn() {
  return standIn({
    control: ".",
    always: [when({ arg: "--version" }, line("deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)"), exit(0)), exit(1)],
    rules: [],
    parts: {},
  });
}

// Writes the engine as folder/name, its gates and calls.log in folder.
export function writeEngine(folder, name) {
  const target = path.join(folder, name);
  fs.writeFileSync(target, standIn(script(folder)));
  fs.chmodSync(target, 0o755);
  return target;
}
