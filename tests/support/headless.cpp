/*
 * Runs the program as a child process and ties its output, its end and its exit code together.
 * Construction starts it, drains its error output on a thread and takes the port from the first
 * line of standard output. Both ways of ending it meet in collect(), which waits for the child and
 * then joins the drain thread.
 */
#include "support/headless.h"

#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace dabori::test {

// Read on a thread of its own: Windows pipes cannot be polled. A child that writes no line
// in time is ended, which ends the read.
std::string read_first_line(Child& child, double seconds) {
  struct Reading {
    std::string line;
    bool whole = false;
  };
  auto reading = std::make_shared<Reading>();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  std::thread reader([&child, reading, ended] {
    char c;
    while (child.read_out(&c, 1) == 1) {
      if (c == '\n') {
        reading->whole = true;
        break;
      }
      reading->line += c;
    }
    ended->set_value();
  });
  if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) child.kill_tree();
  reader.join();
  std::string& line = reading->line;
  // A child that ends in mid-line leaves text in line but whole unset, so a cut address is never
  // returned.
  if (!reading->whole) throw std::runtime_error("no whole first line came: '" + line + "'");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

HeadlessProgram::HeadlessProgram(const TempHome& home, const Env& extra_env, const fs::path& exe,
                                 const std::vector<std::string>& args) {
  Env env = utf8_env();
  env["HOME"] = home.home.string();
  env["LOCALAPPDATA"] = home.local.string();
  // Set last, so the caller's values win, even over HOME.
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<Child>(argv, env, Streams::separate);
  error_reader_ = std::thread([this] {
    char buf[4096];
    for (std::size_t n; (n = child_->read_err(buf, sizeof buf)) > 0;) error_output_.append(buf, n);
  });
  try {
    address = read_first_line(*child_, 60);
  } catch (const std::exception& e) {
    // The destructor does not run when the constructor throws, and destroying a joinable thread
    // would terminate the test process. Joining also completes error_output_ before it goes into
    // the message.
    child_->kill_tree();
    child_->wait();
    error_reader_.join();
    throw std::runtime_error(std::string(e.what()) + "\n" + error_output_);
  }
  const auto colon = address.rfind(':');
  port = std::stoi(address.substr(colon + 1));
}

int HeadlessProgram::stop() {
  if (stopped_) return collect();
  stopped_ = true;
  ask_to_stop(*child_);
  return collect();
}

int HeadlessProgram::kill_now() {
  if (stopped_) return collect();
  stopped_ = true;
  child_->kill();
  return collect();
}

int HeadlessProgram::collect() {
  const int code = child_->wait();
  if (error_reader_.joinable()) error_reader_.join();
  return code;
}

void expect_clean_stop(HeadlessProgram& program) {
  const int code = program.stop();
  const std::string& err = program.error_output();
  EXPECT_EQ(code, 0) << err;
  for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(err.find(report), std::string::npos) << err;
  }
}

HeadlessProgram::~HeadlessProgram() {
  if (!stopped_) stop();
}

}  // namespace dabori::test
