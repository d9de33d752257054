// A desktop notification of the program's own: GNotification through GIO here, a Shell
// notification on Windows.
#pragma once

#include <functional>
#include <string>

namespace dabori::ui {

// Shows `text`; a newer notification replaces the one before. on_click runs on the loop's
// thread when the user clicks it. Call on the loop's thread; false when the system could
// show none.
bool notify(const std::string& text, std::function<void()> on_click);

}  // namespace dabori::ui
