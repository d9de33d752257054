#include <charconv>
#include <climits>
#include <cmath>

#include "app/web/endpoints.h"
#include "base/text.h"

namespace dabori::endpoints {

namespace {

long saturated(long double value) {
  if (value >= static_cast<long double>(LONG_MAX)) return LONG_MAX;
  if (value <= static_cast<long double>(LONG_MIN)) return LONG_MIN;
  return static_cast<long>(value);
}

// A whole decimal number, sign allowed, white space around it allowed.
long whole_number_text(const std::string& text, const char* key) {
  std::string_view digits = trim_blanks(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || end != digits.data() + digits.size() || (error != std::errc() && error != std::errc::result_out_of_range)) {
    refuse_field(key);
  }
  if (error == std::errc::result_out_of_range) return digits.front() == '-' ? LONG_MIN : LONG_MAX;
  return value;
}

// A size change in pixels: absent, null, zero and empty count as 0, a number loses its
// fraction, a text must hold a whole number.
long size_change(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !json_truthy(*it)) return 0;
  if (it->is_boolean()) return 1;
  if (it->is_number_integer()) return saturated(static_cast<long double>(it->get<long long>()));
  if (it->is_number_unsigned()) return saturated(static_cast<long double>(it->get<unsigned long long>()));
  if (it->is_number_float()) return saturated(std::trunc(static_cast<long double>(it->get<double>())));
  if (it->is_string()) return whole_number_text(it->get<std::string>(), key);
  refuse_field(key);
}

// The path of a request, or the saved download folder when the request names none.
std::string path_or_outdir(const Folders& folders, const std::string& path) {
  return path.empty() ? to_utf8(download_folder(load_config(folders)["outdir"])) : path;
}

}  // namespace

Reply fit(DesktopServices& desktop, const Json& body) {
  return ok_reply(desktop.fit(size_change(body, "dw"), size_change(body, "dh")));
}

Reply pick(AppState& app, DesktopServices& desktop, const Json& body) {
  const std::string initial = text_or_empty(body, "initial");
  check_path(initial, BAD_PATH, RELATIVE_PATH);
  return ok_reply(Json{{"path", desktop.pick_folder(path_or_outdir(app.folders(), initial))}});
}

Reply open(AppState& app, DesktopServices& desktop, const Json& body) {
  const std::string path = text_or_empty(body, "path");
  check_path(path, BAD_PATH, RELATIVE_PATH);
  desktop.reveal(path_or_outdir(app.folders(), path));
  return ok_reply();
}

Reply help(DesktopServices& desktop, const Json&) {
  desktop.open_help();
  return ok_reply();
}

}  // namespace dabori::endpoints
