// The engine's stand-in: one program that does what the script at the end of its own file
// says (written by tests/support/stand_in.h, which names every step). The script:
//   {"control": folder, "always": [steps], "rules": [{"when": {...}, "steps": [...]}],
//    "parts": {name: [steps]}}
// A run does the "always" steps, then those of the first rule whose conditions all hold;
// a helper it spawned runs one part. It ends with code 0 unless a step says otherwise.
// A script written by hand (the page's tests write theirs in JavaScript) may also branch
// inside its steps: {"do": "if" or "unless", "when": {...}, "then": [steps]} does its steps
// when all the conditions hold, or when not all do.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "platform/arguments.h"
#include "platform/platform.h"
#include "stand_in/script_file.h"
#include "stand_in/stand_in_os.h"

namespace dabori::stand_in {
namespace {

using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<Json> script_in(const fs::path& program) {
  const std::string bytes = read_file(program);
  if (bytes.size() < TRAILER_SIZE) return std::nullopt;
  const std::string_view trailer = std::string_view(bytes).substr(bytes.size() - TRAILER_SIZE);
  if (!trailer.starts_with(TRAILER_MARK)) return std::nullopt;
  const std::size_t length = std::stoull(std::string(trailer.substr(TRAILER_MARK.size())));
  if (length > bytes.size() - TRAILER_SIZE) return std::nullopt;
  return Json::parse(bytes.substr(bytes.size() - TRAILER_SIZE - length, length));
}

// One run: its arguments and the names its texts may use.
struct Run {
  fs::path program;      // this file, as the system names it
  std::string invoked;   // the program as it was started (argv[0])
  fs::path control;
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> kept;  // what "read" steps read
  std::string url;  // the last argument
  std::string out;  // the folder after --paths
  long last_child = 0;

  std::string name() const { return url.substr(url.rfind('/') + 1); }

  // The letters and digits that follow prefix in the link: "hold-a1" gives "a1" for "hold-".
  std::string word_after(std::string_view prefix) const {
    const std::size_t at = url.find(prefix);
    if (at == std::string::npos) return "";
    const auto begin = url.begin() + static_cast<std::ptrdiff_t>(at + prefix.size());
    const auto end = std::find_if(begin, url.end(), [](unsigned char c) { return !std::isalnum(c); });
    return std::string(begin, end);
  }

  std::optional<std::string> value(std::string_view key) const {
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (key == "url") return url;
    if (!key.empty() && key.size() < 3 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const std::size_t n = std::stoul(std::string(key));  // {1} is the first argument, as $1
      return n >= 1 && n <= args.size() ? args[n - 1] : "";
    }
    if (key == "name") return name();
    if (key.starts_with("after:")) return word_after(key.substr(6));
    if (key == "out") return out;
    if (key == "control") return to_utf8(control);
    if (key == "program") return invoked;
    if (key == "pid") return std::to_string(own_pid());
    if (key == "child") return std::to_string(last_child);
    if (key == "args") {
      std::string all;
      for (const std::string& arg : args) all += (all.empty() ? "" : " ") + arg;
      return all;
    }
    if (key.starts_with("env:")) return env_text(std::string(key.substr(4)).c_str());
    return std::nullopt;
  }

  // Replaces each {key} this run knows; other braces stay.
  std::string expand(std::string_view text) const {
    std::string done;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t close = text[at] == '{' ? text.find('}', at) : std::string_view::npos;
      if (close != std::string_view::npos) {
        if (const auto known = value(text.substr(at + 1, close - at - 1))) {
          done += *known;
          at = close + 1;
          continue;
        }
      }
      done += text[at++];
    }
    return done;
  }

  fs::path in_control(const Json& name) const { return control / from_utf8(expand(name.get<std::string>())); }
};

// Each "*" in the pattern stands for any run of characters.
bool matches(std::string_view value, std::string_view pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return value == pattern;
  if (!value.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  for (std::size_t from = star; from <= value.size(); ++from) {
    if (matches(value.substr(from), rest)) return true;
  }
  return false;
}

bool holds(const Json& when, const Run& run) {
  for (const auto& [key, expected] : when.items()) {
    const std::string pattern = expected.get<std::string>();
    bool ok = false;
    if (key == "first") {
      ok = !run.args.empty() && run.args.front() == pattern;
    } else if (key == "arg") {
      ok = std::find(run.args.begin(), run.args.end(), pattern) != run.args.end();
    } else if (key == "url") {
      ok = matches(run.url, pattern);
    } else if (key == "name") {
      ok = matches(run.name(), pattern);
    } else if (key == "marked") {
      ok = fs::exists(run.in_control(expected));
    } else if (key == "exists") {
      ok = fs::exists(from_utf8(run.expand(pattern)));
    } else {
      throw std::runtime_error("unknown condition " + key);
    }
    if (!ok) return false;
  }
  return true;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

void emit(const Json& step, const std::string& bytes) {
  FILE* stream = step.value("to", "out") == "err" ? stderr : stdout;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void write_file(const fs::path& path, const std::string& text, std::ios::openmode mode) {
  std::ofstream file(path, std::ios::binary | mode);
  file << text;
}

void await(const fs::path& mark, double limit_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> perform_all(const Json& steps, Run& run);

// Does one step; an exit code when the step ends the run. A step it does not know is an
// error, so that a misspelt script fails its test instead of doing nothing.
std::optional<int> perform(const Json& step, Run& run) {
  const std::string what = step.at("do");
  const auto text = [&](const char* key) { return run.expand(step.at(key).get<std::string>()); };
  const auto path = [&](const char* key) { return from_utf8(text(key)); };
  if (what == "print") {
    emit(step, text("text"));
  } else if (what == "bytes") {
    emit(step, from_hex(step.at("hex")));
  } else if (what == "repeat") {
    std::string all;
    const std::string piece = step.at("text");
    for (long n = step.at("count"); n > 0; --n) all += piece;
    emit(step, all);
  } else if (what == "every") {
    for (long n = step.at("count"); n > 0; --n) {
      emit(step, text("text"));
      std::this_thread::sleep_for(std::chrono::duration<double>(step.at("seconds").get<double>()));
    }
  } else if (what == "cat") {
    emit(step, read_file(path("path")));
  } else if (what == "save") {
    const fs::path file = from_utf8(run.out) / path("name");
    write_file(file, "media", std::ios::trunc);
    emit(step, step.at("tag").get<std::string>() + to_utf8(file) + "\n");
  } else if (what == "write" || what == "append") {
    write_file(path("path"), text("text"), what == "write" ? std::ios::trunc : std::ios::app);
  } else if (what == "write_args") {
    std::string lines;
    for (const std::string& arg : run.args) lines += arg + "\n";
    write_file(path("path"), lines, step.at("append") ? std::ios::app : std::ios::trunc);
  } else if (what == "write_env") {
    write_file(path("path"), environment_lines(), std::ios::trunc);
  } else if (what == "read") {
    run.kept[step.at("as")] = read_file(path("path"));
  } else if (what == "mark") {
    write_file(run.in_control(step.at("name")), "", std::ios::trunc);
  } else if (what == "await") {
    await(run.in_control(step.at("name")), step.at("limit"));
  } else if (what == "spawn") {
    run.last_child = spawn(run.program, step.at("part"), step.at("own_session"));
    if (const std::string mark = step.at("pid_mark"); !mark.empty()) {
      write_file(run.in_control(mark), std::to_string(run.last_child) + "\n", std::ios::trunc);
    }
  } else if (what == "wait_children") {
    wait_children();
  } else if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::duration<double>(step.at("seconds").get<double>()));
  } else if (what == "die") {
    die();
  } else if (what == "window") {
    serve_window(text("title"), step.at("width"), step.at("height"));
  } else if (what == "if" || what == "unless") {
    if (holds(step.at("when"), run) == (what == "if")) return perform_all(step.at("then"), run);
  } else if (what == "exit") {
    return step.at("code").get<int>();
  } else {
    throw std::runtime_error("unknown step " + what);
  }
  return std::nullopt;
}

std::optional<int> perform_all(const Json& steps, Run& run) {
  for (const Json& step : steps) {
    if (const auto code = perform(step, run)) return code;
  }
  return std::nullopt;
}

int run_script(const Json& script, Run& run) {
  if (run.args.size() == 2 && run.args[0] == PART_ARGUMENT) {
    return perform_all(script.at("parts").at(run.args[1]), run).value_or(0);
  }
  if (const auto code = perform_all(script.at("always"), run)) return *code;
  for (const Json& rule : script.at("rules")) {
    if (holds(rule.at("when"), run)) return perform_all(rule.at("steps"), run).value_or(0);
  }
  return 0;
}

int main_with(const std::vector<std::string>& argv) {
  binary_streams();
  Run run;
  run.program = executable_path();
  const auto script = script_in(run.program);
  if (!script) {
    std::cerr << "stand-in: no script at the end of " << run.program << "\n";
    return 2;
  }
  run.control = from_utf8(script->at("control").get<std::string>());
  run.invoked = argv.empty() ? "" : argv.front();
  if (!argv.empty()) run.args.assign(argv.begin() + 1, argv.end());
  if (!run.args.empty()) run.url = run.args.back();
  for (std::size_t i = 0; i + 1 < run.args.size(); ++i) {
    if (run.args[i] == "--paths") run.out = run.args[i + 1];
  }
  return run_script(*script, run);
}

}  // namespace
}  // namespace dabori::stand_in

int main(int argc, char** argv) {
  try {
    return dabori::stand_in::main_with(dabori::utf8_arguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "stand-in: " << e.what() << "\n";
    return 2;
  }
}
