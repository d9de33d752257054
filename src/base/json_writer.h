// JSON text written member by member, for records that are sent far more often than they
// change: no value tree is built, and the text is byte for byte what serialize_json() gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace dabori {

// Appends the JSON form of each value to a text.
void append_json(std::string& out, std::string_view text);
void append_json(std::string& out, bool value);
void append_json(std::string& out, long long value);
void append_json(std::string& out, double value);
void append_json(std::string& out, const Json& value);
inline void append_json(std::string& out, const std::string& text) { append_json(out, std::string_view(text)); }
inline void append_json(std::string& out, const char* text) { append_json(out, std::string_view(text)); }
template <class T>
void append_json(std::string& out, const std::optional<T>& value) {
  if (value) append_json(out, *value);
  else out += "null";
}
template <class T>
void append_json(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, values[i]);
  }
  out += ']';
}

// One object as text: members in the order written, closed by end().
class JsonTextObject {
 public:
  explicit JsonTextObject(std::string& out) : out_(out) { out_ += '{'; }
  template <class T>
  void member(std::string_view key, const T& value) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json(out_, key);
    out_ += ':';
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) append_json(out_, static_cast<long long>(value));
    else append_json(out_, value);
  }
  void end() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// The same members as a value tree, for the callers that read a record as JSON.
class JsonTreeObject {
 public:
  explicit JsonTreeObject(Json& out) : out_(out) { out_ = Json::object(); }
  template <class T>
  void member(std::string_view key, const T& value) {
    Json& slot = out_[std::string(key)];
    if constexpr (std::is_same_v<T, std::optional<long long>>) {
      if (value.has_value()) slot = value.value();
    } else {
      slot = value;
    }
  }
  void end() {}

 private:
  Json& out_;
};

}  // namespace dabori
