// Identity, folders, the settings file and the rules for child processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/identity.h"
#include "base/json.h"
#include "base/path_text.h"
#include "platform/process.h"

namespace dabori {

// The folders of one run of the program, resolved once and handed to whatever reads them.
struct Folders {
  fs::path app;       // the program's own folder
  fs::path res;       // its resources: app/_internal
  fs::path web;       // the page: res/web
  fs::path data;      // the data folder: settings, installed tools, logs
  fs::path user_bin;  // data/bin: the tools the program installs
  fs::path config;    // data/config.json

  // This program's: beside the executable, and the data folder named by the environment
  // (created when missing).
  static Folders of_this_program();
  // The same layout for a given program folder and data folder (nothing is created).
  static Folders at(const fs::path& app_dir, const fs::path& data_dir);
};

fs::path app_root();
fs::path res_root();
fs::path data_dir();  // creates the folder

fs::path home_dir();
fs::path default_outdir();

// True when the UTF-8 text holds a C0 or C1 control, DEL or the line or paragraph
// separator (U+2028, U+2029): no link, path or browser name may. A NUL would cut the text
// short on its way to a path or a command line, and the others break lines where readers
// of a path or a log do not expect it.
bool has_control_char(std::string_view text);
// The download folder that an "outdir" value names: a full path given as text, else the
// default folder. A number, a relative path or a text with a control never becomes a
// folder in the working directory.
fs::path download_folder(const Json& outdir);

// The nine saved keys, in order, with their defaults.
Json DEFAULT_CONFIG();
// Per-download keys, never saved: the browser whose sign-in the engine uses, and whether
// a file kept from an earlier download is replaced.
inline const std::vector<std::string> EXTRA_KEYS = {"cookies", "overwrite", "playlist_items"};

// The settings file of `folders` (folders.config).
Json load_config(const Folders& folders);
Json save_config(const Folders& folders, const Json& patch);

// Tool lookup: user_bin, res/bin, app/bin, app, then PATH.
extern const char* const YTDLP_NAME;
extern const char* const FFMPEG_NAME;
extern const char* const DENO_NAME;  // the JavaScript runtime the engine looks for
std::optional<std::string> find_tool(const Folders& folders, std::string_view name);
std::optional<std::string> ytdlp_path(const Folders& folders);
std::optional<std::string> ffmpeg_path(const Folders& folders);
std::optional<std::string> deno_path(const Folders& folders);

// The environment of every engine run: utf8_env() with the JavaScript runtime's folder
// first on PATH, so that any engine finds the runtime we found.
Env engine_env(const Folders& folders);

}  // namespace dabori
