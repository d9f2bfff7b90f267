/*
 * Hides the values of secret members in web requests and answers before they reach a trace. One
 * key list per request kind, built from the shared secret list through that kind's name table,
 * settles whether a key is secret. Two JSON walkers ask it about the members they meet: one only
 * looks, the other overwrites, and it works on a deep copy so the caller's object stays unchanged.
 * Raw text that opens with a brace or bracket takes the JSON path; other text is cut at each '&'
 * and judged piece by piece.
 */
#include "kzr_common/kzr_oem_web_redact.h"

#include <json-c/json.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "utils/url_decode.h"

namespace {

// The secret keys of one kind's table, found once.
std::vector<std::string> secret_keys(int32_t msg_type) {
  std::vector<std::string> keys;
  for (const kzr_web_param_ref& s : kzr_oem_web_secret_params()) {
    char name[KZR_PARAM_NAME_LEN] = {};
    uint16_t type = 0;
    int rc = msg_type == E_JSON_MSG_REQ
                 ? kzr_oem_json_get_param_info(s.module_id, s.param_id, &type, name, sizeof name)
                 : kzr_oem_tn_get_param_info(s.module_id, s.param_id, &type, name, sizeof name);
    // Ends the name even if the lookup filled the buffer, because emplace_back reads up to the
    // NUL.
    name[sizeof name - 1] = '\0';
    if (rc == 0 && name[0]) keys.emplace_back(name);
  }
  return keys;
}

// A secret member is replaced whole, so an object or list below it vanishes too. Plain values and
// null end the recursion.
void redact_in_place(int32_t msg_type, json_object* obj) {
  if (json_object_is_type(obj, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(obj); i++)
      redact_in_place(msg_type, json_object_array_get_idx(obj, i));
    return;
  }
  if (!json_object_is_type(obj, json_type_object)) return;
  json_object_object_foreach(obj, key, val) {
    // Adding under an existing key swaps the value and releases the old one without moving the
    // entry, so the loop may go on.
    if (kzr_web_key_is_secret(msg_type, key))
      json_object_object_add(obj, key, json_object_new_string("***"));
    else
      redact_in_place(msg_type, val);
  }
}

}  // namespace

bool kzr_web_key_is_secret(int32_t msg_type, const char* key) {
  // Both lists are built on the first call; C++ makes that safe when threads race to it.
  static const std::vector<std::string> json_keys = secret_keys(E_JSON_MSG_REQ);
  static const std::vector<std::string> tn_keys = secret_keys(E_TN_MSG_REQ);
  if (!key) return false;
  // Every member of every traced request and answer is judged: the length sorts out most keys.
  size_t len = strlen(key);
  for (const std::string& k : msg_type == E_JSON_MSG_REQ ? json_keys : tn_keys) {
    if (k.size() == len && strcasecmp(k.c_str(), key) == 0) return true;
  }
  return false;
}

std::string kzr_web_redact_json(int32_t msg_type, json_object* obj) {
  if (!obj) return "null";
  json_object* copy = nullptr;
  // A failed copy yields a fixed text, never the unredacted object.
  if (json_object_deep_copy(obj, &copy, nullptr) != 0 || !copy) return "(not shown)";
  redact_in_place(msg_type, copy);
  // The serialised text belongs to the copy, so it is taken into a string before the copy is
  // released.
  std::string text = json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN);
  json_object_put(copy);
  return text;
}

bool kzr_web_json_has_secret(int32_t msg_type, json_object* obj) {
  if (json_object_is_type(obj, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(obj); i++)
      if (kzr_web_json_has_secret(msg_type, json_object_array_get_idx(obj, i))) return true;
    return false;
  }
  if (!json_object_is_type(obj, json_type_object)) return false;
  json_object_object_foreach(obj, key, val) {
    if (kzr_web_key_is_secret(msg_type, key) || kzr_web_json_has_secret(msg_type, val)) return true;
  }
  return false;
}

const char* kzr_web_trace_json(int32_t msg_type, json_object* obj, const char* text,
                               std::string* redacted) {
  if (!kzr_web_json_has_secret(msg_type, obj)) return text;
  *redacted = kzr_web_redact_json(msg_type, obj);
  return redacted->c_str();
}

std::string kzr_web_redact_text(int32_t msg_type, const char* text) {
  if (!text) return "";
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (*p == '{' || *p == '[') {
    json_object* obj = json_tokener_parse(text);
    // Without a parse no key can be judged, so only the length is shown.
    if (!obj) return "(" + std::to_string(strlen(text)) + " bytes, not JSON)";
    std::string out = kzr_web_redact_json(msg_type, obj);
    json_object_put(obj);
    return out;
  }
  // Form-style: the method name, then key=value pieces, each key judged as the parser decodes it.
  std::string out;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    std::string key(piece.substr(0, eq == std::string_view::npos ? 0 : eq));
    kzr_url_decode(key.data(), key.c_str(), static_cast<int32_t>(key.size()));
    // The first piece is the method name and is kept as it stands. With pin secret,
    // "m&a=1&pin=1234" becomes "m&a=1&pin=***"; the key keeps its wire spelling.
    if (!first && eq != std::string_view::npos && kzr_web_key_is_secret(msg_type, key.c_str())) {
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
