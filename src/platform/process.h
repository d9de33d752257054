// Child processes: one layer starts every program, always from an argument list, never
// through a shell. On POSIX each child leads a process group of its own, so that a kill
// reaches the programs it started (the engine's ffmpeg); on Windows each child runs in a
// job object of its own, which holds every program it starts, so that a kill reaches them
// all, those whose parent has ended included.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace dabori {

using Env = std::map<std::string, std::string>;

// The process's own environment.
Env process_env();

#ifdef _WIN32
// The environment block of CreateProcessW: variables sorted without regard to case.
std::wstring environment_block(const Env& env);
#endif

// The process's own environment with the engine's UTF-8 switches added.
Env utf8_env();

// Windows: no modal dialog for a child that fails to start. Elsewhere nothing.
void _silence_child_error_dialogs();

enum class Streams {
  merged,    // standard error goes into the same pipe as standard output
  separate,  // two pipes
  discarded, // both go nowhere: for programs whose output nobody reads
};

// What a child's life is bound to.
enum class Tie {
  none,     // it may outlive the program (a file manager that the user opened)
  program,  // it and the programs it starts end with the program: killed by
            // end_tied_children() at shutdown and, on Linux and Windows, when the program
            // dies in any way (SIGKILL included; Windows: also when the Child goes). Its
            // starting thread must outlive it (it waits for it).
};

class Child {
 public:
  // Starts argv[0] (searched on PATH when it holds no slash). Throws std::system_error
  // whose what() is the platform's description when the program cannot start.
  Child(const std::vector<std::string>& argv, const Env& env, Streams streams, Tie tie = Tie::none);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  long pid() const { return pid_; }

  // Reads what the child has written so far, at most n bytes; 0 at the end of the stream.
  std::size_t read_out(char* buf, std::size_t n);
  std::size_t read_err(char* buf, std::size_t n);

  // Waits for the end; the exit code, or 128 + the signal number for a killed child.
  int wait();
  // Waits at most `seconds`; true when the child has ended (then wait() returns at once).
  bool wait_for(double seconds);

  // Ends the child with every process of its group (Windows: its tree). Safe from any
  // thread, any number of times; quiet for an ended child.
  void kill_tree();
  // Ends the child alone.
  void kill();
  // Asks a program of ours to come to the front. POSIX: SIGUSR1, which a tied child's
  // supervisor passes on and which the tied program starts out ignoring, so that a request
  // before it listens ends nothing. Windows: its visible windows are raised. Quiet for an
  // ended child.
  void bring_forward();

  int out_fd() const { return out_.get(); }
  int err_fd() const { return err_.get(); }

  // True once the child itself has ended, before wait() has collected it.
  bool has_ended();

 private:
  void signal(bool whole_group);
  // The registry of tied children that end_tied_children() ends.
  void enter_registry();
  void leave_registry();

  long pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
  std::shared_ptr<void> process_;  // Windows: the process handle, closed by its owner
  std::shared_ptr<void> job_;      // Windows: the job that holds the child's tree, if any
  std::mutex mutex_;        // guards reaped_ and exit_code_; a kill never meets a reused pid
  bool reaped_ = false;
  int exit_code_ = -1;
  bool tied_ = false;
};

void kill_tree(Child& child);

// Kills the process tree of every tied child still alive: the shutdown's end of every
// engine, the media probe's included.
void end_tied_children();

// Past the child's own end, how long programs it left running may keep its pipes open.
inline constexpr int LEFTOVER_GRACE_MS = 1000;

// Calls on_line with every output line of the merged stream as it comes, line feed
// included; the last one may lack it, and a line longer than max_line arrives in pieces.
// Programs that the child left running are ended a second after its own end (POSIX: a
// second of silence), so the reader never waits on a pipe that a leftover holds open.
void for_each_line(Child& child, const std::function<void(std::string_view)>& on_line,
                   std::size_t max_line = 4u << 20);

struct Captured {
  int code = -1;
  std::string out;  // raw bytes
  std::string err;
};

// Runs a short command, tied to the program, with both streams captured whole, treating
// leftover programs as for_each_line does. Throws std::runtime_error on a start failure
// or when the time-out passes (the child is ended first, with the programs it started).
Captured capture(const std::vector<std::string>& argv, double timeout_seconds, const Env& env);

// Starts a program that may outlive this one (a browser, the file manager, an installer):
// no pipes, standard streams on the null device, no inherited handles, a session of its
// own on POSIX, and nobody waits for it. Throws std::system_error when it cannot start.
void start_detached(const std::vector<std::string>& argv, const Env& env);

// (exit code, trimmed standard output followed by standard error); (-1, description) on
// any failure. Never throws. Runs in utf8_env() unless given another environment.
std::pair<int, std::string> run_quiet(const std::vector<std::string>& cmd, double timeout_seconds = 60);
std::pair<int, std::string> run_quiet(const std::vector<std::string>& cmd, double timeout_seconds, const Env& env);

}  // namespace dabori
