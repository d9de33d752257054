// Tiny media made with ffmpeg and served on 127.0.0.1 for the real engine, without a
// Last-Modified header except under dated/:
//   page_url()  an HTML page whose <video> holds an MP4 <source> and two WebVTT
//               <track>s, Korean and English, which the engine's generic extractor finds;
//   hls_url()   an HLS master playlist with two video heights, LOW_HEIGHT and HIGH_HEIGHT;
//   slow_url()  the same page, but its video trickles out so that a download lasts;
//   dated_url() the same page with every file served with an old Last-Modified;
//   long_title_url() the same page titled with LONG_TITLE;
//   titled_url(t) the same page titled t;
//   slow_video_url() the page's video itself, trickling out like slow_url()'s;
//   live_url()  a live HLS stream (a media playlist without its end);
//   titled_live_url(t) that stream under the file name t, which the engine takes for its title;
//   song_url()  a page whose schema.org AudioObject names an AAC sound file, its uploader,
//               date and cover picture;
//   sounds_url() a page whose <audio> offers the same sound as Opus and as AAC;
//   opus_url()  a page whose <audio> offers it as Opus only.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace dabori::test {

class MediaSite {
 public:
  MediaSite();
  ~MediaSite();
  MediaSite(const MediaSite&) = delete;
  MediaSite& operator=(const MediaSite&) = delete;

  static constexpr int LOW_HEIGHT = 90;
  static constexpr int HIGH_HEIGHT = 180;
  // The page's <title>; the engine names its single entry after it.
  static constexpr const char* PAGE_TITLE = "Dabori Clip";
  // What the Korean subtitle reads as plain text.
  static constexpr const char* KO_TEXT = "안녕하세요 다보리 시험입니다";
  static constexpr const char* SONG_TITLE = "다보리 노래";
  static constexpr const char* SONG_UPLOADER = "다보리 합창단";
  static constexpr const char* SONG_DATE = "20240506";
  // A hundred Korean characters: 300 bytes, more than a file name may have.
  static const std::string LONG_TITLE;

  std::string page_url() const;
  std::string hls_url() const;
  std::string slow_url() const;
  std::string dated_url() const;
  std::string long_title_url() const;
  std::string titled_url(const std::string& title);
  std::string slow_video_url() const;
  std::string live_url() const;
  std::string titled_live_url(const std::string& title);
  std::string song_url() const;
  std::string sounds_url() const;
  std::string opus_url() const;
  // The AAC sound file the song page and the sounds page serve.
  std::filesystem::path aac_sound() const;
  // The bytes of the page's video, as every download of it must end up.
  std::string clip_bytes() const;

  // The paths requested so far, in order.
  std::vector<std::string> requests() const;
  bool requested(const std::string& path) const;
  // The Range header of every request for the slow video, empty for one without.
  std::vector<std::string> slow_ranges() const;

 private:
  std::string base() const;
  void make_media();
  void make_sounds();
  void route();

  std::filesystem::path dir_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread serving_;
  std::atomic<bool> closing_{false};
  int titled_pages_ = 0;
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::vector<std::string> slow_ranges_;
};

}  // namespace dabori::test
