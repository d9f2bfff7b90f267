#include "kzr_main/kzr_oem_web_req.h"

#include <json-c/json.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_common/kzr_oem_web_json_text.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_common/kzr_oem_web_redact.h"
#include "kzr_main/sock_srv.h"
#include "kzr_time.h"
#include "kzr_timer.h"

namespace {

// The client whose frame this thread parses, while its hold is not yet taken over.
thread_local int32_t frame_client = 0;
thread_local uint32_t frame_modules = 0;
thread_local bool frame_hold = false;

// The time-out sweep runs only while some request is pending, so an idle daemon is not woken
// every second for nothing. Taken before a fan-in's lock, never inside it.
kzr_timer_t sweep_timer;
pthread_mutex_t sweep_lock = PTHREAD_MUTEX_INITIALIZER;
bool sweep_armed;

[[nodiscard]] int sweep_cb(void*) {
  kzr_web_fanin_tick();
  return 0;
}

// Arms the sweep for a request just entered into its fan-in.
void sweep_arm() {
  pthread_mutex_lock(&sweep_lock);
  if (!sweep_armed) {
    sweep_timer = {1, 0, 1, 0, sweep_cb, nullptr};
    int rc = kzr_timer_start(&sweep_timer);
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "web request time-out timer not started: %d\n", rc);
    sweep_armed = rc == 0;
  }
  pthread_mutex_unlock(&sweep_lock);
}

// After a sweep: stops it when no request is left to time out. A request entered meanwhile
// either is seen here or finds the sweep stopped and arms it again.
void sweep_disarm_if_idle() {
  pthread_mutex_lock(&sweep_lock);
  bool idle = true;
  for (kzr_web_fanin* f : {&kzr_json_fanin, &kzr_tn_fanin}) {
    pthread_mutex_lock(&f->lock);
    idle = idle && !f->pending;
    pthread_mutex_unlock(&f->lock);
  }
  if (idle && sweep_armed) {
    kzr_timer_stop(&sweep_timer);
    sweep_armed = false;
  }
  pthread_mutex_unlock(&sweep_lock);
}

void pending_unlink(kzr_web_fanin* f, web_req_info* info) {
  if (info->pend_prev)
    info->pend_prev->pend_next = info->pend_next;
  else if (f->pending == info)
    f->pending = info->pend_next;
  if (info->pend_next) info->pend_next->pend_prev = info->pend_prev;
  info->pend_next = info->pend_prev = nullptr;
}

// True when every step of the request is a way out of the seal (a reboot, a power-off).
[[nodiscard]] bool ways_out(cmd_q_data* const* items, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    const kzr_module_act* row = kzr_oem_module_find_act(items[i]->dest_m_id, items[i]->act_id);
    if (!row || !row->way_out) return false;
  }
  return n > 0;
}

}  // namespace

web_req_info* kzr_web_req_new(const uint8_t* req_buf) {
  auto* info = static_cast<web_req_info*>(calloc(1, sizeof(web_req_info)));
  if (!info) return nullptr;
  q_init(&info->rsp_q);
  memcpy(&info->client_fd, req_buf, sizeof info->client_fd);
  memcpy(info->hdr_head, req_buf + 4, sizeof info->hdr_head);
  memcpy(info->hdr_tail, req_buf + 16, sizeof info->hdr_tail);
  // The client's request stays in flight until the record goes, late answers included.
  if (frame_hold && frame_client == info->client_fd) {
    frame_hold = false;
    info->sock_modules = frame_modules;
  } else
    kzr_sock_req_hold(info->client_fd);
  return info;
}

void kzr_web_req_frame_begin(int32_t client, uint32_t modules) {
  frame_client = client;
  frame_modules = modules;
  frame_hold = true;
}

bool kzr_web_req_frame_end() {
  bool taken = !frame_hold;
  frame_client = 0;
  frame_modules = 0;
  frame_hold = false;
  return taken;
}

void kzr_web_reply_addr_from(const web_req_info* info, kzr_web_reply_addr* out) {
  out->client_fd = info->client_fd;
  memcpy(out->hdr_head, info->hdr_head, sizeof out->hdr_head);
  memcpy(out->hdr_tail, info->hdr_tail, sizeof out->hdr_tail);
  memcpy(out->json_id, info->json_id, sizeof out->json_id);
}

int kzr_web_answer_pieces(json_object* answer, kzr_web_reply_addr* addr,
                          void (*refuse)(kzr_web_reply_addr*),
                          std::vector<std::string_view>* pieces) {
  if (kzr_oem_web_json_pieces(answer, pieces) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "answer not printed, memory short");
  json_object_put(answer);
  refuse(addr);
  return -1;
}

int kzr_web_answer_queue(json_object* answer, kzr_web_reply_addr* addr,
                         const std::vector<std::string_view>& pieces) {
  int rc = kzr_oem_tn_web_response_cmd_send(addr->client_fd, addr->hdr_head[0], addr->hdr_head[1],
                                            addr->hdr_head[2], addr->hdr_tail, pieces.data(),
                                            pieces.size());
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_oem_tn_web_response_cmd_send failed, should hang up the program");
  json_object_put(answer);
  return rc == 0 ? 0 : -1;
}

void kzr_web_req_free(web_req_info* info) {
  if (!info) return;
  kzr_sock_req_release(info->client_fd, info->sock_modules);
  json_object_put(info->json_req);
  free(info->params_trace);
  q_destroy(&info->rsp_q);
  free(info);
}

void kzr_web_step_free(web_data_q_data* node) {
  if (!node) return;
  if (cmd_q_data* item = node->cmd) {
    if (auto* data = static_cast<cmd_data*>(item->data)) json_object_put(data->resp_object);
    kzr_free_cmd_q_data(item);
  }
  free(node);
}

int kzr_web_req_build_steps(web_req_info* info, const kzr_web_req_step* const* steps, int32_t n,
                            json_object* req_object, kzr_cmd_cb cb, web_data_q_data** nodes) {
  // Every parameter read traces the parameters: they are redacted here once, before any step can
  // read them (so the object is still this thread's to serialise), rather than at each read.
  if (kzr_oem_log_level.load(std::memory_order_relaxed) <= KZR_OEM_LOG_LOW && !info->params_trace) {
    std::string redacted;
    info->params_trace = strdup(kzr_web_trace_json(
        static_cast<int32_t>(info->hdr_tail[KZR_HDR_TAIL_MSG_TYPE]), req_object,
        json_object_to_json_string_ext(req_object, JSON_C_TO_STRING_PLAIN), &redacted));
  }
  // A final act cannot be put back, so nothing may come after it that could fail.
  bool checked = false;
  for (int32_t i = 0; i < n; i++) {
    const kzr_module_act* row = kzr_oem_module_find_act(steps[i]->module_id, steps[i]->act);
    if (!row) continue;
    if (row->final_step && i + 1 < n) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "act %d of module %d cannot be put back but is not last\n",
                  steps[i]->act, steps[i]->module_id);
      return -1;
    }
    checked = checked || row->check;
  }
  info->two_phase = n > 1 && checked;
  for (int32_t i = 0; i < n; i++) {
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    auto* node = item ? static_cast<web_data_q_data*>(calloc(1, sizeof(web_data_q_data))) : nullptr;
    if (!node) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  item ? "KZR_MALLOC p_web_data_q_data failed, should hang up the program"
                       : "malloc_cmd_q_data failed, should hang up the program");
      if (item) kzr_free_cmd_q_data(item);
      for (int32_t j = 0; j < i; j++) kzr_web_step_free(nodes[j]);
      return -1;
    }
    item->src_m_id = MODULE_MAIN;
    item->dest_m_id = steps[i]->module_id;
    item->act_id = steps[i]->act;
    auto* data = static_cast<cmd_data*>(item->data);
    memcpy(data->param_mask, steps[i]->param_mask, sizeof data->param_mask);
    data->req_object = req_object;
    data->cb = cb;
    data->user_data = node;
    data->web_client = info->client_fd;
    node->req_num = i + 1;
    for (int32_t j = i + 1; j < n; j++)
      node->module_steps_after += steps[j]->module_id == steps[i]->module_id ? 1 : 0;
    node->web_info = info;
    node->cmd = item;
    nodes[i] = node;
  }
  return 0;
}

void kzr_web_req_send_steps(kzr_web_fanin* f, web_req_info* info, web_data_q_data** nodes,
                            const char* method) {
  int32_t n = info->req_total_num;
  info->fanin = f;
  info->steps_out = n;
  // Real time even when KZR_TIME_SCALE speeds the sweep: a scaled daemon on a busy machine must
  // not cut short an answer that is merely slow.
  double scale = kzr_time_scale();
  info->ticks_left = static_cast<uint32_t>(KZR_WEB_REQ_TIMEOUT_SEC * (scale > 1 ? scale : 1));
  pthread_mutex_lock(&f->lock);
  info->pend_next = f->pending;
  if (f->pending) f->pending->pend_prev = info;
  f->pending = info;
  pthread_mutex_unlock(&f->lock);
  sweep_arm();
  // From the first send on the record belongs to the fan-in.
  cmd_q_data* items[KZR_WEB_MAX_STEPS];
  for (int32_t i = 0; i < n; i++) {
    items[i] = nodes[i]->cmd;
  }
  // The settings are being replaced under the modules: a writer is answered at once, as a step of
  // a module that is not running is, and nothing of it runs. A way out of the seal still runs.
  if (kzr_settings_sealed() && strncasecmp(method, "get", 3) != 0 && !ways_out(items, n)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s refused: the settings await the reboot\n", method);
    info->two_phase = 0;
    for (int32_t i = 0; i < n; i++) {
      auto* data = static_cast<cmd_data*>(items[i]->data);
      data->error_code = KZR_ERR_REBOOT_PENDING;
      data->cb(items[i], data->user_data);
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    if (!info->two_phase) continue;
    info->steps[i] = nodes[i];
    static_cast<cmd_data*>(items[i]->data)->web_phase = KZR_PHASE_CHECK;
  }
  if (info->two_phase) {
    info->phase = KZR_PHASE_CHECK;
    info->deciding = -1;
  }
  kzr_oem_send_cmds(items, n);
}

namespace {

// Readies step i of a two-phase request for its next phase; the item to send.
cmd_q_data* phase_item(web_req_info* info, int32_t i, uint8_t phase) {
  info->phase = phase;
  info->steps_out++;
  cmd_q_data* item = info->steps[i]->cmd;
  auto* data = static_cast<cmd_data*>(item->data);
  data->web_phase = phase;
  data->error_code = 0;
  return item;
}

// The put-back of step `last`, the latest one still applied; null when none is.
cmd_q_data* put_back_from(web_req_info* info, int32_t last) {
  return last >= 0 ? phase_item(info, last, KZR_PHASE_PUT_BACK) : nullptr;
}

// One answer of a two-phase request, under the lock: the next item to send, if any; *done when
// the request has its outcome.
cmd_q_data* two_phase_step(web_req_info* info, web_data_q_data* node, bool* done) {
  const int32_t i = node->req_num - 1;
  const int32_t error = static_cast<cmd_data*>(node->cmd->data)->error_code;
  *done = false;
  switch (info->phase) {
    case KZR_PHASE_CHECK:
      if (error && (info->deciding < 0 || i < info->deciding)) info->deciding = i;
      if (info->steps_out > 0) return nullptr;
      if (info->deciding >= 0 || info->timed_out) break;
      // The checks' own answer members are no answer of the request.
      for (int32_t j = 0; j < info->req_total_num; j++) {
        auto* data = static_cast<cmd_data*>(info->steps[j]->cmd->data);
        json_object_put(data->resp_object);
        data->resp_object = nullptr;
      }
      return phase_item(info, 0, KZR_PHASE_APPLY);
    case KZR_PHASE_APPLY:
      if (error == 0 && !info->timed_out) {
        if (i + 1 < info->req_total_num) return phase_item(info, i + 1, KZR_PHASE_APPLY);
        break;
      }
      // A failed apply changed nothing; one that answered after the time-out is put back too.
      if (error) info->deciding = static_cast<int8_t>(i);
      if (cmd_q_data* next = put_back_from(info, error ? i - 1 : i)) return next;
      break;
    case KZR_PHASE_PUT_BACK:
      if (error)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "step %d (module %d, act %d) could not be put back: %d\n",
                    i + 1, node->cmd->dest_m_id, node->cmd->act_id, error);
      if (cmd_q_data* next = put_back_from(info, i - 1)) return next;
      break;
  }
  *done = true;
  return nullptr;
}

void two_phase_answer(kzr_web_fanin* f, web_data_q_data* node) {
  web_req_info* info = node->web_info;
  pthread_mutex_lock(&f->lock);
  info->steps_out--;
  bool done;
  cmd_q_data* next = two_phase_step(info, node, &done);
  const bool answer = done && !info->timed_out;
  if (answer) {
    pending_unlink(f, info);
    // Only the deciding step's error is the request's: the others checked, or were put back.
    for (int32_t j = 0; j < info->req_total_num; j++) {
      web_data_q_data* step = info->steps[j];
      if (j != info->deciding) static_cast<cmd_data*>(step->cmd->data)->error_code = 0;
      q_link(step, &step->link);
      q_put(&info->rsp_q, &step->link);
    }
  }
  pthread_mutex_unlock(&f->lock);
  if (next) {
    kzr_oem_send_cmd(next);
  } else if (answer) {
    // The format frees the request whatever happens and logs an answer it could not build or
    // send: nothing is left here to undo or to answer with.
    (void)f->format(info);
  } else if (done) {
    for (int32_t j = 0; j < info->req_total_num; j++) kzr_web_step_free(info->steps[j]);
    kzr_web_req_free(info);
  }
}

}  // namespace

void kzr_web_fanin_answer(kzr_web_fanin* f, cmd_q_data* item, void* user_data) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid call back data");
    return;
  }
  if (!user_data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid call back user data");
    return;
  }
  auto* node = static_cast<web_data_q_data*>(user_data);
  web_req_info* info = node->web_info;
  if (!item->data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid call back CMD data");
    return;
  }
  // Set before the first send and never changed.
  if (info->two_phase) {
    two_phase_answer(f, node);
    return;
  }
  pthread_mutex_lock(&f->lock);
  info->steps_out--;
  if (info->timed_out) {
    // Already answered: this late answer only gives its step back.
    bool last = info->steps_out == 0;
    pthread_mutex_unlock(&f->lock);
    kzr_web_step_free(node);
    if (last) kzr_web_req_free(info);
    return;
  }
  q_link(node, &node->link);
  q_put(&info->rsp_q, &node->link);
  if (node->req_num >= 1 && node->req_num <= KZR_WEB_MAX_STEPS)
    info->req_mask |= 1u << (node->req_num - 1);
  uint32_t full = info->req_total_num >= 32 ? 0xffffffffu : (1u << info->req_total_num) - 1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "req_mask: %u, req_num: %d, total_num: %d\n", info->req_mask,
              node->req_num, info->req_total_num);
  bool complete = info->req_mask == full;
  if (complete) pending_unlink(f, info);
  pthread_mutex_unlock(&f->lock);
  if (complete) (void)f->format(info);  // as above: it frees the request and logs its failure
}

void kzr_web_fanin_tick() {
  for (kzr_web_fanin* f : {&kzr_json_fanin, &kzr_tn_fanin}) {
    std::vector<kzr_web_reply_addr> expired;
    std::vector<web_data_q_data*> answered;
    pthread_mutex_lock(&f->lock);
    for (web_req_info* info = f->pending; info;) {
      web_req_info* next = info->pend_next;
      if (info->ticks_left > 0) info->ticks_left--;
      if (info->ticks_left == 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s request timed out, %d of %d steps unanswered\n", f->name,
                    info->steps_out, info->req_total_num);
        info->timed_out = 1;
        pending_unlink(f, info);
        kzr_web_reply_addr addr;
        kzr_web_reply_addr_from(info, &addr);
        expired.push_back(addr);
        // The answers already in are released now; the record waits for the others.
        while (void* node = q_get(&info->rsp_q))
          answered.push_back(static_cast<web_data_q_data*>(node));
      }
      info = next;
    }
    pthread_mutex_unlock(&f->lock);
    for (auto& addr : expired) f->timeout_answer(&addr);
    for (web_data_q_data* node : answered) kzr_web_step_free(node);
  }
  sweep_disarm_if_idle();
}

int kzr_web_req_take_frame(cmd_q_data* item, uint8_t head[KZR_WEB_FRAME_HEAD_BYTES],
                           std::string* text) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid cmd_q_data pointer");
    return -1;
  }
  auto* data = static_cast<cmd_data*>(item->data);
  if (!data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid cmd_data pointer");
    return -1;
  }
  if (!data->req_buf || !data->req_buf_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid data pointer or data len");
    return -1;
  }
  constexpr size_t kHead = KZR_WEB_FRAME_HEAD_BYTES;
  memset(head, 0, kHead);
  memcpy(head, data->req_buf, data->req_buf_len < kHead ? data->req_buf_len : kHead);
  text->clear();
  if (data->req_buf_len > kHead) {
    const char* t = reinterpret_cast<const char*>(data->req_buf + kHead);
    text->assign(t, strnlen(t, data->req_buf_len - kHead));
  }
  return 0;
}

const char* kzr_oem_get_web_params_trace(cmd_data* data) {
  if (!data || !data->user_data) return nullptr;
  auto* node = static_cast<web_data_q_data*>(data->user_data);
  return node->web_info ? node->web_info->params_trace : nullptr;
}

int32_t kzr_oem_get_web_msg_type(cmd_data* data) {
  if (!data || !data->user_data) return 0;
  auto* node = static_cast<web_data_q_data*>(data->user_data);
  if (!node->web_info) return 0;
  return static_cast<int32_t>(node->web_info->hdr_tail[KZR_HDR_TAIL_MSG_TYPE]);
}

int32_t kzr_oem_web_module_steps_after(cmd_data* data) {
  if (!data || !data->user_data) return 0;
  return static_cast<web_data_q_data*>(data->user_data)->module_steps_after;
}

void* kzr_oem_web_step_stash_bytes(cmd_data* data, size_t len) {
  if (!data || !data->user_data || len > KZR_WEB_STEP_STASH_BYTES) return nullptr;
  return static_cast<web_data_q_data*>(data->user_data)->stash;
}
