#include <stdexcept>

#include "app/web/endpoints.h"

namespace dabori::endpoints {

Reply ok_reply(const Json& fields) {
  Json body{{"ok", true}};
  for (const auto& [key, value] : fields.items()) body[key] = value;
  return Reply{200, std::move(body)};
}

Reply error_reply(int status, std::string_view message) {
  return Reply{status, Json{{"ok", false}, {"error", message}}};
}

std::string text_or_empty(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text, not " + it->type_name());
  return it->get<std::string>();
}

std::optional<Reply> refuse_link(const std::string& link) {
  if (has_control_char(link)) return error_reply(400, BAD_LINK);
  if (code_points(link) > MAX_LINK_CHARS) return error_reply(400, LINK_TOO_LONG);
  return std::nullopt;
}

std::optional<Reply> refuse_path(const std::string& path, const char* bad, const char* relative) {
  if (has_control_char(path)) return error_reply(400, bad);
  if (!path.empty() && !from_utf8(path).is_absolute()) return error_reply(400, relative);
  return std::nullopt;
}

std::optional<Reply> refuse_settings(const Json& body) {
  if (const auto it = body.find("outdir"); it != body.end() && it->is_string()) {
    if (auto refusal = refuse_path(it->get_ref<const std::string&>(), BAD_FOLDER, RELATIVE_FOLDER)) return refusal;
  }
  if (const auto it = body.find("cookies"); it != body.end() && it->is_string()) {
    if (has_control_char(it->get_ref<const std::string&>())) return error_reply(400, BAD_BROWSER);
  }
  return std::nullopt;
}

std::string job_id(const Json& body) {
  const auto it = body.find("id");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace dabori::endpoints
