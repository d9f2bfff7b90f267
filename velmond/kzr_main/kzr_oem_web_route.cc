/*
 * Finds which modules a client's frame concerns, as a mask with one bit per module id. The message
 * type picks a JSON or a form-style reader, which extracts just the method name; that interface's
 * table then gives the steps whose module bits are merged. A frame that yields no method gives 0.
 */
#include "kzr_main/kzr_oem_web_route.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"

namespace {

// A size in bytes: the text starts right behind the header.
constexpr uint32_t kWords = sizeof(kzr_sock_hdr);
static_assert(KZR_MODULE_SLOTS <= 32, "a frame's modules are bits of one word");

// Ids outside 0 to 31 add no bit, since shifting by them would be undefined.
uint32_t module_bit(int32_t id) { return id >= 0 && id < 32 ? 1u << id : 0; }

uint32_t step_modules(const kzr_web_req_step* const* list) {
  uint32_t mask = 0;
  for (; list && *list && (*list)->module_id != KZR_WEB_STEP_END; list++)
    mask |= module_bit((*list)->module_id);
  return mask;
}

uint32_t json_modules(const char* text, size_t len) {
  static thread_local std::unique_ptr<json_tokener, void (*)(json_tokener*)> tok(json_tokener_new(),
                                                                                 json_tokener_free);
  if (!tok) return 0;
  // The tokener is reused by the thread, so state left by a text cut short must go first.
  json_tokener_reset(tok.get());
  json_object* req = json_tokener_parse_ex(tok.get(), text, static_cast<int>(len));
  json_object* method = nullptr;
  uint32_t mask = 0;
  if (json_object_object_get_ex(req, "method", &method) &&
      json_object_is_type(method, json_type_string))
    mask = step_modules(kzr_oem_json_web_find_method(json_object_get_string(method)));
  // Released only after the lookup, as the method string belongs to it.
  json_object_put(req);
  return mask;
}

uint32_t tn_modules(const char* text, size_t len) {
  std::string name(text, len);
  // "&&abc&x=1" becomes "abc&x=1", then "abc"; text of '&' alone becomes empty.
  name.erase(0, name.find_first_not_of('&'));
  name.resize(std::min(name.size(), name.find('&')));
  uint32_t mask = 0;
  for (const kzr_web_req_step* s = kzr_oem_tn_web_find_method(name.c_str());
       s && s->module_id != KZR_WEB_STEP_END; s++)
    mask |= module_bit(s->module_id);
  return mask;
}

}  // namespace

uint32_t kzr_web_frame_modules(const uint8_t* body, uint32_t len) {
  if (!body || len <= kWords) return 0;
  uint32_t type;
  memcpy(&type, body + offsetof(kzr_sock_hdr, msg_type), sizeof type);
  const char* text = reinterpret_cast<const char*>(body + kWords);
  // Stays within the frame even when the text has no terminator.
  const size_t text_len = strnlen(text, len - kWords);
  if (type == E_JSON_MSG_REQ) return json_modules(text, text_len);
  if (type == E_TN_MSG_REQ) return tn_modules(text, text_len);
  return 0;
}
