// The system's folder-selection dialog, for the picker's own process.
#pragma once

#include <optional>
#include <string>

namespace dabori::ui {

// Starts the toolkit, shows the dialog above every other window starting in `initial`
// (the toolkit's own choice when empty) and waits. The chosen folder, or nothing when the
// dialog was cancelled or could not be shown.
std::optional<std::string> choose_folder(const std::string& title, const std::string& initial);

}  // namespace dabori::ui
