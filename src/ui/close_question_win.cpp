#include <windows.h>

#include <commctrl.h>

#include "base/identity.h"
#include "platform/wide.h"
#include "ui/close_question.h"

namespace dabori::ui {

namespace {

constexpr int QUIT_BUTTON = 100;
constexpr int STAY_BUTTON = 101;

bool asking = false;  // the loop's thread alone touches it

}  // namespace

// The task dialog runs its own message loop until it is answered; the loop's posted work
// still runs meanwhile, as it travels by window messages.
void ask_before_closing(void* owner, const Unfinished& unfinished, std::function<void()> on_quit) {
  HWND parent = static_cast<HWND>(owner);
  if (asking) {
    if (parent) SetForegroundWindow(GetLastActivePopup(parent));
    return;
  }
  const std::wstring title = to_wide(APP_NAME);
  const QuestionText question = close_question_text(unfinished);
  const std::wstring headline = to_wide(question.headline);
  const std::wstring detail = to_wide(question.detail);
  const std::wstring quit = to_wide(QUIT_ANSWER);
  const std::wstring stay = to_wide(STAY_ANSWER);
  const TASKDIALOG_BUTTON buttons[] = {{QUIT_BUTTON, quit.c_str()}, {STAY_BUTTON, stay.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = parent;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszMainInstruction = headline.c_str();
  config.pszContent = detail.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = STAY_BUTTON;  // Enter keeps the downloads
  int chosen = 0;
  asking = true;
  const HRESULT shown = TaskDialogIndirect(&config, &chosen, nullptr, nullptr);
  asking = false;
  if (FAILED(shown)) {
    // No task dialog to be had: the plain message box, 확인 standing for 끝내기.
    asking = true;
    const std::wstring text = headline + L"\n" + detail;
    chosen = MessageBoxW(parent, text.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK
                 ? QUIT_BUTTON
                 : STAY_BUTTON;
    asking = false;
  }
  if (chosen == QUIT_BUTTON) on_quit();
}

}  // namespace dabori::ui
