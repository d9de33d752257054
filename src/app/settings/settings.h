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

// Resolved once by init_folders(), before any other thread starts; read-only afterwards.
extern fs::path APP_DIR;
extern fs::path RES_DIR;
extern fs::path WEB_DIR;
extern fs::path DATA_DIR;
extern fs::path USER_BIN;
extern fs::path CONFIG_PATH;

fs::path app_root();
fs::path res_root();
fs::path data_dir();  // creates the folder
void init_folders();

fs::path home_dir();
fs::path default_outdir();

// True when the text holds a C0 control or DEL: no link, file name or browser name may,
// and a NUL would cut the text short on its way to a path or a command line.
bool has_control_char(std::string_view text);
// The download folder that an "outdir" value names: a full path given as text, else the
// default folder. A number, a relative path or a text with a control never becomes a
// folder in the working directory.
fs::path download_folder(const Json& outdir);

// The six saved keys, in order, with their defaults.
Json DEFAULT_CONFIG();
// Per-download keys, never saved: the browser whose sign-in the engine uses, and whether
// a file kept from an earlier download is replaced.
inline const std::vector<std::string> EXTRA_KEYS = {"cookies", "overwrite"};

Json load_config();
Json save_config(const Json& patch);

// Tool lookup: USER_BIN, RES_DIR/bin, APP_DIR/bin, APP_DIR, then PATH.
extern const char* const YTDLP_NAME;
extern const char* const FFMPEG_NAME;
extern const char* const DENO_NAME;  // the JavaScript runtime the engine looks for
std::optional<std::string> find_tool(std::string_view name);
std::optional<std::string> ytdlp_path();
std::optional<std::string> ffmpeg_path();
std::optional<std::string> deno_path();

// The environment of every engine run: utf8_env() with the JavaScript runtime's folder
// first on PATH, so that any engine finds the runtime we found.
Env engine_env();

}  // namespace dabori
