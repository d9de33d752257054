/*
 * Builds the script that a copied helper program carries at its end. Each step becomes a JSON
 * object whose "do" names the action, and the calls return the object itself so that they chain.
 * Script sorts steps into those for every run, conditional rules and named parts, and text() turns
 * them into one JSON document. stand_in_bytes() joins program, script, mark and length, and
 * write_stand_in() saves the result as an executable.
 */
#include "support/stand_in.h"

#include <cstdio>

#include <stdexcept>

#include "app/engine/progress.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "stand_in/script_file.h"
#include "support/temp_home.h"

namespace dabori::test {

namespace {

const char* stream_name(Stream to) { return to == Stream::err ? "err" : "out"; }

}  // namespace

Steps& Steps::add(Json step) {
  steps_.push_back(std::move(step));
  return *this;
}

Steps& Steps::print(const std::string& text, Stream to) {
  return add({{"do", "print"}, {"text", text}, {"to", stream_name(to)}});
}

Steps& Steps::bytes(std::string_view bytes, Stream to) {
  // Sent as hex, because a JSON string holds Unicode text and cannot carry arbitrary bytes.
  return add({{"do", "bytes"}, {"hex", hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())}, {"to", stream_name(to)}});
}

Steps& Steps::repeat(const std::string& piece, long count, Stream to) {
  return add({{"do", "repeat"}, {"text", piece}, {"count", count}, {"to", stream_name(to)}});
}

Steps& Steps::every(double seconds, long count, const std::string& text, Stream to) {
  return add({{"do", "every"}, {"seconds", seconds}, {"count", count}, {"text", text}, {"to", stream_name(to)}});
}

Steps& Steps::cat(const std::string& path, Stream to) {
  return add({{"do", "cat"}, {"path", path}, {"to", stream_name(to)}});
}

// Fields that are not set below stay "NA", so the line has the full number of fields whatever the
// caller knows.
Steps& Steps::progress(const std::string& status, long downloaded, long total, const std::string& title) {
  using progress::Download;
  std::vector<std::string> fields(progress::DOWNLOAD_FIELDS.size(), "NA");
  // Positions from at() count from 1 and the vector from 0, hence the subtraction.
  const auto set = [&](Download field, std::string value) { fields[progress::at(field) - 1] = std::move(value); };
  set(Download::status, status);
  set(Download::downloaded, std::to_string(downloaded));
  set(Download::total, std::to_string(total));
  set(Download::speed, "250");
  set(Download::eta, "2");
  set(Download::title, title);
  std::string text(progress::DOWNLOAD_TAG);
  // The separator goes before each field, so one also stands between the tag and the first field.
  for (const std::string& field : fields) text += progress::SEP + field;
  return line(text);
}

Steps& Steps::save(const std::string& name) {
  // The tag travels with the step, so the line the program prints matches the constant the
  // application uses.
  return add({{"do", "save"}, {"name", name}, {"tag", std::string(progress::FILE_TAG)}});
}

Steps& Steps::final_file(const std::string& path) { return line(std::string(progress::FILE_TAG) + path); }

Steps& Steps::write_args(const std::string& path, bool append) {
  return add({{"do", "write_args"}, {"path", path}, {"append", append}});
}

Steps& Steps::write_env(const std::string& path) { return add({{"do", "write_env"}, {"path", path}}); }

Steps& Steps::read(const std::string& path, const std::string& as) {
  return add({{"do", "read"}, {"path", path}, {"as", as}});
}

Steps& Steps::write(const std::string& path, const std::string& text) {
  return add({{"do", "write"}, {"path", path}, {"text", text}});
}

Steps& Steps::append(const std::string& path, const std::string& text) {
  return add({{"do", "append"}, {"path", path}, {"text", text}});
}

Steps& Steps::mark(const std::string& name) { return add({{"do", "mark"}, {"name", name}}); }

Steps& Steps::await(const std::string& name, double limit_seconds) {
  return add({{"do", "await"}, {"name", name}, {"limit", limit_seconds}});
}

Steps& Steps::spawn(const std::string& part, const std::string& pid_mark, bool own_session) {
  return add({{"do", "spawn"}, {"part", part}, {"pid_mark", pid_mark}, {"own_session", own_session}});
}

Steps& Steps::wait_children() { return add({{"do", "wait_children"}}); }

Steps& Steps::sleep(double seconds) { return add({{"do", "sleep"}, {"seconds", seconds}}); }

Steps& Steps::die() { return add({{"do", "die"}}); }

Steps& Steps::window(const std::string& title, int width, int height) {
  return add({{"do", "window"}, {"title", title}, {"width", width}, {"height", height}});
}

Steps& Steps::exit(int code) { return add({{"do", "exit"}, {"code", code}}); }

Script& Script::always(const Steps& steps) {
  // Repeated calls add to the earlier steps, whereas part() replaces a part of the same name.
  for (const Json& step : steps.json()) always_.push_back(step);
  return *this;
}

Script& Script::on(const When& when, const Steps& steps) {
  Json conditions = Json::object();
  const std::pair<const char*, const std::string*> named[] = {
      {"first", &when.first}, {"arg", &when.arg}, {"url", &when.url}, {"name", &when.name}, {"marked", &when.marked}};
  for (const auto& [key, value] : named) {
    // Empty conditions are left out: {.first = "--version"} becomes {"first": "--version"}, and an
    // empty When becomes an empty object, which matches every run.
    if (!value->empty()) conditions[key] = *value;
  }
  // Order matters, as the first matching rule wins: a rule added after one without conditions is
  // not reached. A Script made directly from Steps already begins with such a rule.
  rules_.push_back({{"when", conditions}, {"steps", steps.json()}});
  return *this;
}

Script& Script::part(const std::string& name, const Steps& steps) {
  parts_[name] = steps.json();
  return *this;
}

Script& Script::control(const std::string& folder) {
  control_ = folder;
  return *this;
}

std::string Script::text() const {
  return Json{{"control", control_}, {"always", always_}, {"rules", rules_}, {"parts", parts_}}.dump();
}

Script deno_stand_in() {
  return Script()
      .on({.first = "--version"},
          Steps().print("deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.0\ntypescript 5.9\n"))
      .on({}, Steps().exit(1));
}

fs::path stand_in_program() {
#ifdef _WIN32
  return executable_path().parent_path() / "engine_stand_in.exe";
#else
  return executable_path().parent_path() / "engine_stand_in";
#endif
}

std::string stand_in_bytes(const Script& script, const fs::path& program) {
  // read_text() gives an empty string for a missing file, so without this check the result would
  // be a script with no program before it.
  if (!fs::exists(program)) throw std::runtime_error("no stand-in program at " + program.string());
  const std::string text = script.text();
  // One more place for the terminating NUL.
  char length[stand_in::LENGTH_DIGITS + 1];
  // Pads the length in bytes with zeros to a fixed width, so a reader can take it from the end of
  // the file and step back over the mark to the script. With a width of 8, 345 would be
  // "00000345". The length must fit into LENGTH_DIGITS digits.
  std::snprintf(length, sizeof length, "%0*zu", static_cast<int>(stand_in::LENGTH_DIGITS), text.size());
  // The program comes first, because the system expects the executable's header at the start of
  // the file; the appended data does not disturb loading.
  return read_text(program) + text + std::string(stand_in::TRAILER_MARK) + length;
}

fs::path write_stand_in(const fs::path& target, const Script& script, const fs::path& program) {
  return write_executable(target, stand_in_bytes(script, program));
}

}  // namespace dabori::test
