// A stand-in for the engine (or any tool a test runs): a copy of the compiled program
// engine_stand_in, built beside the tests, with a script at its end that says what each
// run does. Tests say it with the steps below; no shell is involved, so the same stand-in
// serves as yt-dlp.exe on Windows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/settings.h"

namespace dabori::test {

enum class Stream { out, err };

// What a run does, in order. Texts, paths and names may hold {url} (the last argument),
// {name} (the link's last path piece), {1}, {2}… (the arguments), {args} (all of them,
// joined by spaces), {out} (the folder after --paths), {program} (the program as it was
// started), {control} (the script's control folder), {pid}, {child} (the pid of the helper
// spawned last), {env:NAME} and the names of read() steps done before.
// Marks, gates and pid files are files in the control folder.
class Steps {
 public:
  Steps& print(const std::string& text, Stream to = Stream::out);  // no line end added
  Steps& line(const std::string& text, Stream to = Stream::out) { return print(text + "\n", to); }
  // Exactly these bytes, never expanded: text in another encoding, bytes no encoding has.
  Steps& bytes(std::string_view bytes, Stream to = Stream::out);
  Steps& repeat(const std::string& piece, long count, Stream to = Stream::out);
  // The text `count` times, `seconds` apart, as an engine that keeps reporting progress.
  Steps& every(double seconds, long count, const std::string& text, Stream to = Stream::out);
  Steps& cat(const std::string& path, Stream to = Stream::out);
  // A line in the engine's download progress template.
  Steps& progress(const std::string& status, long downloaded, long total, const std::string& title);
  // Writes "media" into {out}/name and prints its final-file line.
  Steps& save(const std::string& name);
  // Prints the final-file line of path.
  Steps& final_file(const std::string& path);
  Steps& write(const std::string& path, const std::string& text);
  Steps& append(const std::string& path, const std::string& text);
  // Writes (or appends) every argument, each on a line of its own.
  Steps& write_args(const std::string& path, bool append = false);
  // Writes the environment, a NAME=value line each.
  Steps& write_env(const std::string& path);
  // Reads the file now; {as} stands for its text in later steps.
  Steps& read(const std::string& path, const std::string& as);
  Steps& mark(const std::string& name);
  // Waits until the mark appears, at most limit_seconds.
  Steps& await(const std::string& name, double limit_seconds = 600);
  // Waits until FakeEngine::open_gate(name).
  Steps& gate(const std::string& name, double limit_seconds = 600) { return await("gate." + name, limit_seconds); }
  // Starts a helper that does the script's part, with the same standard streams, and writes
  // its pid into pid_mark (none when empty); in a session of its own, it outlives a kill
  // of this one's group.
  Steps& spawn(const std::string& part, const std::string& pid_mark = "", bool own_session = false);
  Steps& wait_children();
  Steps& sleep(double seconds);
  Steps& die();  // ends as a kill would
  // Windows only: shows a top-level window of that title and size and serves it until the
  // run is killed, as a browser's window would.
  Steps& window(const std::string& title, int width, int height);
  Steps& exit(int code);

  const Json& json() const { return steps_; }

 private:
  Steps& add(Json step);
  Json steps_ = Json::array();
};

// A rule's conditions, all of which must hold; empty ones always do. In url and name a "*"
// stands for any run of characters: "x*" matches every value that starts with x.
struct When {
  std::string first{};   // the first argument
  std::string arg{};     // any argument
  std::string url{};     // the last argument
  std::string name{};    // the last argument's last path piece
  std::string marked{};  // a mark that exists in the control folder
};

class Script {
 public:
  Script() = default;
  // The same steps on every run; implicit, so steps may stand where a script goes.
  Script(const Steps& steps) { on({}, steps); }
  // Before every rule.
  Script& always(const Steps& steps);
  // The first rule whose conditions hold is the one that runs.
  Script& on(const When& when, const Steps& steps);
  // What a spawned helper does.
  Script& part(const std::string& name, const Steps& steps);
  // The folder the marks live in, as the stand-in will name it (UTF-8).
  Script& control(const std::string& folder);

  std::string text() const;

 private:
  Json always_ = Json::array();
  Json rules_ = Json::array();
  Json parts_ = Json::object();
  std::string control_;
};

// A Deno that answers "--version" as Deno 2.9.6 does and fails at anything else.
Script deno_stand_in();

// The compiled stand-in, beside the running test program.
fs::path stand_in_program();
// The stand-in file's bytes: the program, then the script.
std::string stand_in_bytes(const Script& script, const fs::path& program = stand_in_program());
// Writes that file at target, executable, and returns target.
fs::path write_stand_in(const fs::path& target, const Script& script, const fs::path& program = stand_in_program());

}  // namespace dabori::test
