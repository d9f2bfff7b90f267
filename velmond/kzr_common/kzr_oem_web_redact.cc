#include "kzr_common/kzr_oem_web_redact.h"

#include <json-c/json.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Parts of member names that hold secrets.
constexpr const char* kSecretWords[] = {"pin",    "puk",    "pass",  "pwd",     "psk",
                                        "key",    "secret", "user",  "content", "phone",
                                        "number", "msisdn", "token", "smstext"};

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
    if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

void redact_in_place(json_object* obj) {
  if (json_object_is_type(obj, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(obj); i++)
      redact_in_place(json_object_array_get_idx(obj, i));
    return;
  }
  if (!json_object_is_type(obj, json_type_object)) return;
  json_object_object_foreach(obj, key, val) {
    if (kzr_web_key_is_secret(key))
      json_object_object_add(obj, key, json_object_new_string("***"));
    else
      redact_in_place(val);
  }
}

}  // namespace

bool kzr_web_key_is_secret(const char* key) {
  if (!key) return false;
  for (const char* w : kSecretWords) {
    if (contains_nocase(key, w)) return true;
  }
  return false;
}

std::string kzr_web_redact_json(json_object* obj) {
  if (!obj) return "null";
  json_object* copy = nullptr;
  if (json_object_deep_copy(obj, &copy, nullptr) != 0 || !copy) return "(not shown)";
  redact_in_place(copy);
  std::string text = json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN);
  json_object_put(copy);
  return text;
}

std::string kzr_web_redact_text(const char* text) {
  if (!text) return "";
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (*p == '{' || *p == '[') {
    json_object* obj = json_tokener_parse(text);
    if (!obj) return "(" + std::to_string(strlen(text)) + " bytes, not JSON)";
    std::string out = kzr_web_redact_json(obj);
    json_object_put(obj);
    return out;
  }
  // Form-style: the method name, then key=value pieces.
  std::string out;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    if (!first && eq != std::string_view::npos &&
        kzr_web_key_is_secret(std::string(piece.substr(0, eq)).c_str())) {
      out.append(piece.substr(0, eq + 1)).append("***");
    } else {
      out.append(piece);
    }
    first = false;
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    rest.remove_prefix(amp + 1);
  }
  return out;
}
