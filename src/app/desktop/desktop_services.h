// What the server asks of the desktop. The shell hands one to the server; request threads
// call it, and an implementation that needs a toolkit posts the work to the main loop.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace dabori {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Grows or shrinks the window; its new size {"changed", "w", "h"}. Throws a Failure: a
  // decline when there is no window ("창이 없습니다(브라우저 모드).").
  virtual nlohmann::ordered_json fit(long dw, long dh) = 0;
  // The folder chosen in the picker, or the empty text; blocks up to the picker's limit.
  virtual std::string pick_folder(const std::string& initial) = 0;
  // Shows a file selected in the file manager, or creates and opens a folder. Never fails.
  virtual void reveal(const std::string& path) = 0;
  // Opens the help document with the system's open action. Throws a Failure (a decline)
  // when the document is missing or nothing could be started to open it.
  virtual void open_help() = 0;
  // Opens an address in the default browser; false when no browser could be started.
  virtual bool open_url(const std::string& url) = 0;
  // Told on a request thread each time a browser has been sent the page.
  virtual void page_opened() {}
};

}  // namespace dabori
