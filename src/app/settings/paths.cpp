/*
 * Works out where the program and its data live. The program's side hangs off the executable's
 * folder, the user's side off environment variables with the home folder behind them, and
 * Folders::at joins the two into one layout by path arithmetic alone. A saved download folder is
 * used only when it is absolute text without control characters; otherwise the default takes its
 * place.
 */
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/platform.h"
#include "app/settings/settings.h"

namespace dabori {

fs::path app_root() {
  std::error_code ec;
  fs::path exe = fs::weakly_canonical(executable_path(), ec);
  // A failed weakly_canonical returns an empty path, whose parent is empty too, so the unresolved
  // path is used instead.
  if (ec) exe = executable_path();
  return exe.parent_path();
}

static fs::path resources_in(const fs::path& app_dir) { return app_dir / "_internal"; }

fs::path res_root() { return resources_in(app_root()); }

static fs::path env_folder(const char* name) {
  const std::string value = env_text(name);
  return value.empty() ? fs::path() : from_utf8(value);
}

fs::path home_dir() {
  fs::path home = env_folder(HOME_VARIABLE);
  return home.empty() ? fs::current_path() : home;
}

fs::path data_dir() {
  fs::path base = env_folder("LOCALAPPDATA");
  if (base.empty()) base = home_dir();
  const fs::path dir = base / from_utf8(APP_NAME);
  std::error_code ec;
  fs::create_directories(dir, ec);  // a read-only home leaves the folder missing; loads fall back
  return dir;
}

fs::path default_outdir() { return home_dir() / "Downloads" / from_utf8(APP_NAME); }

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    const std::string_view rest = text.substr(i);
    const auto next = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;  // U+0080..U+009F
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) return true;
  }
  return false;
}

fs::path download_folder(const Json& outdir) {
  if (!outdir.is_string()) return default_outdir();
  const std::string& text = outdir.get_ref<const std::string&>();
  if (text.empty() || has_control_char(text)) return default_outdir();
  const fs::path folder = from_utf8(text);
  return folder.is_absolute() ? folder : default_outdir();
}

Folders Folders::at(const fs::path& app_dir, const fs::path& data) {
  Folders folders;
  folders.app = app_dir;
  folders.res = resources_in(app_dir);
  folders.web = folders.res / "web";
  folders.data = data;
  folders.user_bin = data / "bin";
  folders.config = data / "config.json";
  return folders;
}

Folders Folders::of_this_program() { return at(app_root(), data_dir()); }

}  // namespace dabori
