/*
 * Builds a small media site in a temporary folder and serves it while recording what is asked for.
 * Most links lead to files written by the constructor; titled links write theirs when called, and
 * the slow video is sent by a handler of its own from the clip's bytes. The server's threads and
 * the test share the two request logs under one mutex. Construction goes from files to routes to
 * port to the song page, and serving starts last, so no request meets a half-made file.
 */
#include "support/media_site.h"

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/json.h"
#include "base/path_text.h"
#include "platform/process.h"
#include "support/background_server.h"

namespace dabori::test {

namespace fs = std::filesystem;

namespace {

// The two cue texts joined by a space are MediaSite::KO_TEXT; change them together.
const char* const KO_VTT =
    "WEBVTT\n\n"
    "00:00:00.000 --> 00:00:01.000\n안녕하세요\n\n"
    "00:00:01.000 --> 00:00:02.000\n다보리 시험입니다\n";
const char* const EN_VTT =
    "WEBVTT\n\n"
    "00:00:00.000 --> 00:00:01.000\nHello\n\n"
    "00:00:01.000 --> 00:00:02.000\nThis is a test\n";

// The video and subtitle links are relative, so they follow the page's own address:
// dated/clip.html leads to dated/clip.mp4 and dated/ko.vtt, which then carry the old date too.
std::string page(const std::string& video, const std::string& title = MediaSite::PAGE_TITLE) {
  return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") +
         title + "</title></head><body>\n<video controls>\n<source src=\"" + video +
         "\" type=\"video/mp4\">\n"
         "<track kind=\"subtitles\" src=\"ko.vtt\" srclang=\"ko\" label=\"한국어\">\n"
         "<track kind=\"subtitles\" src=\"en.vtt\" srclang=\"en\" label=\"English\">\n"
         "</video></body></html>\n";
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // A file that did not open throws. An empty one gives an empty string, because inserting nothing
  // marks bytes as failed, not file.
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return bytes.str();
}

void run_ffmpeg(const std::vector<std::string>& argv) {
  Captured run = capture(argv, 120, utf8_env());
  if (run.code != 0) throw std::runtime_error("ffmpeg failed: " + run.err);
}

// Encodes two seconds of test picture and tone, small and quick, with the given mapping
// and output options.
void ffmpeg(const std::vector<std::string>& mapping, const std::vector<std::string>& output) {
  // The picture is input 0 and the tone input 1, which is what "0:v" and "1:a" in a mapping refer
  // to. ffmpeg applies options to the output file named after them, so output, which ends with the
  // file, must come last.
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=2",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
  argv.insert(argv.end(), mapping.begin(), mapping.end());
  for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "32k"}) {
    argv.push_back(arg);
  }
  argv.insert(argv.end(), output.begin(), output.end());
  run_ffmpeg(argv);
}

// Two seconds of tone in the given codec.
void tone(const std::vector<std::string>& codec, const fs::path& output) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=2"};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(output.string());
  run_ffmpeg(argv);
}

std::string audio_page(const std::string& sources) {
  return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + MediaSite::SONG_TITLE +
         "</title></head><body>\n<audio controls>\n" + sources + "</audio></body></html>\n";
}

// The type attribute is in single quotes because the codecs value inside it needs double ones.
const char* const OPUS_SOURCE = "<source src=\"sound.webm\" type='audio/webm; codecs=\"opus\"'>\n";
const char* const AAC_SOURCE = "<source src=\"sound.m4a\" type='audio/mp4; codecs=\"mp4a.40.2\"'>\n";

std::string mime_of(const std::string& path) {
  auto ends = [&](const char* ext) { return path.ends_with(ext); };
  if (ends(".m3u8")) return "application/vnd.apple.mpegurl";
  if (ends(".ts")) return "video/mp2t";
  if (ends(".mp4")) return "video/mp4";
  if (ends(".m4a")) return "audio/mp4";
  if (ends(".webm")) return "audio/webm";
  if (ends(".jpg")) return "image/jpeg";
  if (ends(".vtt")) return "text/vtt; charset=utf-8";
  // Anything not listed is taken for a page, so a new kind of media file needs its own line above.
  return "text/html; charset=utf-8";
}

std::string hundred_korean_characters() {
  const std::string syllables[] = {"다", "보", "리", "긴", "제", "목", "시", "험", "영", "상"};
  std::string title;
  for (int i = 0; i < 100; ++i) title += syllables[i % 10];
  return title;
}

// Older than any file a test run writes.
constexpr const char* OLD_TIME = "Mon, 01 Jan 2001 00:00:00 GMT";

}  // namespace

const std::string MediaSite::LONG_TITLE = hundred_korean_characters();

MediaSite::MediaSite() {
  std::random_device seed;
  dir_ = fs::temp_directory_path() / ("dabori-media-" + std::to_string(seed()));
  fs::create_directories(dir_ / "hls");
  make_media();
  server_ = std::make_unique<httplib::Server>();
  route();
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  make_sounds();
  serving_ = serve_in_background(*server_);
}

MediaSite::~MediaSite() {
  // Set before stop(), so that a slow video still being sent gives up at its next piece instead of
  // holding up the join until it has trickled out.
  closing_ = true;
  server_->stop();
  serving_.join();
  std::error_code ignored;
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  fs::remove_all(dir_, ignored);
}

void MediaSite::make_media() {
  // faststart moves the MP4's index to the front, ahead of the media data.
  ffmpeg({"-shortest"}, {"-movflags", "+faststart", (dir_ / "clip.mp4").string()});
  const fs::path hls = dir_ / "hls";
  // The picture is split in two: [hi] stays 320x180 and [lo] is scaled to 160x90, which gives
  // HIGH_HEIGHT and LOW_HEIGHT. The tone is mapped twice because each variant in var_stream_map
  // takes an audio stream of its own. %v becomes the variant's name and %d the segment's number,
  // as in hi.m3u8 and hi_0.ts.
  ffmpeg({"-filter_complex", "[0:v]split=2[hi][v];[v]scale=160:90[lo]", "-map", "[hi]", "-map",
          "1:a", "-map", "[lo]", "-map", "1:a"},
         {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-var_stream_map",
          "v:0,a:0,name:hi v:1,a:1,name:lo", "-master_pl_name", "master.m3u8",
          "-hls_segment_filename", (hls / "%v_%d.ts").string(), (hls / "%v.m3u8").string()});
  std::ofstream(dir_ / "ko.vtt", std::ios::binary) << KO_VTT;
  std::ofstream(dir_ / "en.vtt", std::ios::binary) << EN_VTT;
  std::ofstream(dir_ / "clip.html", std::ios::binary) << page("clip.mp4");
  std::ofstream(dir_ / "slow.html", std::ios::binary) << page("slow.mp4");
  std::ofstream(dir_ / "long.html", std::ios::binary) << page("clip.mp4", LONG_TITLE);
  // Live: the same segments, but the playlist never says that it ends.
  std::string live = read_file(hls / "lo.m3u8");
  // Without the end tag a player keeps asking for the playlist again, and the VOD tag would
  // promise that it never changes. The segment names inside are relative, so the live copy has to
  // lie beside them in hls/.
  for (const std::string vod_only : {"#EXT-X-ENDLIST\n", "#EXT-X-PLAYLIST-TYPE:VOD\n"}) {
    if (const auto at = live.find(vod_only); at != std::string::npos) live.erase(at, vod_only.size());
  }
  std::ofstream(hls / "live.m3u8", std::ios::binary) << live;
}

// The song page names its files by full address, as schema.org has them: it is written once
// the port is known.
void MediaSite::make_sounds() {
  tone({"-c:a", "aac", "-b:a", "48k"}, dir_ / "sound.m4a");
  tone({"-c:a", "libopus", "-b:a", "48k"}, dir_ / "sound.webm");
  run_ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1",
              (dir_ / "cover.jpg").string()});
  // uploadDate is SONG_DATE written with dashes, 2024-05-06 for 20240506; change them together.
  const Json song = {{"@context", "https://schema.org"},
                     {"@type", "AudioObject"},
                     {"name", SONG_TITLE},
                     {"contentUrl", base() + "sound.m4a"},
                     {"encodingFormat", "audio/mp4"},
                     {"uploadDate", "2024-05-06"},
                     {"author", {{"@type", "Person"}, {"name", SONG_UPLOADER}}},
                     {"thumbnailUrl", base() + "cover.jpg"}};
  std::ofstream(dir_ / "song.html", std::ios::binary)
      << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" << SONG_TITLE
      << "</title>\n<script type=\"application/ld+json\">" << song.dump() << "</script></head><body></body></html>\n";
  std::ofstream(dir_ / "sounds.html", std::ios::binary) << audio_page(std::string(OPUS_SOURCE) + AAC_SOURCE);
  std::ofstream(dir_ / "opus.html", std::ios::binary) << audio_page(OPUS_SOURCE);
}

void MediaSite::route() {
  // httplib calls this on the thread that handles the request, hence the lock.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard<std::mutex> guard(log_mutex_);
    log_.push_back(req.path);
  });
  // httplib takes the first route that matches, so this one has to come before the general pattern
  // below, which would answer 404: there is no slow.mp4 in the folder.
  server_->Get("/slow.mp4", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> guard(log_mutex_);
      slow_ranges_.push_back(req.get_header_value("Range"));
    }
    // The provider runs after this handler has returned; its shared pointer keeps the bytes alive
    // until the response is done.
    auto bytes = std::make_shared<std::string>(read_file(dir_ / "clip.mp4"));
    // With the full size given, httplib answers Range requests itself, so offset may start in the
    // middle of the clip when a download is resumed.
    res.set_content_provider(
        bytes->size(), "video/mp4",
        [this, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // A few hundred bytes a tenth of a second: the download lasts several seconds.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          // Returning false breaks off the transfer.
          if (closing_) return false;
          // httplib calls again with offset moved on by what was written, until all is sent. A
          // clip of 25,600 bytes would take 100 calls, about ten seconds. The minimum keeps the
          // last piece from running past the end.
          sink.write(bytes->data() + offset, std::min<std::size_t>(length, 256));
          return true;
        });
  });
  // "/dated/clip.html" gives "dated/" and "clip.html"; "/hls/lo.m3u8" gives an empty first group
  // and "hls/lo.m3u8". Dated and plain links thus read the same file and differ in the header
  // alone.
  server_->Get(R"(/(dated/)?([^?#]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[2];
    const fs::path file = dir_ / name;
    // A name with ".." could lead out of the folder, so it is answered like a file that does not
    // exist.
    if (name.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      res.status = 404;
      return;
    }
    if (req.matches[1].length() > 0) res.set_header("Last-Modified", OLD_TIME);
    res.set_content(read_file(file), mime_of(name).c_str());
  });
}

std::string MediaSite::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
std::string MediaSite::page_url() const { return base() + "clip.html"; }
std::string MediaSite::hls_url() const { return base() + "hls/master.m3u8"; }
std::string MediaSite::slow_url() const { return base() + "slow.html"; }
std::string MediaSite::dated_url() const { return base() + "dated/clip.html"; }
std::string MediaSite::long_title_url() const { return base() + "long.html"; }

std::string MediaSite::titled_url(const std::string& title) {
  // The counter gives each call a page of its own, titled1.html, then titled2.html, so links
  // handed out earlier keep their titles.
  const std::string name = "titled" + std::to_string(++titled_pages_) + ".html";
  std::ofstream(dir_ / name, std::ios::binary) << page("clip.mp4", title);
  return base() + name;
}
// The engine names a bare stream after its file: the live playlist again, under the title.
std::string MediaSite::titled_live_url(const std::string& title) {
  // The copy stays in hls/, where its relative segment names still resolve. Overwriting lets a
  // test ask for the same title twice.
  fs::copy_file(dir_ / "hls" / "live.m3u8", dir_ / "hls" / from_utf8(title + ".m3u8"), fs::copy_options::overwrite_existing);
  // The title's UTF-8 bytes are percent-encoded for the link, "다" as "%EB%8B%A4"; httplib decodes
  // the path before the file is looked up. The returned text belongs to curl and goes back through
  // curl_free.
  char* encoded = curl_easy_escape(nullptr, title.c_str(), static_cast<int>(title.size()));
  if (!encoded) throw std::runtime_error("cannot encode " + title);
  const std::string link = base() + "hls/" + encoded + ".m3u8";
  curl_free(encoded);
  return link;
}

std::string MediaSite::slow_video_url() const { return base() + "slow.mp4"; }
std::string MediaSite::live_url() const { return base() + "hls/live.m3u8"; }
std::string MediaSite::song_url() const { return base() + "song.html"; }
std::string MediaSite::sounds_url() const { return base() + "sounds.html"; }
std::string MediaSite::opus_url() const { return base() + "opus.html"; }
fs::path MediaSite::aac_sound() const { return dir_ / "sound.m4a"; }
std::string MediaSite::clip_bytes() const { return read_file(dir_ / "clip.mp4"); }

// Returns a copy made under the lock, so the caller can go through it while the server adds more.
std::vector<std::string> MediaSite::requests() const {
  std::lock_guard<std::mutex> guard(log_mutex_);
  return log_;
}

std::vector<std::string> MediaSite::slow_ranges() const {
  std::lock_guard<std::mutex> guard(log_mutex_);
  return slow_ranges_;
}

bool MediaSite::requested(const std::string& path) const {
  // requests() takes the lock itself; holding it here as well would deadlock, as std::mutex is not
  // recursive. The match is on the whole path with its leading slash, such as "/dated/clip.html".
  auto seen = requests();
  return std::find(seen.begin(), seen.end(), path) != seen.end();
}

}  // namespace dabori::test
