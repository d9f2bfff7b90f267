// JSON-RPC 2.0 requests: parsing and fan-out on the main thread, then the answers' fan-in and
// the response on the thread of the step that answered last.
#include "kzr_main/kzr_oem_json_web.h"

#include <json-c/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_json_text.h"
#include "kzr_common/kzr_oem_web_redact.h"
#include "kzr_main/kzr_oem_json_web_table.h"

namespace {

// Whether a request of this kind has named an unknown method yet.
kzr_log_conditions unknown_methods;

constexpr size_t kIdChars = 10;
constexpr const char kUploadMethod[] = "uploadBackupSettings";
// A request whose steps did not all answer in time.
constexpr int32_t kTimeoutCode = -32000;
constexpr int32_t kInternalCode = -32603;

[[nodiscard]] bool trace_on() {
  return kzr_oem_log_level.load(std::memory_order_relaxed) <= KZR_OEM_LOG_LOW;
}

// {"jsonrpc": "2.0", "error": {code, message}, "id": id}; nullptr when memory is short.
json_object* json_error_response(int32_t module_id, int32_t code, const char* id) {
  json_object* top = json_object_new_object();
  json_object* err = top ? kzr_oem_json_get_error_object(module_id, code) : nullptr;
  if (!err) {
    json_object_put(top);
    return nullptr;
  }
  json_object_object_add(top, "jsonrpc", json_object_new_string("2.0"));
  json_object_object_add(top, "error", err);
  json_object_object_add(top, "id", json_object_new_string(id ? id : ""));
  return top;
}

// Answers "Internal error" in place of an answer that could not be printed (memory short); the
// small answer may still fit.
void json_internal_error(kzr_web_reply_addr* addr) {
  addr->hdr_tail[KZR_HDR_TAIL_RESULT_CODE] = static_cast<uint32_t>(kInternalCode);
  json_object* top = json_error_response(-1, kInternalCode, addr->json_id);
  size_t len = 0;
  const char* text =
      top ? json_object_to_json_string_length(top, JSON_C_TO_STRING_PLAIN, &len) : nullptr;
  if (!text || kzr_oem_tn_web_response_cmd_send(
                   addr->client_fd, addr->hdr_head[0], addr->hdr_head[1], addr->hdr_head[2],
                   addr->hdr_tail, text, static_cast<uint32_t>(len)) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "internal error answer not sent, memory short");
  json_object_put(top);
}

// Sends a finished top object; releases it. Its ready texts go out from where they are held.
[[nodiscard]] int json_send(json_object* top, kzr_web_reply_addr* addr, const char* trace_fmt) {
  std::vector<std::string_view> pieces;
  if (kzr_web_answer_pieces(top, addr, json_internal_error, &pieces) != 0) return -1;
  if (trace_on()) {
    const std::string text = kzr_oem_web_pieces_text(pieces);
    std::string redacted;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, trace_fmt,
                kzr_web_trace_json(E_JSON_MSG_REQ, top, text.c_str(), &redacted));
  }
  return kzr_web_answer_queue(top, addr, pieces);
}

void json_timeout_answer(kzr_web_reply_addr* addr) {
  addr->hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_JSON_MSG_RSP;
  addr->hdr_tail[KZR_HDR_TAIL_RESULT_CODE] = static_cast<uint32_t>(kTimeoutCode);
  json_object* top = json_error_response(-1, kTimeoutCode, addr->json_id);
  if (!top) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create object_rsp failed");
    return;
  }
  (void)json_send(top, addr, "timed-out request answered: %s\n");  // a failed send is logged there
}

// A JSON text with every byte it holds, a NUL included.
std::string_view whole_text(json_object* text) {
  return {json_object_get_string(text), static_cast<size_t>(json_object_get_string_len(text))};
}

// The steps of a method, or an empty list when it has none.
std::vector<const kzr_web_req_step*> method_steps(kzr_web_req_step* const* list) {
  std::vector<const kzr_web_req_step*> steps;
  for (; list && *list && (*list)->module_id != KZR_WEB_STEP_END; list++) steps.push_back(*list);
  return steps;
}

// Step 4 to 12 of one request; fills *id_text when the request had a usable id. 0 when every
// step was sent, -1 when the request must be refused.
[[nodiscard]] int json_parse_and_send(web_req_info* info, const std::string& text,
                                      const char** id_text) {
  // One tokener per thread, reset for each request, rather than one made and freed per request.
  static thread_local std::unique_ptr<json_tokener, void (*)(json_tokener*)> tok(json_tokener_new(),
                                                                                 json_tokener_free);
  if (!tok) return -1;
  json_tokener_reset(tok.get());
  json_object* req = json_tokener_parse_ex(tok.get(), text.c_str(), static_cast<int>(text.size()));
  // The parsed request is redacted for the trace rather than the text parsed a second time; a
  // text that gave no JSON object or list is shown as the text redactor shows it.
  if (trace_on()) {
    std::string redacted;
    const char* shown;
    if (json_object_is_type(req, json_type_object) || json_object_is_type(req, json_type_array))
      shown = kzr_web_trace_json(E_JSON_MSG_REQ, req,
                                 json_object_to_json_string_ext(req, JSON_C_TO_STRING_PLAIN),
                                 &redacted);
    else
      shown = (redacted = kzr_web_redact_text(E_JSON_MSG_REQ, text.c_str())).c_str();
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "parser data: %s\n", shown);
  }
  if (!req) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "parser data fail!");
    return -1;
  }
  info->json_req = req;  // released with the record
  json_object* member = nullptr;
  if (!json_object_object_get_ex(req, "jsonrpc", &member)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "str_jsonrpc is NULL");
    return -1;
  }
  if (!json_object_is_type(member, json_type_string)) return -1;
  if (whole_text(member) != "2.0") {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "str_jsonrpc is %s, not 2.0\n", json_object_get_string(member));
    return -1;
  }
  if (!json_object_object_get_ex(req, "id", &member) ||
      !json_object_is_type(member, json_type_string)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "str_id is NULL");
    return -1;
  }
  *id_text = json_object_get_string(member);
  // Cut between characters, so the answer's id stays valid text.
  std::string_view id(*id_text);
  kzr_str_copy_cut(info->json_id, sizeof info->json_id,  // already cut to fit
                   id.substr(0, kzr_utf8_prefix(id, kIdChars)));
  if (!json_object_object_get_ex(req, "method", &member) ||
      !json_object_is_type(member, json_type_string))
    return -1;
  const char* method = json_object_get_string(member);
  // No method name holds a NUL: one inside the text would have the lookup serve its prefix.
  if (whole_text(member).size() != strlen(method)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "method name holds a NUL\n");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " str_method: %s\n", method);
  if (strncmp(method, kUploadMethod, sizeof kUploadMethod - 1) == 0) {
    info->hdr_tail[KZR_HDR_TAIL_CUST_FLAG] = 2;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_sock_hdr.cust_flag: %d\n", 2);
  }
  std::vector<const kzr_web_req_step*> steps = method_steps(kzr_oem_json_web_find_method(method));
  if (steps.empty()) {
    // Also a method without steps: nothing would ever answer it. A client may send unknown names
    // at will: the first is written.
    KZR_OEM_LOG_FIRST_FOR(&unknown_methods, kzr_log_key(E_JSON_MSG_REQ), KZR_OEM_LOG_ERROR,
                          "symLookup failed: %s\n", method);
    return -1;
  }
  if (steps.size() > KZR_WEB_MAX_STEPS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "method %s has %zu steps\n", method, steps.size());
    return -1;
  }
  info->req_total_num = static_cast<int32_t>(steps.size());
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "req_total_num %d\n", info->req_total_num);
  // The modules read their parameters as members of an object; any other "params" would have
  // every parameter read as absent, and the method run on its defaults.
  json_object* params = nullptr;
  if (json_object_object_get_ex(req, "params", &params) &&
      !json_object_is_type(params, json_type_object)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "params of %s is no object\n", method);
    return -1;
  }
  web_data_q_data* nodes[KZR_WEB_MAX_STEPS];
  if (kzr_web_req_build_steps(info, steps.data(), info->req_total_num, params, kzr_json_data_cmd_cb,
                              nodes) != 0)
    return -1;
  kzr_web_req_send_steps(&kzr_json_fanin, info, nodes, method);
  return 0;
}

// The acts whose answer was refused, with the error last written.
kzr_log_conditions refused_acts;

}  // namespace

kzr_web_fanin kzr_json_fanin = {PTHREAD_MUTEX_INITIALIZER, nullptr, "JSON-RPC",
                                kzr_oem_json_data_format, json_timeout_answer};

void kzr_oem_tn_send_common_error_response(int32_t fd, uint32_t peer_word0, uint32_t peer_word1,
                                           uint32_t peer_word2, const char* id,
                                           uint32_t* hdr_tail) {
  json_object* top = json_error_response(-1, -32700, id);
  if (!top) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create object_rsp failed");
    return;
  }
  kzr_web_reply_addr addr = {fd, {peer_word0, peer_word1, peer_word2}, {}, {}};
  memcpy(addr.hdr_tail, hdr_tail, sizeof addr.hdr_tail);
  (void)json_send(top, &addr, "kzr_oem_tn_send_error_response, rsp_buf: %s\n");  // logged there
}

int kzr_oem_tn_json_data_parser(cmd_q_data* item) {
  uint8_t head[KZR_WEB_FRAME_HEAD_BYTES];
  std::string text;
  if (kzr_web_req_take_frame(item, head, &text) != 0) return -1;
  web_req_info* info = kzr_web_req_new(head);
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC p_web_req_info failed, should hang up the program");
    int32_t fd;
    uint32_t words[9];
    memcpy(&fd, head, sizeof fd);
    memcpy(words, head + 4, sizeof words);
    kzr_oem_tn_send_common_error_response(fd, words[0], words[1], words[2], nullptr, words + 3);
    kzr_free_cmd_q_data(item);
    return -1;
  }
  const char* id = nullptr;
  if (json_parse_and_send(info, text, &id) == 0) {
    kzr_free_cmd_q_data(item);  // the record now belongs to the fan-in
    return 0;
  }
  // Each refusal above says why; this only marks that one was answered.
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "error handle!!!");
  kzr_oem_tn_send_common_error_response(info->client_fd, info->hdr_head[0], info->hdr_head[1],
                                        info->hdr_head[2], id, info->hdr_tail);
  kzr_web_req_free(info);  // the id points into the request, released here
  kzr_free_cmd_q_data(item);
  return -1;
}

void kzr_json_data_cmd_cb(cmd_q_data* item, void* user_data) {
  kzr_web_fanin_answer(&kzr_json_fanin, item, user_data);
}

int kzr_oem_json_data_format(web_req_info* info) {
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid p_web_rsq_info pointer, should hang up the program");
    return -1;
  }
  kzr_web_reply_addr addr;
  kzr_web_reply_addr_from(info, &addr);
  addr.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_JSON_MSG_RSP;
  json_object* top = json_object_new_object();
  json_object* result = top ? json_object_new_object() : nullptr;
  if (!result) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create format_object fail!");
  // The first failure decides: a later success must not hide it.
  int32_t error = 0;
  int32_t error_module = -1;
  while (auto* node = static_cast<web_data_q_data*>(q_get(&info->rsp_q))) {
    cmd_q_data* item = node->cmd;
    auto* data = item ? static_cast<cmd_data*>(item->data) : nullptr;
    if (!data) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cmd_data is NULL, should hang up the program");
      kzr_web_step_free(node);
      if (!error) error = -1;
      continue;
    }
    if (data->resp_object && result) {
      json_object_object_foreach(data->resp_object, key, val) {
        json_object_object_add(result, key, json_object_get(val));
      }
    }
    if (data->error_code) {
      // A client may ask the same refused act again and again: written when its error changes.
      KZR_OEM_LOG_CHANGED_FOR(&refused_acts, kzr_log_key(item->dest_m_id, item->act_id),
                              KZR_OEM_LOG_ERROR,
                              "web response %s, module ID: %d, act ID: %d, error code: %d\n",
                              "error", item->dest_m_id, item->act_id, data->error_code);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "web response %s, module ID: %d, act ID: %d, error code: %d\n",
                  "success", item->dest_m_id, item->act_id, data->error_code);
    }
    if (data->error_code && !error) {
      error = data->error_code;
      error_module = item->dest_m_id;
    }
    kzr_web_step_free(node);
  }
  kzr_web_req_free(info);
  if (!result) {
    json_object_put(top);
    return -1;
  }
  addr.hdr_tail[KZR_HDR_TAIL_RESULT_CODE] = static_cast<uint32_t>(error);
  json_object_object_add(top, "jsonrpc", json_object_new_string("2.0"));
  if (error) {
    json_object_put(result);
    json_object_object_add(top, "error", kzr_oem_json_get_error_object(error_module, error));
  } else {
    json_object_object_add(top, "result", result);
  }
  json_object_object_add(top, "id", json_object_new_string(addr.json_id));
  return json_send(top, &addr, "format_data_buf: %s, \n");
}
