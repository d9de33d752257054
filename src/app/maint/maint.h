// Tool status, the engine-release check, the engine update, the ffmpeg and the Deno install.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/renewal.h"
#include "app/settings/settings.h"

namespace dabori {

// Hosts of the outside services (scheme, host and optional port, no path). They start as
// the build settings; tests point them at loopback.
struct RemoteHosts {
  std::string github_api;
  std::vector<std::string> ffmpeg_sources;
  std::string engine_releases;  // the engine's release downloads
  std::string deno_releases;    // the JavaScript runtime's release downloads

  static RemoteHosts built_in();  // the build settings
};


// The bounds of the tools' downloads and of the archives they come in. Tests narrow them.
struct MaintLimits {
  double stall_seconds = 30;        // a download that brings no byte for this long ends
  double download_seconds = 1800;   // the whole of one download
  long long engine_bytes = 100LL << 20;  // the engine's release file (about 3 MB)
  long long deno_bytes = 300LL << 20;    // the runtime's zip (about 45 MB)
  long long ffmpeg_bytes = 600LL << 20;  // an ffmpeg build's zip (100 to 200 MB)
  long long entry_bytes = 512LL << 20;   // one tool as it comes out of its archive
  long long extracted_bytes = 1LL << 30; // all tools out of one archive
  long long archive_entries = 10000;
};

enum class EngineUpdateWay {
  self_update,   // a copy in the user's tool folder replaces itself ("-U"): Windows' single executable
  release_file,  // the same, and when "-U" fails (a package install cannot update itself),
                 // the release's own single file into the user's tool folder
};

// The tools' upkeep for one set of folders: the tool status (cached for a minute), the
// engine-release record, and the one maintenance task that may run at a time. Its tasks and
// release checks run on threads of their own, each holding the object, so it is made shared.
// It keeps the engine current for the job manager too.
class Maintenance : public std::enable_shared_from_this<Maintenance>, public EngineUpkeep {
 public:
  static std::shared_ptr<Maintenance> make(Folders folders, RemoteHosts hosts = RemoteHosts::built_in());
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  const Folders& folders() const { return folders_; }
  RemoteHosts hosts() const;
  void set_hosts(RemoteHosts hosts);  // for the tasks and checks that start afterwards
  MaintLimits limits() const;
  void set_limits(MaintLimits limits);  // for the downloads that start afterwards

  Json tool_status();
  Json tool_status_full();  // with "update": update_info()
  void check_engine_update(bool force = false);
  Json update_info();   // a whole copy of the release record
  Json maint_record();  // a whole copy of the task record
  // The task record as JSON text, built again only after the record changed.
  std::shared_ptr<const std::string> maint_text();
  // The tasks. Each throws a busy Failure while another task runs.
  void update_engine();
  // Linux: ffmpeg comes from the system's packages; a declined Failure says which.
  void install_ffmpeg();
  void install_deno();
  // Asks the running task to stop; it ends as canceled with the tools as they were.
  // Throws a declined Failure when no task runs or the running one is past stopping.
  void cancel_task();

  bool engine_outdated() override;
  // The engine update as update_engine() starts it, or the one that runs already, to its end;
  // another task that runs is waited for first.
  bool update_engine_and_wait() override;
  // From now on, once: the first release check that succeeds and finds a newer engine starts
  // the engine update by itself, when the setting allows it, idle() says that no job runs,
  // and no such update started within a day (its time is kept in the data folder).
  void update_outdated_engine_when(std::function<bool()> idle);
  static constexpr const char* SELF_UPDATE_FILE = "engine_self_update.json";
  static constexpr double SELF_UPDATE_SPACING = 86400;

  // ---- the module's own steps, open to its tests ----
  void _clear_tool_cache();
  // Back to the fresh state: not checked, no tag, not outdated, no error. "checking" stays,
  // so a running check goes on and fills the record when it ends.
  void _reset_update_info();
  // Starts worker on a thread of its own unless a task runs; the test of "busy" and the
  // first step (what, 1, first_message) are one step, so two requests never start two tasks.
  // The task's number; throws a busy Failure while another task runs.
  std::uint64_t _start_task(const std::string& what, const std::string& first_message, void (*worker)(Maintenance&));
  // One progress step; a cancel asked for ends the task here (throws TaskCanceled).
  void _maint(const std::string& what, int percent, const std::string& message);
  // Throws TaskCanceled when a cancel was asked for.
  void _stop_if_canceled();
  // From here on the task cannot be cancelled (the new tools replacing the old); throws
  // TaskCanceled when a cancel came first.
  void _past_stopping();
  // Runs a program as run_quiet does; a cancel ends it (and then throws TaskCanceled).
  std::pair<int, std::string> _run_stoppable(const std::vector<std::string>& argv, double timeout_seconds,
                                             const Env& env);
  void _maint_done(const std::string& message);  // the task did its work
  void _maint_failed(const std::string& error);
  // Runs a task's steps and records their end: the message they return when they did
  // their work, a Failure's own message, or failure_prefix before the text of any other
  // throw.
  void _run_task(const std::function<std::string()>& steps, const std::string& failure_prefix = "");
  // The same for steps that download into archive, which goes before the end is recorded:
  // a task started right after must not lose its download.
  void _run_archive_task(const fs::path& archive, std::string (*steps)(Maintenance&, const fs::path&),
                         const std::string& failure_prefix);
  // Streams one download of at most max_bytes into destination, recording the progress of
  // the task `what`, within the stall and overall deadlines; throws on any failure (a
  // Korean Failure for a bound).
  void _download_zip(const std::string& address, const fs::path& destination, const std::string& what,
                     long long max_bytes);
  // _download_zip, then the check; throws ChecksumMismatch (the download removed) when the
  // file is not the one published.
  void _download_checked(const std::string& address, const std::string& sha256, const fs::path& destination,
                         const std::string& what, long long max_bytes);
  std::uint64_t _update_engine_with(EngineUpdateWay way);
  // The ffmpeg install from the release hosts' zips, whatever the platform.
  void _install_ffmpeg_download();
  // No task runs and no release check, both seen at one moment.
  bool _at_rest();
  // Said by the running engine update that has changed the engine's version.
  void _engine_changed();

 private:
  Maintenance(Folders folders, RemoteHosts hosts);
  void release_check();
  Json fresh_tool_status() const;
  void end_task(const std::string& message, const std::string& error, bool canceled = false);
  std::uint64_t start_engine_update();
  // For the first release check that succeeds: whether it is to start the engine update, which
  // then counts for the day. The release lock is not held.
  bool self_update_due(bool outdated);

  const Folders folders_;

  mutable std::mutex hosts_mutex_;  // also guards limits_
  RemoteHosts hosts_;
  MaintLimits limits_;

  struct TaskRecord {
    bool busy = false;
    std::string what;
    int percent = 0;
    std::string message;
    std::string error;
    bool cancellable = false;  // the page offers a cancel while true
    bool canceled = false;     // the ended task was cancelled
    bool cancel_asked = false;
    bool operator==(const TaskRecord&) const = default;
  };
  std::mutex task_mutex_;
  std::condition_variable task_ended_;
  TaskRecord task_;
  // Guarded by task_mutex_: the record's text and the record it was made from.
  std::shared_ptr<const std::string> maint_text_;
  TaskRecord maint_text_of_;
  std::shared_ptr<Child> task_child_;  // the program the task runs, which a cancel ends
  std::uint64_t tasks_started_ = 0;      // the number of the last task started
  std::uint64_t tasks_ended_ = 0;        // the number of the last task ended
  std::uint64_t engine_changed_by_ = 0;  // the number of the last task that changed the engine

  struct ToolCache {
    double at = 0;
    std::optional<Json> record;
    unsigned long generation = 0;  // counts the emptyings
  };
  std::mutex cache_mutex_;
  ToolCache cache_;

  struct ReleaseRecord {
    bool checked = false;
    std::string latest;
    bool outdated = false;
    bool checking = false;
    std::string error;
  };
  std::mutex release_mutex_;
  ReleaseRecord release_;
  std::function<bool()> self_update_idle_;  // under release_mutex_; set until the first check
};

// Where ffmpeg comes from when install_ffmpeg does not fetch it: on Linux the system's
// packages, with the command that installs them. Empty where the install downloads it.
std::string ffmpeg_advice();

// Removes what installs cut short left: their archives in the data folder and the partial
// tools in its bin. For the one running copy, at start.
void remove_install_leftovers(const Folders& folders);

}  // namespace dabori
