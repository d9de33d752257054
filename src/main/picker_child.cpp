/*
 * Shows one folder dialog and passes the choice back through a file, as the exit code is 0 whether
 * or not a folder was chosen.
 */
#include "main/picker_child.h"

#include "app/desktop/pick_folder.h"
#include "base/fileio.h"

namespace dabori {

int pick_folder_child(const std::vector<std::string>& args, const WindowToolkit* toolkit) {
  // args[1] is the option itself, so the operands start at 2.
  const std::string initial = args.size() > 2 ? args[2] : "";
  const std::string result = args.size() > 3 ? args[3] : "";
  const std::optional<std::string> chosen =
      toolkit ? toolkit->choose_folder(PICK_DIALOG_TITLE, initial) : std::nullopt;
  if (!result.empty()) write_file_whole(from_utf8(result), chosen.value_or(""));
  return 0;
}

}  // namespace dabori
