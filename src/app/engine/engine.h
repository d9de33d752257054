// The download engine: command line, job record and parser, reconciliation with the disk,
// error wording, the job manager and the media probe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine/media.h"
#include "app/engine/mode.h"
#include "app/engine/renewal.h"
#include "app/settings/settings.h"

namespace dabori {

// ---- command line ----
extern const std::string TMPL_DL;
extern const std::string TMPL_PP;
extern const std::string TMPL_FILE;
extern const std::string TMPL_NAME;

std::string build_format(const Json& opts);
// Why an MP3 download cannot start: no ffmpeg to make it.
extern const char* const MP3_NEEDS_FFMPEG;
// Throws a Failure when the engine is missing, the folder cannot be made, or the format asks
// for ffmpeg and there is none.
std::vector<std::string> build_args(const Folders& folders, const std::string& url, const Json& opts);

// ---- job record ----
double _num(std::string_view text);

enum class JobState { queued, running, done, error, canceled };
// The state as the job record names it.
std::string_view state_name(JobState state);
// Done, failed or canceled: the state never changes again.
bool is_final(JobState state);

// What a job is doing while it runs; its phase is the Korean wording of it.
enum class Step { waiting, checking, downloading, subtitles, retrying, processing, updating_engine };
std::string_view step_name(Step step);
// How a job that is done ended: everything asked for, files that were there already, or
// only part of what was asked for.
enum class Ending { complete, kept, partial };

// Where a job stands, as the page decides by it.
enum class Stage { queued, running, postprocessing, done, skipped, partial, failed, canceled };
std::string_view stage_name(Stage stage);

inline constexpr const char* PHASE_CANCELED = "취소됨";
// A title from the engine or a file name is cut here: every poll of the job list carries it.
inline constexpr std::size_t MAX_TITLE_CHARS = 300;

// Everything the page sees of a job. Guarded by the job's data lock: written whole by the
// job's thread (and by cancel), read whole by request threads.
struct JobFields {
  JobState state = JobState::queued;
  std::string phase = "대기 중";
  Step step = Step::waiting;
  Ending ending = Ending::complete;
  std::string title;
  double percent = 0.0;
  double speed = 0.0;
  std::optional<long long> eta;
  long long downloaded = 0;
  long long total = 0;
  long long item = 0;
  long long items = 0;
  std::vector<std::string> files;
  std::string error;
  std::string warning;
  bool skipped = false;
  long long size = 0;  // bytes saved, known once the job is done
  bool held = false;   // kept from an earlier run, waiting for Manager::resume()
  std::deque<std::string> log;
  std::string output;     // the file name the engine gave its video, before writing it
  long long height = 0;   // the picture height the engine chose, 0 when unknown
  bool fetched = false;   // this run downloaded something new

  // Moves a running job to the step, with its wording.
  void enter(Step next, std::string_view wording) {
    step = next;
    if (phase != wording) phase.assign(wording);
  }
  Stage stage() const;
};

// ---- job events ----
// A job as it stood at one change, taken whole under the job's data lock.
struct JobEvent {
  enum class Kind { added, changed, ended };
  Kind kind;
  std::string id;
  std::string url;
  std::shared_ptr<const Json> opts;
  double created = 0;
  JobFields fields;  // state, phase, files, error, warning, size… as at the change
};

// Called on the events' own thread, one event at a time, in the order the changes were
// made, with no lock of the manager or of a job held: an observer may take its time (a
// database write) without holding up a request or a download, and may call the manager.
// An observer must not own the manager whose events it hears.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  virtual void job_added(const JobEvent&) {}
  // queued → running, and every later change of what JobEvents::watched() reads.
  virtual void job_changed(const JobEvent&) {}
  // done, failed or canceled: the last event of the job, with its files.
  virtual void job_ended(const JobEvent&) {}
};

// The queue between the jobs and the observers. Publishing only appends to a queue under a
// lock of its own (taken after every other lock), so it may happen under a job's data lock;
// the delivering thread starts with the first observer.
class JobEvents {
 public:
  JobEvents() = default;
  ~JobEvents();  // ends the delivering thread; events not yet delivered are dropped
  JobEvents(const JobEvents&) = delete;
  JobEvents& operator=(const JobEvents&) = delete;

  void add_observer(std::shared_ptr<JobObserver> observer);
  void remove_observer(const std::shared_ptr<JobObserver>& observer);

  // False while nobody listens: then nothing is taken or queued.
  bool listened() const;
  void publish(JobEvent event);
  // Waits until every event published so far has been delivered.
  void flush();

  // What a job's change is compared by: an event follows when it differs.
  static JobState watched(const JobFields& fields) { return fields.state; }

  // The changes of every job and of the manager's table so far, heard or not: what is
  // built from many records may be kept while this count stays. Returns the new count,
  // which is the version of the record or table so changed.
  std::uint64_t count_change() { return ++changes_; }
  std::uint64_t changes() const { return changes_; }

 private:
  void deliver();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<JobObserver>> observers_;
  std::deque<JobEvent> queue_;
  std::uint64_t published_ = 0;
  std::uint64_t delivered_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<std::uint64_t> changes_{0};
};

class Job {
 public:
  // events: where the job's changes are published (the manager's); none for a job alone.
  Job(std::string url, std::shared_ptr<const Json> opts, std::shared_ptr<JobEvents> events = nullptr);
  // A job kept from an earlier run, with its own id and time of creation.
  Job(std::string id, std::string url, std::shared_ptr<const Json> opts, double created,
      std::shared_ptr<JobEvents> events);

  const std::string id;
  const std::string url;
  const std::shared_ptr<const Json> opts;
  const Mode mode;
  const AudioFormatInfo& audio_format;  // what a sound-only job saves its sound as
  const double created;

  std::atomic<bool> retried{false};
  std::atomic<bool> engine_renewed{false};  // its engine was updated for it once already

  bool cancel_requested() const { return canceled_; }
  // Starts the engine with that environment unless a cancel came first; the engine, or null
  // after a cancel (the job is then settled as canceled). Throws when the program cannot start.
  std::shared_ptr<Child> try_start(const std::vector<std::string>& argv, const Env& env);
  // From now on the job is canceled. A job whose engine has not started is settled at once;
  // a started engine is returned, for the caller to end outside every lock, and its
  // thread settles the job once the output has ended.
  std::shared_ptr<Child> request_cancel();

  // Moves an unfinished job to `state` with that phase; a given error text replaces the
  // job's own. A final state is never changed again; a job that is done has 100 percent.
  void settle(JobState state, std::string_view phase, std::string_view error = {});

  ModeWants wants() const { return wants_of(mode); }
  Json as_dict() const;
  // The job record serialized as the server sends it, with the version of its last change:
  // the text is built once per change, whatever the state, and shared by every reader.
  struct RecordText {
    std::shared_ptr<const std::string> text;
    std::uint64_t version;  // the manager's count of changes at the job's last one
  };
  RecordText record() const;
  std::shared_ptr<const std::string> record_text() const { return record().text; }
  // True when the line named the job's output file (JobFields::output).
  bool feed(std::string_view line);

  // A sound-only job whose engine named as its download a file of another kind that is
  // there already: the engine would take that file and delete it once its sound is out.
  // Its path, or "".
  std::string kept_file_it_would_convert() const;

  void tidy_subs();
  void keep_one_sub();
  void adopt_existing();
  void make_text();
  std::pair<bool, std::vector<std::string>> check_outputs() const;
  long long files_size() const;  // bytes of the listed files that are on disk
  std::string sub_text() const;

  JobFields read() const;
  std::vector<std::string> files() const;  // a copy of the list alone, taken whole
  template <class F>
  auto update(F&& f) {
    std::lock_guard<std::mutex> guard(data_mutex_);
    version_ = events_ ? events_->count_change() : version_ + 1;
    const ChangeWatch watch(*this);  // publishes, still under the lock, when the change is watched
    return f(data_);
  }
  // Publishes the job as it stands; the manager's "added".
  void publish(JobEvent::Kind kind) const;
  bool finished() const;

  fs::path outdir() const;  // "outdir" of opts, or the default folder

 private:
  friend class JobInspector;  // tests hold the start lock to freeze the moment before a start

  std::atomic<bool> canceled_{false};
  // Guards engine_ and the decision to start or cancel. Order: the manager's lock, then
  // this one, then the data lock.
  std::mutex start_mutex_;
  std::shared_ptr<Child> engine_;
  // The job record, member by member, to a JsonTextObject or a JsonTreeObject; the data
  // lock is held.
  template <class Object>
  void write_record_locked(Object& record) const;
  JobEvent event_locked(JobEvent::Kind kind) const;

  // Under the data lock around one update: an event when what JobEvents::watched() reads
  // has changed, "ended" when the job has just reached a final state.
  class ChangeWatch {
   public:
    explicit ChangeWatch(const Job& job);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

   private:
    const Job& job_;
    bool armed_ = false;
    JobState before_{};
  };

  const std::shared_ptr<JobEvents> events_;
  const Json shown_opts_;  // the options the record shows, fixed with the job

  mutable std::mutex data_mutex_;
  JobFields data_;
  // Guarded by the data lock: the version of the last update (the manager's count of
  // changes then, or this job's own count for a job alone), and the record text kept with
  // the version it was made at.
  std::uint64_t version_ = 0;
  mutable std::shared_ptr<const std::string> record_text_;
  mutable std::uint64_t record_version_ = 0;

  // Under the data lock: the code points of the error text's first `bytes` bytes, counted
  // as the parser appends to it. While the job runs, the parser's appends are its only
  // growth, and a clear shows as a shorter text.
  struct ErrorTally {
    std::size_t bytes = 0;
    std::size_t points = 0;
  };
  ErrorTally error_tally_;
  std::size_t error_points(const std::string& error);
};

extern const std::vector<std::pair<std::string, std::string>> PP_KO;

// ---- error wording ----
// What a run had that the engine's words leave out. The engine reports a missing JavaScript
// runtime only as a warning, which the command line silences, and its words for a missing
// format or a failed ffmpeg do not say what a sound-only run lacked, so the caller says
// what it knows.
struct RunFacts {
  bool js_runtime_found = true;
  bool ffmpeg_found = true;
  ModeWants wants{.video = true};
  // The engine is known to be behind the site: the release check knows a newer one, or the
  // run warned that the engine could not read the site.
  bool engine_behind = false;
};
std::string humanize_error(std::string_view text, const RunFacts& facts = {});
// The text worded as humanize_error() words it; a text that no rule knows follows a Korean
// explanation of its own, so that the engine's words are never the explanation.
std::string explain_failure(std::string_view text, const RunFacts& facts = {});
// Whether the text is worded as the failure of an engine too old for the site, the one
// failure that an engine update mends.
bool engine_too_old(std::string_view text, const RunFacts& facts = {});
bool transient_tool_failure(const Job& job);
// The controls that a worded failure tells the user to press, by name ("login",
// "engine_update", "ffmpeg", "deno", "best_quality"), in the order the page shows them.
std::vector<std::string_view> remedies_named(std::string_view text);

// The warning of a job that saved some of what was asked for and not the named kinds
// ("영상", "자막", "소리"), with no error of the engine's to tell why.
std::string not_received(const std::vector<std::string>& kinds);

// A job of an earlier run to be queued again.
struct KeptJob {
  std::string id;
  std::string url;
  std::string title;
  std::shared_ptr<const Json> opts;
  double created = 0;
};

inline constexpr const char* PHASE_INTERRUPTED = "중단됨 · 다시 시작하면 이어 받습니다";

// ---- job manager ----
class Manager : public std::enable_shared_from_this<Manager> {
 public:
  static constexpr double RETRY_DELAY = 2.5;

  // Engines and settings are looked up in `folders`; the slot count is the saved one.
  explicit Manager(Folders folders);
  // retry_delay: seconds before the one retry.
  Manager(Folders folders, int slots, double retry_delay = RETRY_DELAY);

  const Folders& folders() const { return folders_; }

  static constexpr std::size_t TABLE_LIMIT = 80;
  static constexpr std::ptrdiff_t MAX_SLOTS = 1 << 20;

  // Every job's changes from now on go to the observer too (see JobObserver); thread-safe.
  void add_observer(std::shared_ptr<JobObserver> observer);
  void remove_observer(const std::shared_ptr<JobObserver>& observer);
  // Waits until the observers have heard every change made so far.
  void flush_events();
  // From now on a job that fails for its engine's age has the engine updated (as the
  // setting allows) and, when the engine's version changed, runs once more; thread-safe.
  void keep_engine_current(std::shared_ptr<EngineRenewal> renewal);

  std::shared_ptr<Job> add(const std::string& url, std::shared_ptr<const Json> opts);
  // The unfinished job that names the same video into the same folder in the same mode,
  // when there is one; else a new job, as add() makes it.
  std::shared_ptr<Job> add_once(const std::string& url, std::shared_ptr<const Json> opts);
  // A job of an earlier run, marked interrupted; it waits for a slot, or with start off
  // for resume().
  std::shared_ptr<Job> restore(const KeptJob& kept, bool start);
  // A held job of an earlier run joins the queue; false when no such job is held.
  bool resume(const std::string& id);
  std::shared_ptr<Job> get(const std::string& id);
  // The jobs in the order they were added; the table's lock is held only to copy the list.
  std::vector<std::shared_ptr<Job>> list();
  Json snapshot();  // the job records of list()
  // Whether a job runs or waits for a slot.
  bool working();
  // The jobs running or waiting for a slot: those a closing program stops. Held jobs wait
  // for the user, not for a slot, and are not counted.
  std::size_t unfinished_count();
  // The records of list() as one JSON array, serialized. The text is built once per change
  // of a job or of the table, by one reader while the others wait for it, and shared.
  std::shared_ptr<const std::string> records_text();

  // The list as a page that keeps its own copy asks for it.
  struct JobList {
    std::shared_ptr<const std::string> records;  // a JSON array of job records
    std::vector<std::string> removed;            // ids gone from the table
    std::string version;                         // what the next request gives as `since`
    bool full = true;  // every record; else only those changed since the version asked for
  };
  // With `since` a version this manager gave out, the records changed after it and the
  // ids removed after it; with none, or one it does not know (another run's, or older than
  // the removals it keeps), every record.
  JobList records_since(std::string_view since);
  void cancel(const std::string& id);
  void remove(const std::string& id);
  void clear_finished();
  // Cancels every job and kills the running engines; from then on no job takes a slot
  // (one added later is cancelled at once). May be repeated.
  void shutdown_all();

 private:
  // Gives free engine slots to the waiting jobs, oldest first, each on a thread.
  void dispatch();
  // The next waiting job for a slot that a job has just given back; without one, the
  // slot is free again. Under the manager's lock.
  std::shared_ptr<Job> next_for_slot_locked();
  // The body of a slot's thread: the job, then the next waiting one, until none waits.
  void run_slot(std::shared_ptr<Job> job);
  void _run(const std::shared_ptr<Job>& job);
  void _download(const std::shared_ptr<Job>& job_ptr);
  std::shared_ptr<EngineRenewal> renewal();
  // What the program knows of the job's run beyond the engine's words.
  RunFacts facts_of(const Job& job);
  // After a run that started at `seen` engine changes and failed: when the failure was the
  // engine's age, the engine updated for it once, and whether it is to run again.
  bool renewed_engine_for(Job& job, std::uint64_t seen);
  // Makes the output the engine has just named the job's own; when an unfinished job writes
  // a file of that name already, that job (and nothing changes).
  std::shared_ptr<Job> claim_output(const std::shared_ptr<Job>& job);
  void release_outputs(const Job& job);
  // Puts the job into the table, and into the queue unless held; the shared part of add
  // and restore.
  void enter(const std::shared_ptr<Job>& job, bool queue);

  const Folders folders_;
  const double retry_delay_;
  const std::shared_ptr<JobEvents> events_;  // shared with every job it made
  std::mutex lock_;  // guards the table, the waiting jobs, the free slots and closed_
  std::vector<std::shared_ptr<Job>> jobs_;
  // Jobs waiting for a slot, in the order they were added. They have no thread: only a
  // job that holds a slot runs on one.
  std::deque<std::shared_ptr<Job>> waiting_;
  std::ptrdiff_t free_slots_;
  bool closed_ = false;  // shut down: nothing waits for a slot any more
  // Under lock_: the job that writes each output, by its path without the extension (the
  // video and its subtitles share it).
  std::map<std::string, std::shared_ptr<Job>> writers_;
  // Jobs of an earlier run that wait for resume(); they are in the table, not the queue.
  std::vector<std::shared_ptr<Job>> held_;
  // Under lock_: the ids removed from the table with the version of each removal, the
  // latest REMOVALS_KEPT; removals up to forgotten_through_ are no longer listed.
  static constexpr std::size_t REMOVALS_KEPT = 512;
  std::deque<std::pair<std::uint64_t, std::string>> removals_;
  std::uint64_t forgotten_through_ = 0;
  // Stands for this manager in the versions it gives out: another run's are unknown here.
  const std::string run_;
  std::shared_ptr<EngineRenewal> renewal_;  // under lock_; none: engines are left as they are

  // records_text() as last built, with the version it was built at; build_mutex_ is held
  // by the one reader that builds it.
  std::mutex build_mutex_;
  std::mutex records_mutex_;
  std::shared_ptr<const std::string> records_text_;
  std::uint64_t records_version_ = 0;

  void removed_locked(const std::vector<std::string>& ids);
  std::optional<std::uint64_t> version_in(std::string_view since) const;
};

int concurrency_from(const Json& config);

// ---- media probe ----
// cookies: the "cookies" value of the request, read as cookies_browser() reads it.
// What the page shows of the link's media. Declines (a Failure worded for the user) a
// live stream, which cannot be had yet, and a link the engine cannot tell about.
// A playlist's items come a page at a time, each within the probe's time limit: `from`
// (1-based) is where the page starts, and the reply's "next" where the following one does
// (0 after the last).
Json fetch_info(const Folders& folders, const std::string& url, const Json& cookies = Json(), long long from = 1);
// The first page is small, so that the preview shows soon; each next one is four times the
// items listed before it, so that a long list takes few engine runs (the engine walks a
// site's list from its start every time).
inline constexpr long long FIRST_PROBE_PAGE = 100;
inline constexpr long long LARGEST_PROBE_PAGE = 20000;
long long probe_page_size(long long from);

// The browser whose sign-in the engine borrows, from a "cookies" value: nothing when it
// is not set or is "none".
std::optional<std::string> cookies_browser(const Json& cookies);
// The engine's options for it, none without a browser.
std::vector<std::string> cookies_args(const Json& cookies);

}  // namespace dabori
