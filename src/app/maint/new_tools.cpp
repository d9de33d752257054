// New tools under temporary names in the tool folder: run once, then put in place.
#include <algorithm>

#include "app/maint/maint_internal.h"
#include "base/fileio.h"

namespace dabori {

namespace {

constexpr double CHECK_TIMEOUT = 30;

}  // namespace

fs::path _part_path(const fs::path& tool) {
  fs::path part = tool;
  const std::string extension = tool.extension().string();
  // Only the exact extension ".exe" goes back behind the suffix; any other name gets the suffix at
  // its very end.
  if (extension == ".exe") {
    part.replace_extension();
    part += std::string(PART_SUFFIX) + extension;
  } else {
    part += PART_SUFFIX;
  }
  return part;
}

bool _is_part_name(std::string_view name) {
  // The second test finds the suffix with more behind it, as in "deno.part.exe.old";
  // "deno.partial" passes neither.
  return name.ends_with(PART_SUFFIX) || name.find(std::string(PART_SUFFIX) + ".") != std::string_view::npos;
}

NewTools::~NewTools() {
  for (const std::string& name : names_) {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    fs::remove(_part_path(folder_ / name), ignored);
  }
}

fs::path NewTools::part_for(const std::string& name) {
  const fs::path part = _part_path(folder_ / name);
  // Noted before the removal, so the destructor covers the file even if the removal throws; a name
  // asked for twice is kept once.
  if (!has(name)) names_.push_back(name);
  fs::remove(part);  // a link goes itself: writing through it would land elsewhere
  return part;
}

bool NewTools::has(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::string NewTools::check(const std::string& name, const std::vector<std::string>& args, const Env& env) const {
  std::vector<std::string> argv = {to_utf8(_part_path(folder_ / name))};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [code, output] = run_quiet(argv, CHECK_TIMEOUT, env);
  // A nonzero exit code discards the output, so failure and silence end in the same throw.
  const std::string first = code == 0 ? _first_line(output) : std::string();
  if (first.empty()) {
    throw Failure("새로 받은 " + name + " 파일이 실행되지 않아 설치하지 않았습니다. 쓰던 도구는 그대로 둡니다.");
  }
  return first;
}

void NewTools::put_in_place() {
  // Runs no check itself: the caller must have called check for each name first.
  for (const std::string& name : names_) replace_file(_part_path(folder_ / name), folder_ / name);
}

}  // namespace dabori
