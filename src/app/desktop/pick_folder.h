// The folder picker, run as a child process of our own executable so that the dialog's
// toolkit never runs inside the process that hosts the window. The child hands the
// chosen folder back through a small UTF-8 file.
#pragma once

#include <string>
#include <vector>

#include "base/path_text.h"

namespace dabori {

inline constexpr double PICK_LIMIT_SECONDS = 300;
inline constexpr const char* PICK_FOLDER_ARG = "--pick-folder";
inline constexpr const char* PICK_DIALOG_TITLE = "저장 폴더 선택";

// This executable with its "--pick-folder".
std::vector<std::string> picker_command();

// Runs `picker` with the initial folder and a new result file "_pick_{hex8}.txt" in
// data_dir, for at most limit_seconds (then the child is killed). The chosen folder, or the
// empty text when nothing was chosen or anything failed. The result file is always removed.
std::string pick_folder(const std::vector<std::string>& picker, const fs::path& data_dir, const std::string& initial,
                        double limit_seconds = PICK_LIMIT_SECONDS);

}  // namespace dabori
