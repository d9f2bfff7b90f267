// PIN and PUK operations from the web and automatic PIN entry.
#include <unistd.h>

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_db.h"
#include "kzr_host.h"
#include "kzr_modules/usim/kzr_usim.h"

namespace {

// A text parameter of the request, or NULL (logged with `error`) when it is missing.
const char* text_param(cmd_data* req, int id, const char* error) {
  char* text = nullptr;
  if (kzr_oem_get_param_from_req_object(req, MODULE_USIM, id, &text, nullptr, 0) != 0 || !text) {
    if (error) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", error);
    return nullptr;
  }
  return text;
}

bool int_param(cmd_data* req, int id, int32_t* value, const char* error) {
  if (kzr_oem_get_param_from_req_object(req, MODULE_USIM, id, nullptr, value, 0) == 0) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", error);
  return false;
}

void set_auto_unlock(kzr_usim_module_data* ctx, uint8_t on) {
  ctx->usim_config.auto_pinunlock = on;
  kzr_db_update_value("sim_config", "AutoUnlockPIN", &on, KZR_DB_TYPE_BOOL);
}

int32_t default_pin_mode() {
  int32_t mode = 0;
  kzr_db_get_value("sim_userdata", "unlock_defualt_pin", &mode, KZR_DB_TYPE_INT, sizeof mode);
  return mode;
}

// The marker of a remembered PIN and card that must not be tried again.
void forget_pin() {
  kzr_db_update_value("sim_userdata", "PINCode", " ", KZR_DB_TYPE_STRING);
  kzr_db_update_value("sim_userdata", "ICCID", " ", KZR_DB_TYPE_STRING);
}

// Answers a PIN request; a PIN the card accepted is remembered for automatic entry.
int answer_pin(cmd_data* req, bool accepted, int32_t error, const char* pin) {
  req->error_code = accepted ? 0 : error;
  if (accepted) kzr_usim_pin_store(pin);
  return 0;
}

}  // namespace

int kzr_usim_ops_pin_operation(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  int32_t operation = 0;
  if (!int_param(req, USIM_PARAM_STATE, &operation, "Error, get reqired param operation."))
    return -1;
  const char* pin = text_param(req, USIM_PARAM_PIN, "Error, get reqired param pin code.");
  if (!pin) return -1;
  bool ok = kzr_usim_al_set_pin_protection(operation, pin, &ctx->usim->pinlock_info) == 0;
  req->error_code = ok ? 0 : USIM_ERR_CODE_PIN_PROTECTION;
  return 0;
}

int kzr_usim_ops_verify_pin(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  const char* pin = text_param(req, USIM_PARAM_PIN, "Error, get reqired param pin code.");
  if (!pin) return -1;
  return answer_pin(req, kzr_usim_al_verify_pin(pin) == 0, USIM_ERR_CODE_VERIFY_PIN, pin);
}

int kzr_usim_ops_change_pin(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  const char* new_pin =
      text_param(req, USIM_PARAM_NEW_PIN, "Error, get reqired param new pin code.");
  if (!new_pin) return -1;
  const char* old_pin =
      text_param(req, USIM_PARAM_CURRENT_PIN, "Error, get reqired param old pin code.");
  if (!old_pin) return -1;
  return answer_pin(req, kzr_usim_al_change_pin(new_pin, old_pin) == 0, USIM_ERR_CODE_CHANGE_PIN,
                    new_pin);
}

int kzr_usim_ops_unblock_pin(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  const char* new_pin = text_param(req, USIM_PARAM_PIN, nullptr);
  if (!new_pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "INFO, get reqired param pin code.");
    new_pin = text_param(req, USIM_PARAM_NEW_PIN, "Error, get reqired param new pin code.");
    if (!new_pin) return -1;
  }
  const char* puk = text_param(req, USIM_PARAM_PUK, "Error, get reqired param puk code.");
  if (!puk) return -1;
  return answer_pin(req, kzr_usim_al_unblock_pin(new_pin, puk, &ctx->usim->pinlock_info) == 0,
                    USIM_ERR_CODE_UNBLOCK_PIN, new_pin);
}

int kzr_usim_ops_set_auto_validate_pin_state(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  int32_t operation = 0;
  if (!int_param(req, USIM_PARAM_STATE, &operation, "Error, get reqired param operation."))
    return -1;
  const char* pin = text_param(req, USIM_PARAM_PIN, "Error, get reqired param pin code.");
  if (!pin) return -1;
  int rc = kzr_usim_al_verify_pin(pin);
  if (rc != 0) {
    req->error_code = rc;
    return -1;
  }
  ctx->usim_config.auto_pinunlock = operation != 0 ? 1 : 0;
  if (operation == 0) {
    int32_t off = 0;
    kzr_db_update_value("sim_userdata", "unlock_defualt_pin", &off, KZR_DB_TYPE_INT);
  }
  kzr_usim_pin_store(pin);
  kzr_db_update_value("sim_userdata", "ICCID", ctx->usim->sim_info.iccid, KZR_DB_TYPE_STRING);
  req->error_code = kzr_db_update_value("sim_config", "AutoUnlockPIN",
                                        &ctx->usim_config.auto_pinunlock, KZR_DB_TYPE_BOOL);
  if (req->error_code != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, update database.");
    return -1;
  }
  kzr_host_sync();
  return 0;
}

int kzr_usim_auto_unlock_pin(kzr_usim_module_data* ctx) {
  int rc = 0;
  if (ctx->card_data_inited != 1) {
    rc = kzr_usim_al_get_card_siminfo(&ctx->usim->sim_info, E_KZR_USIM_SIMINFO_ICCID,
                                      ctx->usim->card_info.card_type);
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "Error, init to get card ICCID failed. Do not do AUTO PIN operation");
  }
  if (default_pin_mode() == 1) set_auto_unlock(ctx, 1);
  if (rc != 0) return rc;
  kzr_usim_pinlock_process(ctx);
  return 0;
}

void kzr_usim_pinlock_process(kzr_usim_module_data* ctx) {
  char iccid[32] = {};
  kzr_db_get_value("sim_userdata", "ICCID", iccid, KZR_DB_TYPE_STRING, sizeof iccid);
  bool default_mode = default_pin_mode() == 1;
  bool same_card = strncmp(ctx->usim->sim_info.iccid, iccid, sizeof iccid) == 0;
  const pinlock_info& pin = ctx->usim->pinlock_info;
  // Never the last attempt, and only while the card waits for its PIN.
  bool may_try = ctx->usim_config.auto_pinunlock == 1 && pin.pinunlock_remain_times >= 2 &&
                 pin.pinlock_state == 1;
  if (!may_try || same_card == default_mode) return;
  char code[16] = {};
  if (default_mode) {
    kzr_str_copy(code, sizeof code, ctx->usim_config.default_pin);
    kzr_usim_pin_store(code);
  } else if (kzr_usim_pin_load(code, sizeof code) != 0) {
    return;  // nothing remembered to try
  }
  int rc = kzr_usim_al_verify_pin(code);
  memset(code, 0, sizeof code);
  if (rc == 0) return;  // the card reports its new state; the module re-reads it then
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, verify pin failed.");
  forget_pin();
  set_auto_unlock(ctx, 0);
}
