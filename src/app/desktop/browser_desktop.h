// The desktop services of a program without a window of its own: the page runs in the
// user's browser. The picker, reveal and help work as in window mode.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/desktop_services.h"
#include "app/desktop/pick_folder.h"
#include "app/settings/settings.h"

namespace dabori {

inline constexpr const char* NO_WINDOW = "창이 없습니다(브라우저 모드).";
inline constexpr const char* HELP_MISSING = "설명서 파일을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.";
inline constexpr const char* HELP_UNOPENED = "설명서를 열 프로그램을 찾지 못했습니다. 이 파일을 직접 열어 주세요: ";

class BrowserDesktop : public DesktopServices {
 public:
  // `picker`: the folder picker's program and its first arguments (picker_command());
  // `folders`: where the picker leaves its answer (data) and the help document lies (res).
  BrowserDesktop(std::vector<std::string> picker, Folders folders);

  nlohmann::ordered_json fit(long dw, long dh) override;
  std::string pick_folder(const std::string& initial) override;
  void reveal(const std::string& path) override;
  void open_help() override;
  bool open_url(const std::string& url) override;

 private:
  FolderPicker picker_;
  const Folders folders_;
};

}  // namespace dabori
