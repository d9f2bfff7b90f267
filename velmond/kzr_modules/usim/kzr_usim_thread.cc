// The SIM module's start-up, thread, dispatcher, card reading and SIM information indication.
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_soft_dog.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_modules/usim/kzr_usim.h"

kzr_usim_module_data* kzr_usim_module = nullptr;

namespace {

KZR_IND_LIST(usim_publishers, MODULE_USIM, KZR_IND_COUNT_USIM);

thread_info usim_thread_info;

typedef int (*usim_act)(cmd_data* req, kzr_usim_module_data* ctx);

// Acts by number; the gaps have no operation.
const usim_act kActs[] = {
    kzr_usim_get_card_info,                    // 0
    kzr_usim_get_siminfo,                      // 1
    kzr_usim_get_ussd_info,                    // 2
    kzr_usim_ops_pin_operation,                // 3
    kzr_usim_ops_verify_pin,                   // 4
    kzr_usim_ops_change_pin,                   // 5
    kzr_usim_ops_unblock_pin,                  // 6
    nullptr,                                   // 7
    nullptr,                                   // 8
    kzr_usim_ops_active_ussd,                  // 9
    kzr_usim_ops_cannel_ussd,                  // 10
    kzr_usim_ops_set_auto_validate_pin_state,  // 11
    kzr_usim_set_msisdn_ui,                    // 12
};

const kzr_ind_cb_row kIndRows[] = {
    {MODULE_USIM, KZR_USIM_CARD_STATUS_IND, kzr_usim_msg_handle},
};

void* kzr_usim_thread(void* arg) {
  auto* ctx = static_cast<kzr_usim_module_data*>(arg);
  kzr_thread_base* row = kzr_thread_base_module_get(MODULE_USIM);
  if (!row) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Warn, Invalid parameter.");
    return nullptr;
  }
  kzr_thread_pid_record(row->thread_name);
  kzr_usim_card_data_init(ctx);
  kzr_usim_auto_unlock_pin(ctx);
  kzr_oem_thread_loop(MODULE_USIM, &ctx->sig, &ctx->queue, kzr_usim_command_handle);
  return nullptr;
}

void free_module(kzr_usim_module_data* ctx) {
  free(ctx->usim);
  free(ctx->ussd_data);
  ctx->usim = nullptr;
  ctx->ussd_data = nullptr;
}

// Copies a field of the card record into a field of the indication, cut to fit.
template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
  kzr_str_copy(dst, N, std::string_view(src, strnlen(src, M)));
}

}  // namespace

int kzr_usim_early_init() {
  if (kzr_thread_judge_disable(MODULE_USIM) == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, MODULE_USIM Thread is not init.");
    return -1;
  }
  kzr_oem_register_ind(&usim_publishers);
  return 0;
}

int kzr_usim_init() {
  if (kzr_thread_judge_disable(MODULE_USIM) == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, MODULE_USIM Thread is not init.");
    return -1;
  }
  if (kzr_usim_al_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init usim al.");
    return -1;
  }
  if (kzr_ussd_al_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init ussd al.");
    return -1;
  }
  // The context lives for the rest of the process: the thread and the registry keep it.
  static kzr_usim_module_data ctx;
  ctx.usim = static_cast<usim_data*>(calloc(1, sizeof(usim_data)));
  if (!ctx.usim) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC usim_data failed.");
    return -1;
  }
  ctx.ussd_data = static_cast<kzr_ussd_info*>(calloc(1, sizeof(kzr_ussd_info)));
  if (!ctx.ussd_data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC ussd_data failed.");
    free_module(&ctx);
    return -1;
  }
  ctx.card_data_inited = 0;
  ctx.usim_config.msisdn_config.msisdn_mark = 1;
  kzr_usim_config_data_init(&ctx);
  q_init(&ctx.queue);
  kzr_thread_signal_init(&ctx.sig);
  usim_thread_info = {MODULE_USIM, &ctx.sig, &ctx.queue};
  kzr_usim_module = &ctx;
  if (kzr_oem_register_thread_info(&usim_thread_info) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register usim thread info.");
    free_module(&ctx);
    return -1;
  }
  int rc = kzr_oem_register_ind_cb(&kIndRows[0], MODULE_USIM);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to register ind, rc=%d", rc);
  kzr_thread desc = {};
  desc.stack_size = KZR_THREAD_STACK_SIZE;
  desc.start = kzr_usim_thread;
  desc.arg = &ctx;
  if (kzr_thread_create(&desc) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, usim module init thread.");
    return -1;  // registered: the records must stay for items already queued
  }
  if (kzr_usim_al_event_register(kzr_usim_msg_process, 0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register msg event callback.");
    return -1;
  }
  return 0;
}

int kzr_usim_command_handle(cmd_q_data* item) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Command pointer is invalid.");
    return -1;
  }
  if (item->type >= 0 && item->type < E_KZR_CMD_IND) {
    auto* req = static_cast<cmd_data*>(item->data);
    int32_t act = item->act_id;
    if (act >= 0 && act < static_cast<int32_t>(sizeof kActs / sizeof kActs[0]) && kActs[act]) {
      if (kActs[act](req, kzr_usim_module) < 0) req->error_code = -1;
    } else {
      req->error_code = -1;
    }
    kzr_oem_cmd_answer(item);
    return 0;
  }
  if (item->type == E_KZR_CMD_IND) {
    auto* ind = static_cast<ind_data*>(item->data);
    for (const auto& row : kIndRows) {
      if (ind->module_id == row.module_id && ind->ind_id == row.ind_id) row.handler(ind);
    }
    kzr_free_cmd_q_data(item);
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Iinvalid CMD type: %d.", item->type);
  return -1;
}

int kzr_usim_card_info_init(kzr_usim_module_data* ctx) {
  card_info card = {};
  pinlock_info pin = {};
  int32_t diag = 0;
  if (kzr_usim_al_get_card_info(&card, &pin, &diag) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init to get card data failed.");
    return -1;
  }
  ctx->usim_diag_status = diag;
  ctx->usim->card_info = card;
  ctx->usim->pinlock_info = pin;
  return 0;
}

int kzr_usim_card_data_init(kzr_usim_module_data* ctx) {
  card_info before = ctx->usim->card_info;
  if (kzr_usim_card_info_init(ctx) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init to get card info failed.");
    return -1;
  }
  sim_info* info = &ctx->usim->sim_info;
  const card_info& card = ctx->usim->card_info;
  // A card that is gone keeps nothing of its files; a new card is known by its ICCID.
  if (card.card_state == 0) kzr_usim_al_clear_siminfo(info);
  char old_iccid[sizeof info->iccid];
  memcpy(old_iccid, info->iccid, sizeof old_iccid);
  kzr_usim_al_get_card_siminfo(info, E_KZR_USIM_SIMINFO_ICCID, card.card_type);
  if (strcmp(old_iccid, info->iccid) != 0 && before.card_state != 0) {
    char iccid[sizeof info->iccid];
    char language[sizeof info->language];
    memcpy(iccid, info->iccid, sizeof iccid);
    memcpy(language, info->language, sizeof language);
    kzr_usim_al_clear_siminfo(info);
    memcpy(info->iccid, iccid, sizeof iccid);
    memcpy(info->language, language, sizeof language);
  }
  if (card.card_state == 7) {
    for (int32_t type : {E_KZR_USIM_SIMINFO_IMSI, E_KZR_USIM_SIMINFO_SPN, E_KZR_USIM_SIMINFO_AD,
                         E_KZR_USIM_SIMINFO_GID1, E_KZR_USIM_SIMINFO_GID2, E_KZR_USIM_SIMINFO_PNN})
      kzr_usim_al_get_card_siminfo(info, type, card.card_type);
    kzr_usim_al_get_plmn_from_imsi(info);
  }
  kzr_usim_send_info_ind(card.card_state);
  ctx->card_data_inited = 1;
  return 0;
}

int kzr_usim_send_info_ind(int32_t card_state) {
  kzr_usim_info_ind_data data = {};
  data.card_state = card_state;
  const sim_info& info = kzr_usim_module->usim->sim_info;
  copy_text(data.plmn, info.plmn);
  copy_text(data.imsi, info.imsi);
  copy_text(data.spn, info.spn);
  copy_text(data.language, info.language);
  copy_text(data.gid1, info.gid1);
  copy_text(data.gid2, info.gid2);
  copy_text(data.pnn, info.pnn);
  const ind_data ind = {MODULE_USIM, KZR_USIM_INFO_IND, &data, sizeof data};
  return kzr_oem_ind(&ind);
}

void kzr_usim_msg_process(int32_t event, void* data, int32_t len, uintptr_t) {
  if (event != KZR_USIM_AL_EVENT_CARD_STATUS) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown usim msg event: %d.", event);
    return;
  }
  const ind_data ind = {MODULE_USIM, KZR_USIM_CARD_STATUS_IND, data, static_cast<uint32_t>(len)};
  kzr_oem_ind(&ind);
}

int kzr_usim_msg_handle(ind_data* ind) {
  if (!ind || !ind->data || ind->len < sizeof(card_info)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (ind->module_id != MODULE_USIM) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, not uism self indication message.");
    return -1;
  }
  if (ind->ind_id != KZR_USIM_CARD_STATUS_IND) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown uism indication self id:%d.", ind->ind_id);
    return -1;
  }
  card_info reported;
  memcpy(&reported, ind->data, sizeof reported);
  kzr_usim_card_data_init(kzr_usim_module);
  if (reported.card_state == 2) kzr_usim_pinlock_process(kzr_usim_module);
  return 0;
}

int kzr_usim_diag_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  if (!req || !resp || !resp_len) return -1;
  *resp_len = 0;
  if (req[1] == 7) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, need add function of backup.");
    return 0;
  }
  if (req[1] != 0) return 0;
  // Answered from a query of its own: the card record belongs to the module's thread.
  card_info card = {};
  pinlock_info pin = {};
  int32_t code = 0;
  kzr_usim_al_get_card_info(&card, &pin, &code);
  static const struct {
    int32_t code;
    const char* text;
  } kTexts[] = {{0, "NO SIM"}, {1, "INVALID CARD"},      {2, "PIN"},      {3, "PUK"},
                {4, "READY"},  {16, "PIN PERM BLOCKED"}, {17, "SIM BUSY"}};
  const char* text = "NO SIM";
  for (const auto& t : kTexts) {
    if (t.code == code) text = t.text;
  }
  memset(resp, 0, 38);
  resp[0] = req[0];
  resp[1] = req[1];
  uint32_t n = static_cast<uint32_t>(strlen(text));
  for (int i = 0; i < 4; i++) resp[2 + i] = static_cast<uint8_t>(n >> (8 * i));
  memcpy(resp + 6, text, n + 1);
  *resp_len = static_cast<uint8_t>(n + 6);
  return 0;
}

bool kzr_usim_mask_has(const cmd_data* req, int id) {
  return id >= 0 && id < 128 && (req->param_mask[id / 32] >> (id % 32)) & 1;
}
