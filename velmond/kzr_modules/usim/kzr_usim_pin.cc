// PIN and PUK operations from the web and automatic PIN entry.
#include <unistd.h>

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_host.h"
#include "kzr_modules/usim/kzr_usim.h"

namespace {

void set_auto_unlock(kzr_usim_module_data* ctx, uint8_t on) {
  ctx->usim_config.auto_pinunlock = on;
  if (kzr_settings_save(&kzr_usim_config_table, &ctx->usim_config, USIM_CFG_AUTO_UNLOCK_PIN) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, automatic PIN entry %s cannot be stored.",
                on ? "on" : "off");
}

[[nodiscard]] int32_t default_pin_mode() {
  kzr_usim_userdata ud = {};
  // Logged; a mode never stored (or unreadable) is off.
  (void)kzr_settings_load(&kzr_usim_userdata_table, &ud, USIM_UD_UNLOCK_DEFAULT_PIN);
  return ud.unlock_default_pin;
}

// The marker of a remembered PIN and card that must not be tried again.
void forget_pin() {
  kzr_usim_userdata ud = {};
  static_assert(sizeof ud.pin_code > 1 && sizeof ud.iccid > 1, "the marker fits");
  // One write: a PIN kept without its card, or the other way round, would be tried on the wrong
  // card. Not written (a full disk), it is made unreadable instead, or every start would try it.
  bool written = kzr_settings_load(&kzr_usim_userdata_table, &ud, -1) == 0;
  if (written) {
    kzr_str_copy_cut(ud.pin_code, sizeof ud.pin_code, " ");
    kzr_str_copy_cut(ud.iccid, sizeof ud.iccid, " ");
    written = kzr_settings_save(&kzr_usim_userdata_table, &ud, -1) == 0;
  }
  if (!written && kzr_usim_pin_key_remove() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the refused PIN cannot be forgotten.");
}

// Whether no PIN remembered now (before) can be tried once the card has taken `pin`, which could
// not be remembered in its place. One that differs is made unreadable (its key removed), so
// automatic entry finds none and switches itself off rather than spend an attempt on a PIN the card
// no longer has. One that cannot be read now (its key unreadable) may be read later: false, as when
// the key cannot be removed. Without its key none can ever be read.
[[nodiscard]] bool no_stale_pin(const char* pin, const kzr_usim_userdata& before, bool had_key) {
  if (!kzr_usim_pin_remembered(before) || !had_key) return true;
  char remembered[16] = {};
  if (kzr_usim_pin_load(remembered, sizeof remembered) != 0) return false;
  const bool same = strncmp(remembered, pin, sizeof remembered) == 0;
  memset(remembered, 0, sizeof remembered);
  if (same) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
              "Error, the PIN cannot be remembered: the one before is forgotten.");
  return kzr_usim_pin_key_remove() == 0;
}

// Whether a PIN is remembered that cannot be read now (its key unreadable) but may be later: no
// PIN the card takes could replace it nor make it unreadable.
[[nodiscard]] bool pin_stuck(const kzr_usim_userdata& before, bool had_key) {
  if (!kzr_usim_pin_remembered(before) || !had_key) return false;
  char remembered[16] = {};
  const bool readable = kzr_usim_pin_load(remembered, sizeof remembered) == 0;
  memset(remembered, 0, sizeof remembered);
  return !readable;
}

// Answers a PIN request whose PIN the card is to take, remembered for automatic entry once the
// card has taken it. While the card is asked the key of the remembered PIN is set aside, and it
// comes back only when the card refuses: a PIN the card refuses changes nothing stored, so the PIN
// remembered stays the one the card last took; one it took is remembered under a new key, and when
// that cannot be done (a full disk, a kill, every write failing after the card's answer) no start
// can read the PIN it replaced, so automatic entry never spends an attempt on it. A remembered PIN
// that could stay stale keeps the card from being asked.
template <typename Card>
[[nodiscard]] int answer_pin(cmd_data* req, int32_t error, const char* pin, Card card_takes) {
  kzr_usim_userdata before = {};
  // A PIN never remembered reads as no value: empty.
  (void)kzr_settings_load(&kzr_usim_userdata_table, &before, USIM_UD_PIN_CODE);
  const bool had_key = kzr_usim_pin_key_exists();
  if (pin_stuck(before, had_key)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "Error, a stale PIN would stay: the card is not asked.");
    req->error_code = -1;
    return -1;
  }
  if (had_key && kzr_usim_pin_key_set_aside() != 0) {
    req->error_code = -1;
    return -1;
  }
  if (!card_takes()) {
    // Brought back a second time when the first fails (a passing fault).
    if (had_key && kzr_usim_pin_key_bring_back() != 0 && kzr_usim_pin_key_bring_back() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the remembered PIN stays unreadable.");
    req->error_code = error;
    return 0;
  }
  req->error_code = 0;
  if (kzr_usim_pin_store(pin) == 0) {
    kzr_usim_pin_key_drop_aside();
    return 0;
  }
  // A key made for it goes too; the PIN remembered before stays sealed under the key set aside.
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the PIN the card took cannot be remembered.");
  (void)kzr_usim_pin_key_remove();
  return 0;
}

}  // namespace

int kzr_usim_ops_pin_operation(cmd_data* req, kzr_usim_module_data* ctx) {
  int32_t operation = 0;
  if (kzr_web_req_int(req, MODULE_USIM, USIM_PARAM_STATE, &operation) != 0) return -1;
  const char* pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_PIN);
  if (!pin) return -1;
  bool ok = kzr_usim_al_set_pin_protection(operation, pin, &ctx->usim.pinlock_info) == 0;
  req->error_code = ok ? 0 : USIM_ERR_CODE_PIN_PROTECTION;
  return 0;
}

int kzr_usim_ops_verify_pin(cmd_data* req, kzr_usim_module_data*) {
  const char* pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_PIN);
  if (!pin) return -1;
  return answer_pin(req, USIM_ERR_CODE_VERIFY_PIN, pin,
                    [&] { return kzr_usim_al_verify_pin(pin) == 0; });
}

int kzr_usim_ops_change_pin(cmd_data* req, kzr_usim_module_data*) {
  const char* new_pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_NEW_PIN);
  if (!new_pin) return -1;
  const char* old_pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_CURRENT_PIN);
  if (!old_pin) return -1;
  return answer_pin(req, USIM_ERR_CODE_CHANGE_PIN, new_pin,
                    [&] { return kzr_usim_al_change_pin(new_pin, old_pin) == 0; });
}

int kzr_usim_ops_unblock_pin(cmd_data* req, kzr_usim_module_data* ctx) {
  const char* new_pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_PIN);
  if (!new_pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "INFO, get reqired param pin code.");
    new_pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_NEW_PIN);
    if (!new_pin) return -1;
  }
  const char* puk = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_PUK);
  if (!puk) return -1;
  return answer_pin(req, USIM_ERR_CODE_UNBLOCK_PIN, new_pin, [&] {
    return kzr_usim_al_unblock_pin(new_pin, puk, &ctx->usim.pinlock_info) == 0;
  });
}

int kzr_usim_ops_set_auto_validate_pin_state(cmd_data* req, kzr_usim_module_data* ctx) {
  int32_t operation = 0;
  if (kzr_web_req_int(req, MODULE_USIM, USIM_PARAM_STATE, &operation) != 0) return -1;
  const char* pin = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_PIN);
  if (!pin) return -1;
  // The card is asked first, in both directions: a PIN it refuses stores nothing. The card's row
  // (PIN, card, default-PIN mode) is stored next, then the switch; a step refused puts back what
  // the steps before it stored, and a PIN remembered before that the card's answer made stale is
  // made unreadable.
  const int rc = kzr_usim_al_verify_pin(pin);
  if (rc != 0) {
    req->error_code = rc;
    return -1;
  }
  kzr_usim_userdata before = {};
  // A value never stored stays empty here, which is what it means.
  (void)kzr_settings_load(&kzr_usim_userdata_table, &before, -1);
  kzr_usim_userdata ud = before;
  if (operation == 0) ud.unlock_default_pin = 0;  // leaving default-PIN mode
  const bool had_key = kzr_usim_pin_key_exists();
  const auto refuse = [&] {
    if (!no_stale_pin(pin, before, had_key))
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, a stale PIN stays remembered.");
    req->error_code = -1;
    return -1;
  };
  // Nothing changes unless the PIN is stored: success without it would leave nothing to enter.
  if (kzr_str_copy(ud.iccid, sizeof ud.iccid, ctx->usim.sim_info.iccid) != 0 ||
      kzr_usim_pin_seal(pin, &ud) != 0 ||
      kzr_settings_save(&kzr_usim_userdata_table, &ud, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the PIN could not be stored.");
    kzr_usim_pin_key_put_back(had_key);
    return refuse();
  }
  const uint8_t had = ctx->usim_config.auto_pinunlock;
  ctx->usim_config.auto_pinunlock = operation != 0 ? 1 : 0;
  if (kzr_settings_save(&kzr_usim_config_table, &ctx->usim_config, USIM_CFG_AUTO_UNLOCK_PIN) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, update database.");
    ctx->usim_config.auto_pinunlock = had;
    if (kzr_settings_save(&kzr_usim_userdata_table, &before, -1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the remembered PIN's row could not be put back.");
    else
      kzr_usim_pin_key_put_back(had_key);
    return refuse();
  }
  req->error_code = 0;
  kzr_host_sync();
  return 0;
}

int kzr_usim_auto_unlock_pin(kzr_usim_module_data* ctx) {
  int rc = 0;
  if (ctx->card_data_inited != 1) {
    rc = kzr_usim_al_get_card_siminfo(&ctx->usim.sim_info, E_KZR_USIM_SIMINFO_ICCID,
                                      ctx->usim.card_info.card_type);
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
  kzr_usim_userdata ud = {};
  // Logged; a card never stored (or unreadable) is no card of ours.
  (void)kzr_settings_load(&kzr_usim_userdata_table, &ud, USIM_UD_ICCID);
  bool default_mode = default_pin_mode() == 1;
  bool same_card = strncmp(ctx->usim.sim_info.iccid, ud.iccid, sizeof ud.iccid) == 0;
  const pinlock_info& pin = ctx->usim.pinlock_info;
  // Never the last attempt, and only while the card waits for its PIN.
  bool may_try = ctx->usim_config.auto_pinunlock == 1 && pin.pinunlock_remain_times >= 2 &&
                 pin.pinlock_state == 1;
  if (!may_try || same_card == default_mode) return;
  char code[16] = {};
  if (default_mode) {
    static_assert(sizeof code >= sizeof ctx->usim_config.default_pin, "the default PIN fits");
    kzr_str_copy_cut(code, sizeof code, ctx->usim_config.default_pin);
  } else if (kzr_usim_pin_load(code, sizeof code) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, no readable remembered PIN: automatic entry off.");
    set_auto_unlock(ctx, 0);
    return;
  }
  int rc = kzr_usim_al_verify_pin(code);
  // Remembered once the card has taken it, never before.
  if (rc == 0 && default_mode && kzr_usim_pin_store(code) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the default PIN cannot be remembered.");
  memset(code, 0, sizeof code);
  if (rc == 0) return;  // the card reports its new state; the module re-reads it then
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, verify pin failed.");
  forget_pin();
  set_auto_unlock(ctx, 0);
}
