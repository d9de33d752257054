#include "support/headless.h"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

namespace dabori::test {

std::string read_first_line(Child& child, double seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{child.out_fd(), POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    if (child.read_out(&c, 1) == 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("the program printed no address line: '" + line + "'");
}

HeadlessProgram::HeadlessProgram(const TempHome& home, const Env& extra_env, const fs::path& exe,
                                 const std::vector<std::string>& wrapper) {
  Env env = utf8_env();
  env["HOME"] = home.home.string();
  env["LOCALAPPDATA"] = home.local.string();
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {exe.string(), "--headless"});
  child_ = std::make_unique<Child>(argv, env, Streams::separate);
  error_reader_ = std::thread([this] {
    char buf[4096];
    for (std::size_t n; (n = child_->read_err(buf, sizeof buf)) > 0;) error_output_.append(buf, n);
  });
  try {
    address = read_first_line(*child_, 60);
  } catch (const std::exception& e) {
    child_->kill_tree();
    child_->wait();
    error_reader_.join();
    throw std::runtime_error(std::string(e.what()) + "\n" + error_output_);
  }
  const auto colon = address.rfind(':');
  port = std::stoi(address.substr(colon + 1));
}

int HeadlessProgram::stop() { return end_with(SIGTERM); }
int HeadlessProgram::kill_now() { return end_with(SIGKILL); }

int HeadlessProgram::end_with(int sig) {
  if (stopped_) return child_->wait();
  stopped_ = true;
  ::kill(static_cast<pid_t>(child_->pid()), sig);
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
