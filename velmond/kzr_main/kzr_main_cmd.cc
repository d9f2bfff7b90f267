// The main module: its queue and the dispatcher of the web server's frames.
#include <atomic>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_main.h"
#include "kzr_main/kzr_main_frame.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_main/sock_srv.h"

namespace {

kzr_q main_queue;
kzr_thread_signal main_sig;
thread_info main_info = {MODULE_MAIN, &main_sig, &main_queue};
// The main loop runs, so start-up is done: until then frames wait on the main queue, and no request
// reaches a module that is not started yet.
std::atomic<bool> main_serving{false};

// A socket item's buffer: client descriptor, 36-byte frame header, text. The message type is the
// header's fourth word; a web indication's number is the text's first word.
constexpr size_t kMsgTypeOffset = 16;
constexpr size_t kTextOffset = 40;

[[nodiscard]] int32_t req_word(const cmd_data* data, size_t offset) {
  int32_t word = 0;
  if (data->req_buf_len >= offset + sizeof word) memcpy(&word, data->req_buf + offset, sizeof word);
  return word;  // bytes past the frame read as zero
}

void main_handle_frame(cmd_q_data* item) {
  auto* data = static_cast<cmd_data*>(item->data);
  int32_t msg_type = req_word(data, kMsgTypeOffset);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "msg_type = %d\n", msg_type);
  switch (msg_type) {
    // A refused request was answered and its cause written where it was found (once per kind,
    // as a client may repeat it at will): only a trace here.
    case 0:
      if (kzr_oem_tn_json_data_parser(item) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_tn_json_data_parser returned error");
      return;
    case 3:
      if (kzr_oem_tn_web_data_parser(item) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_tn_web_data_parser returned error");
      return;
    case 2: {
      int32_t ind_num = req_word(data, kTextOffset);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Zelnie e_msg_ind = %d\n", ind_num);
      if (kzr_oem_handle_web_ind(ind_num) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_handle_web_ind returned error");
      break;
    }
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid msg_type %d\n", msg_type);
      break;
  }
  kzr_free_cmd_q_data(item);
}

// A frame is in flight for its client until its parser is done with it; a request record the
// parser made takes the hold over.
void main_take_frame(cmd_q_data* item) {
  auto* data = static_cast<cmd_data*>(item->data);
  if (!data || !data->req_buf || !data->req_buf_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid data pointer or data len");
    kzr_free_cmd_q_data(item);
    return;
  }
  int32_t client = req_word(data, 0);
  const uint32_t modules = data->web_modules;
  if (kzr_sock_client_gone(client)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "frame of web client %d dropped: it has gone\n", client);
    kzr_free_cmd_q_data(item);
  } else {
    kzr_web_req_frame_begin(client, modules);
    main_handle_frame(item);
    if (kzr_web_req_frame_end()) return;  // its record holds it on
  }
  kzr_sock_req_release(client, modules);
}

}  // namespace

int kzr_oem_main_init() {
  q_init(&main_queue);
  kzr_thread_signal_init(&main_sig);
  int rc = kzr_oem_register_thread_info(&main_info);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_main_init register thread info failed");
  return rc;
}

int kzr_main_cmd_proc(cmd_q_data* item) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD pointer");
    return -1;
  }
  switch (item->type) {
    case E_KZR_CMD_REQ:
      main_take_frame(item);
      break;
    case E_KZR_CMD_RSP:
    case 2:
    case 3:
      break;
    case E_KZR_CMD_IND:
      kzr_free_cmd_q_data(item);
      break;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_main_cmd_proc invalid CMD type: %d\n", item->type);
      break;
  }
  return 0;
}

bool kzr_main_serving() { return main_serving.load(std::memory_order_acquire); }

int kzr_main_serve_frame(cmd_q_data* item) {
  if (!main_serving.load(std::memory_order_acquire) ||
      kzr_oem_get_thread_info(MODULE_MAIN) != &main_info)
    return -1;
  return kzr_main_cmd_proc(item);
}

void kzr_oem_main_loop() {
  if (kzr_thread_base_module_get(MODULE_MAIN)) main_serving.store(true, std::memory_order_release);
  kzr_oem_thread_loop(MODULE_MAIN, &main_sig, &main_queue, kzr_main_cmd_proc);
}
