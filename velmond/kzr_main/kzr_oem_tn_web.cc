// Form-style requests: parsing and fan-out on the main thread, then the answers' fan-in and the
// answer on the thread of the step that answered last.
#include "kzr_main/kzr_oem_tn_web.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_json_text.h"
#include "kzr_common/kzr_oem_web_redact.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "utils/url_decode.h"

namespace {

constexpr int32_t kRequestFailed = 1;

[[nodiscard]] bool trace_on() {
  return kzr_oem_log_level.load(std::memory_order_relaxed) <= KZR_OEM_LOG_LOW;
}

// {"error":1} with reply code 1: the answer to a request refused as a whole or timed out.
void tn_fail_answer(kzr_web_reply_addr* addr) {
  char text[32];
  snprintf(text, sizeof text, "{\"error\":%d}", kRequestFailed);
  addr->hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_TN_MSG_RSP;
  addr->hdr_tail[KZR_HDR_TAIL_RESULT_CODE] = kRequestFailed;
  if (kzr_oem_tn_web_response_cmd_send(addr->client_fd, addr->hdr_head[0], addr->hdr_head[1],
                                       addr->hdr_head[2], addr->hdr_tail, text,
                                       static_cast<uint32_t>(strlen(text))) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_oem_tn_web_response_cmd_send failed, should hang up the program");
}

// Sends a finished answer object with the error number in "error" and in result_code; releases
// the object. Its ready texts go out from where they are held.
[[nodiscard]] int tn_send(json_object* answer, kzr_web_reply_addr* addr, int32_t error) {
  addr->hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_TN_MSG_RSP;
  addr->hdr_tail[KZR_HDR_TAIL_RESULT_CODE] = static_cast<uint32_t>(error);
  json_object_object_add(answer, "error", json_object_new_int(error));
  std::vector<std::string_view> pieces;
  if (kzr_web_answer_pieces(answer, addr, tn_fail_answer, &pieces) != 0) return -1;
  if (trace_on()) {
    const std::string text = kzr_oem_web_pieces_text(pieces);
    std::string redacted;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "format_data_len: %zu, Data formated string: %s", text.size(),
                kzr_web_trace_json(E_TN_MSG_REQ, answer, text.c_str(), &redacted));
  }
  return kzr_web_answer_queue(answer, addr, pieces);
}

// Length of the object item at the start of text ("{" up to its matching "}", braces inside
// JSON strings not counted); 0 when it is not closed.
size_t tn_object_len(std::string_view text) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (quoted) {
      if (c == '\\')
        i++;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      depth++;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return 0;
}

// An object item as its JSON object; nullptr when it is no JSON object.
json_object* tn_object_item(std::string_view text) {
  std::unique_ptr<json_tokener, void (*)(json_tokener*)> tok(json_tokener_new(), json_tokener_free);
  if (!tok) return nullptr;
  json_object* obj = json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size()));
  if (obj && (!json_object_is_type(obj, json_type_object) ||
              json_tokener_get_parse_end(tok.get()) != text.size())) {
    json_object_put(obj);
    obj = nullptr;
  }
  return obj;
}

// A list value "[a,b,{...},...]" (it ends with "]"): the first item always, then items up to the
// first empty one or the first closing bracket. An item that begins with "{" runs to its matching
// "}" and is a JSON object. nullptr for more than KZR_MAX_REQ_PARAM_ARRAY_COUNT items, a malformed
// object item, or no memory: a list is never cut short.
json_object* tn_parse_list(const char* key, std::string_view value) {
  std::unique_ptr<json_object, int (*)(json_object*)> array(json_object_new_array(),
                                                            json_object_put);
  if (!array) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create value_array fail!");
    return nullptr;
  }
  std::string_view rest = value.substr(1);
  for (int n = 0;; n++) {
    const bool object = !rest.empty() && rest[0] == '{';
    const size_t len = object ? tn_object_len(rest) : rest.find_first_of(",]");
    if (len == 0 && object) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "list type error,key: \"%s\": an object item is not closed",
                  key);
      return nullptr;
    }
    std::string_view item = rest.substr(0, len);
    rest.remove_prefix(std::min(len, rest.size()));
    if (n > 0 && item.empty()) break;
    if (n == KZR_MAX_REQ_PARAM_ARRAY_COUNT) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "ERROR: param num in array max than KZR_MAX_REQ_PARAM_ARRAY_COUNT!");
      return nullptr;
    }
    json_object* member =
        object ? tn_object_item(item)
               : json_object_new_string_len(item.data(), static_cast<int>(item.size()));
    if (!member || rest.empty() || (rest[0] != ',' && rest[0] != ']')) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "list type error,key: \"%s\": item %d is malformed", key, n);
      json_object_put(member);
      return nullptr;
    }
    json_object_array_add(array.get(), member);
    if (rest[0] == ']') break;
    rest.remove_prefix(1);
  }
  return array.release();
}

// One key=value piece into the parameter object. -1 for a malformed list or no memory.
[[nodiscard]] int tn_add_piece(char* piece, json_object* params) {
  char* eq = strchr(piece, '=');
  const char* key = piece;
  std::string_view value;
  if (eq) {
    *eq = '\0';
    char* v = eq + 1;
    kzr_url_decode(piece, piece, static_cast<int32_t>(strlen(piece)));
    // A decoded NUL stays in the value, so the reader refuses it rather than cutting there.
    value = std::string_view(v, kzr_url_decode(v, v, static_cast<int32_t>(strlen(v))));
  }
  json_object* jv = nullptr;
  if (value.starts_with('[')) {
    if (!value.ends_with(']')) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "list type error,key: \"%s\", value: \"%s\"", key,
                  kzr_web_key_is_secret(E_TN_MSG_REQ, key) ? "***" : std::string(value).c_str());
      return -1;
    }
    if (!*key) return 0;
    jv = tn_parse_list(key, value);
  } else {
    if (!*key) return 0;
    jv = json_object_new_string_len(value.data(), static_cast<int>(value.size()));
  }
  if (!jv) return -1;
  json_object_object_add(params, key, jv);
  return 0;
}

// The acts whose answer was refused, with the error last written.
kzr_log_conditions refused_acts;

// Whether a request of this kind has named an unknown method yet.
kzr_log_conditions unknown_methods;

}  // namespace

kzr_web_fanin kzr_tn_fanin = {PTHREAD_MUTEX_INITIALIZER, nullptr, "form-style",
                              kzr_oem_web_data_format, tn_fail_answer};

int kzr_oem_tn_parse_params(char* pieces, json_object** params) {
  *params = nullptr;
  for (char* save = nullptr; char* piece = strtok_r(pieces, "&", &save); pieces = nullptr) {
    if (!*params) {
      *params = json_object_new_object();
      if (!*params) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create params_object fail!");
        return -1;
      }
    }
    if (tn_add_piece(piece, *params) != 0) {
      json_object_put(*params);
      *params = nullptr;
      return -1;
    }
  }
  return 0;
}

int kzr_oem_tn_web_data_parser(cmd_q_data* item) {
  uint8_t head[KZR_WEB_FRAME_HEAD_BYTES];
  std::string text;
  if (kzr_web_req_take_frame(item, head, &text) != 0) return -1;
  kzr_free_cmd_q_data(item);  // everything needed is copied out
  if (trace_on())
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "form request: %s\n",
                kzr_web_redact_text(E_TN_MSG_REQ, text.c_str()).c_str());

  web_req_info* info = kzr_web_req_new(head);
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC p_web_req_info failed, should hang up the program");
    kzr_web_reply_addr addr = {};
    memcpy(&addr.client_fd, head, sizeof addr.client_fd);
    memcpy(addr.hdr_head, head + 4, sizeof addr.hdr_head);
    memcpy(addr.hdr_tail, head + 16, sizeof addr.hdr_tail);
    tn_fail_answer(&addr);
    return -1;
  }
  // The method name is the first non-empty piece; the rest are parameters.
  char* buf = text.data();
  buf += strspn(buf, "&");
  char* rest = buf + strcspn(buf, "&");
  if (*rest) *rest++ = '\0';
  const char* method = buf;
  if (!*method) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "No parameter info send from webserver");
  const kzr_web_req_step* list = kzr_oem_tn_web_find_method(method);
  std::vector<const kzr_web_req_step*> steps;
  for (const kzr_web_req_step* s = list; s && s->module_id != KZR_WEB_STEP_END; s++)
    steps.push_back(s);
  web_data_q_data* nodes[KZR_WEB_MAX_STEPS];
  int rc = -1;
  if (steps.empty()) {
    // A client may send unknown names at will: the first is written.
    KZR_OEM_LOG_FIRST_FOR(&unknown_methods, kzr_log_key(E_TN_MSG_REQ), KZR_OEM_LOG_ERROR,
                          "symLookup failed: %s", method);
  } else if (steps.size() > KZR_WEB_MAX_STEPS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "method %s has %zu steps\n", method, steps.size());
  } else if (kzr_oem_tn_parse_params(rest, &info->json_req) == 0) {
    info->req_total_num = static_cast<int32_t>(steps.size());
    rc = kzr_web_req_build_steps(info, steps.data(), info->req_total_num, info->json_req,
                                 kzr_web_data_cmd_cb, nodes);
  }
  if (rc != 0) {
    kzr_web_reply_addr addr;
    kzr_web_reply_addr_from(info, &addr);
    kzr_web_req_free(info);
    tn_fail_answer(&addr);
    return -1;
  }
  kzr_web_req_send_steps(&kzr_tn_fanin, info, nodes, method);
  return 0;
}

void kzr_web_data_cmd_cb(cmd_q_data* item, void* user_data) {
  kzr_web_fanin_answer(&kzr_tn_fanin, item, user_data);
}

int kzr_oem_web_data_format(web_req_info* info) {
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid p_web_rsq_info pointer, should hang up the program");
    return -1;
  }
  kzr_web_reply_addr addr;
  kzr_web_reply_addr_from(info, &addr);
  json_object* answer = json_object_new_object();
  if (!answer) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create format_object fail!");
  // The error number starts from success, not from a word the web server chose.
  int32_t error = 0;
  int32_t error_module = -1;
  while (auto* node = static_cast<web_data_q_data*>(q_get(&info->rsp_q))) {
    cmd_q_data* step = node->cmd;
    auto* data = step ? static_cast<cmd_data*>(step->data) : nullptr;
    if (!data) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cmd_data is NULL, should hang up the program");
      kzr_web_step_free(node);
      error = kRequestFailed;
      error_module = -1;
      continue;
    }
    if (data->resp_object && answer) {
      json_object_object_foreach(data->resp_object, key, val) {
        json_object_object_add(answer, key, json_object_get(val));
      }
    }
    if (data->error_code) {
      // A client may ask the same refused act again and again: written when its error changes.
      KZR_OEM_LOG_CHANGED_FOR(&refused_acts, kzr_log_key(step->dest_m_id, step->act_id),
                              KZR_OEM_LOG_ERROR,
                              "web response error, module ID: %d, act ID: %d, error code: %d",
                              step->dest_m_id, step->act_id, data->error_code);
      error = data->error_code;
      error_module = step->dest_m_id;
    }
    kzr_web_step_free(node);
  }
  kzr_web_req_free(info);
  if (!answer) {
    tn_fail_answer(&addr);
    return -1;
  }
  if (error_module != -1) error = kzr_oem_get_tn_error_code(error_module, error);
  return tn_send(answer, &addr, error);
}
