// The engine's command line for one download job.
#include <system_error>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/engine/progress.h"
#include "base/failure.h"

namespace dabori {

namespace {

template <std::size_t N>
std::string with_fields(std::string_view hook, std::string_view tag, const std::array<std::string_view, N>& fields) {
  std::string line = std::string(hook) + ":" + std::string(tag);
  for (const std::string_view field : fields) (line += progress::SEP) += field;
  return line;
}

bool is_digit_run(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The best AAC as it came; the best sound of any kind only where ffmpeg can make it AAC.
// Sound-only formats alone: the engine would take a video already in the folder under the
// same name for its download and delete it once the sound is out.
constexpr const char* AAC_FIRST = "ba[acodec^=mp4a]/ba[ext=m4a]";
constexpr const char* ANY_SOUND = "ba";

// What the engine is asked for a sound-only download. Tags and cover art need ffmpeg (the
// engine's tag writer is ffmpeg), so without it the file is saved as it came.
std::vector<std::string> audio_args(const AudioFormatInfo& format, bool ffmpeg_found) {
  if (!ffmpeg_found) {
    if (format.converts) throw Failure(MP3_NEEDS_FFMPEG);
    return {"-f", AAC_FIRST};
  }
  std::vector<std::string> args = {"-f", format.converts ? ANY_SOUND : std::string(AAC_FIRST) + "/" + ANY_SOUND,
                                   "--extract-audio", "--audio-format", std::string(format.name)};
  if (format.converts) args.insert(args.end(), {"--audio-quality", std::to_string(MP3_KBITS) + "K"});
  // The uploader as the artist; without one, the engine's own choice.
  args.insert(args.end(), {"--embed-metadata", "--parse-metadata", "%(uploader|)s:%(meta_artist)s", "--embed-thumbnail"});
  return args;
}

}  // namespace

const char* const MP3_NEEDS_FFMPEG =
    "MP3로 바꾸려면 ffmpeg가 필요한데 찾지 못했습니다.\n→ 화면 오른쪽 위 ffmpeg 옆의 [복구 설치]를 누른 뒤 다시 받아 주세요. "
    "ffmpeg 없이 받으려면 설정에서 소리 형식을 'M4A (원본 그대로)'로 바꿔 주세요.";

const std::string TMPL_DL = with_fields("download", progress::DOWNLOAD_TAG, progress::DOWNLOAD_FIELDS);
const std::string TMPL_PP = with_fields("postprocess", progress::POSTPROCESS_TAG, progress::POSTPROCESS_FIELDS);
const std::string TMPL_FILE = "after_move:" + std::string(progress::FILE_TAG) + std::string(progress::FILE_FIELD);
const std::string TMPL_NAME = with_fields("video", progress::NAME_TAG, progress::NAME_FIELDS);

std::optional<std::string> cookies_browser(const Json& cookies) {
  const std::string browser = json_truthy(cookies) ? json_text(cookies) : std::string();
  if (browser.empty() || browser == "none") return std::nullopt;
  return browser;
}

std::vector<std::string> cookies_args(const Json& cookies) {
  const auto browser = cookies_browser(cookies);
  return browser ? std::vector<std::string>{"--cookies-from-browser", *browser} : std::vector<std::string>{};
}

std::string build_format(const Json& opts) {
  const std::string quality = member_text(opts, "quality", "best");
  const std::string cap = is_digit_run(quality) ? "[height<=" + quality + "]" : "";
  const std::string video = "bv*" + cap;
  return video + "[vcodec^=avc1]+ba[acodec^=mp4a]/" + video + "[vcodec^=avc1]+ba/" + video +
         "[vcodec^=vp9]+ba/" + video + "+ba/b" + cap + "/b";
}

std::vector<std::string> build_args(const Folders& folders, const std::string& url, const Json& opts) {
  const auto engine = ytdlp_path(folders);
  if (!engine) throw Failure("엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.");

  const fs::path outdir = engine_detail::outdir_of(opts);
  std::error_code ec;
  fs::create_directories(outdir, ec);
  if (ec)
    throw Failure("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n" + ec.message());

  const ModeWants wants = wants_of(mode_in(opts));
  std::vector<std::string> args = {
      *engine,
      "--encoding", "utf-8",
      "--newline",
      "--no-colors",
      "--no-warnings",
      "--ignore-config",
      "--progress",
      "--progress-template", TMPL_DL,
      "--progress-template", TMPL_PP,
      "--print", TMPL_FILE,
      "--no-quiet",
      "--paths", to_utf8(outdir),
      // Cut by bytes: a Korean title of 100 characters is 300 bytes, past ext4's 255.
      "-o", "%(title).200B.%(ext)s",
      "--windows-filenames",
      "--trim-filenames", "120",
      // Asked for when the user chose to replace a file kept from an earlier download.
      member_set(opts, "overwrite") ? "--force-overwrites" : "--no-overwrites",
      "--continue",
      // Files carry the time they were saved, not the server's Last-Modified: the
      // reconciliation tells this run's files by that time.
      "--no-mtime",
      "--no-playlist",
      "--retries", "10",
      "--fragment-retries", "10",
      "--concurrent-fragments", "4",
      // "?" after the operator: an item without live_status passes instead of failing.
      "--match-filters", "!is_live & live_status!=?is_upcoming",
      "--ignore-errors",
      // Before anything is written: the name that no other job may write meanwhile.
      "--print", TMPL_NAME,
  };
  const auto ffmpeg = ffmpeg_path(folders);
  if (ffmpeg) args.insert(args.end(), {"--ffmpeg-location", to_utf8(from_utf8(*ffmpeg).parent_path())});
  if (wants.video) {
    args.insert(args.end(), {"-f", build_format(opts), "--merge-output-format", "mp4"});
  } else if (wants.audio) {
    const std::vector<std::string> sound = audio_args(audio_format_in(opts), ffmpeg.has_value());
    args.insert(args.end(), sound.begin(), sound.end());
  } else {
    args.push_back("--skip-download");
  }
  if (wants.subtitles)
    args.insert(args.end(), {"--write-subs", "--write-auto-subs", "--sub-langs", subtitle_languages_arg(),
                             "--sleep-subtitles", "1", "--convert-subs", "srt"});
  // The items of a playlist the user chose, by the engine's numbers.
  if (const std::string items = member_text(opts, "playlist_items"); !items.empty())
    args.insert(args.end(), {"--playlist-items", items});
  const std::vector<std::string> cookies = cookies_args(json_member(opts, "cookies"));
  args.insert(args.end(), cookies.begin(), cookies.end());
  args.insert(args.end(), {"--", url});
  return args;
}

}  // namespace dabori
