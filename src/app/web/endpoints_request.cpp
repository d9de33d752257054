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

std::optional<Reply> refuse_settings(const Json& body) {
  if (const auto it = body.find("outdir"); it != body.end() && it->is_string()) {
    const std::string& folder = it->get_ref<const std::string&>();
    if (has_control_char(folder)) return error_reply(400, BAD_FOLDER);
    if (!folder.empty() && !from_utf8(folder).is_absolute()) return error_reply(400, RELATIVE_FOLDER);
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
