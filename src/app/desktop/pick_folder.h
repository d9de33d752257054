// The folder picker, run as a child process of our own executable so that the dialog's
// toolkit never runs inside the process that hosts the window. The child hands the
// chosen folder back through a small UTF-8 file, and ends with the program.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"

namespace dabori {

class Child;

inline constexpr double PICK_LIMIT_SECONDS = 300;
inline constexpr const char* PICK_FOLDER_ARG = "--pick-folder";
inline constexpr const char* PICK_DIALOG_TITLE = "저장 폴더 선택";

// This executable with its "--pick-folder".
std::vector<std::string> picker_command();

// True for the name of a picker's result file, "_pick_{hex8}.txt".
bool is_pick_result_name(std::string_view name);

// One dialog at a time: a request while it is open brings it forward and gets nothing.
class FolderPicker {
 public:
  // `picker`: the picker's program and its first arguments; each dialog is ended after
  // limit_seconds.
  explicit FolderPicker(std::vector<std::string> picker, double limit_seconds = PICK_LIMIT_SECONDS);

  // Runs the picker with the initial folder and a new result file in data_dir. The chosen
  // folder, or the empty text when nothing was chosen, another dialog is open or anything
  // failed. The result file is always removed.
  std::string pick(const fs::path& data_dir, const std::string& initial);

 private:
  std::string run(const std::string& initial, const fs::path& result);

  const std::vector<std::string> picker_;
  const double limit_seconds_;
  std::mutex mutex_;     // guards open_
  Child* open_ = nullptr;  // the dialog's process while it runs
};

}  // namespace dabori
