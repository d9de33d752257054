// The self-update: the decision whether to update, the attempt record and the update log,
// the check with the update server, the verified installer download and the hand-off.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/settings.h"
#include "base/version_numbers.h"

namespace dabori {

inline constexpr int CHECK_TIMEOUT = 8;
inline constexpr double _DOWNLOAD_DEADLINE = 600;
inline constexpr const char* AUTOUPDATE_ENV = "DABORI_NO_AUTOUPDATE";
inline constexpr long long MAX_UPDATE_TRIES = 2;
inline constexpr double UPDATE_COOLDOWN = 21600;

// (started, error text): the result of handing the installer over.
using HandOffResult = std::pair<bool, std::string>;
using HandOff = std::function<HandOffResult(const fs::path& setup_path, const std::string& target)>;

HandOffResult run_installer_detached(const fs::path& setup_path, const std::string& target);

// Where updates come from and what the installed program may do. The release takes it from
// the build settings; a test program replaces it before start-up, run_gate() gives it the
// folders, and nothing else writes it.
struct UpdateSite {
  std::string host;       // UPDATE_HOST, lower case; empty: no update server
  int port = 0;           // 0: the HTTPS default; test programs serve on a loopback port
  std::string publisher;  // EXPECT_PUBLISHER; empty: no signature test
  bool installed = false; // a packaged release, not a development run
  HandOff hand_off = run_installer_detached;
  // Test programs on a system without a single-instance guard: count as the only one.
  bool assume_only_instance = false;
  // The program's folders: the settings, the attempt record and the logs lie in the data
  // folder. run_gate() sets them first.
  Folders folders;
};
extern UpdateSite UPDATE_SITE;

// "https://HOST" with the port when it is not the default.
std::string update_origin();
std::string UPDATE_URL();
fs::path STATE_PATH();
fs::path UPDATE_LOG();
fs::path SETUP_LOG();

// Seconds since 1970-01-01 UTC, with a fraction.
double wall_now();

// --- log -------------------------------------------------------------------

void log(const std::string& message);
// The one-line form of a caught failure: its kind and its message.
std::string repr(const std::exception& e);

// --- the attempt record -----------------------------------------------------------------

Json load_state();
void save_state(const Json& record);
// The record's bytes: ", " between members, ": " after keys, non-ASCII as is, no line end.
std::string state_bytes(const Json& record);
Json note_attempt(const std::string& target, double now = wall_now());
bool clear_state_if_done();

// --- the decision -----------------------------------------------------------------------

fs::path app_dir();
std::optional<std::string> local_block_reason(std::optional<bool> only_instance);
Json check(int timeout_seconds = CHECK_TIMEOUT);
std::string sha_of(const Json& info);
std::optional<std::string> server_block_reason(const Json& info, double now = wall_now());
std::string manual_url(const Json& info);
std::optional<std::string> pending_notice(const Json& info);

// 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

// Scheme and host name of an address, as the tests on addresses read them; absent when the
// address cannot be split (an unbalanced "[" in the host part). Both are lower-cased, the
// host without user information and port; either may be empty.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> split_url(std::string_view url);

// --- download and hand-off --------------------------------------------------------------

// Called after every chunk with the bytes so far and the announced total (0 when none);
// a throw aborts the download and passes through.
using Progress = std::function<void(long long got, long long total)>;

// True when the installer lies verified at dest; otherwise throws (a Korean message, or the
// network or file failure underneath). The partial file never outlives the call.
// The host pin and the signature test follow `site`; a worker thread passes its own copy.
bool download(const std::string& url, const fs::path& dest, const Progress& progress,
              const std::string& expected_sha256, std::optional<double> deadline = std::nullopt,
              const UpdateSite& site = UPDATE_SITE);

// Fails the download with "허용되지 않은 이동: %s" for a hop that is not HTTPS on host.
struct _PinnedRedirect {
  std::string host;
  void redirect_request(const std::string& new_url) const;
};

std::pair<bool, std::string> verify_signature(const fs::path& path,
                                              const std::string& publisher = UPDATE_SITE.publisher);

fs::path _tmpdir();
// "%s" of the temporary names: the target with "." as "_", "x" when empty.
std::string target_tag(const std::string& target);
fs::path setup_dest(const std::string& target);
fs::path helper_path(const std::string& target);

// The hand-off script: 15 lines, ASCII, CR LF after each.
extern const char* const _HELPER_CMD;
// The program's environment with the script's five variables added.
Env helper_env(const fs::path& setup_path);
// The signature test's five variables and nothing else.
Env verify_env(const fs::path& path, const std::string& system_root);

}  // namespace dabori
