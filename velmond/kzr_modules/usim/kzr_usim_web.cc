// The SIM module's read operations for the web and the storing of the user's own number.
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_qmi/kzr_qmi_dms.h"

namespace {

// Two lowercase digits a byte, high half first: the bytes 0A F3 give "0af3".
std::string hex_text(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; i++) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The number the device-management service knows, in international form where it can tell.
void msisdn_from_service(kzr_usim_module_data* ctx, sim_info* info) {
  // The service is asked only while no number is held, and a count that starts at 0 allows three
  // queries. The count goes up whether or not a query succeeds, so a service without a number is
  // not asked on every request.
  if (info->msisdn[0] || ctx->msisdn_count > 2) return;
  char number[128] = {};
  int rc = dms_qmi_get_msisdn_number(number);
  ctx->msisdn_count++;
  if (rc != 0 || !number[0]) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, Get MSISDN fail from dms.");
    return;
  }
  // A number that does not fit is shown as none rather than as another number.
  if (kzr_str_copy(info->msisdn, sizeof info->msisdn, kzr_usim_msisdn_display(number)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, a number of %zu characters.", strlen(number));
    memset(info->msisdn, 0, sizeof info->msisdn);
  }
}

// Brings the number and its mark up to date before they are answered. MsisdnOrigin chooses the
// source: 0 asks the service, 1 takes the number the user entered, and another value leaves both
// as they are while the card is ready.
void msisdn_refresh(kzr_usim_module_data* ctx) {
  sim_info* info = &ctx->usim.sim_info;
  kzr_usim_msisdn_config& mc = ctx->usim_config.msisdn_config;
  // Only a ready card (state 7) shows a number. The mark goes to 0 as well, and
  // kzr_usim_set_msisdn_ui stores a number only while it is 0.
  if (ctx->usim.card_info.card_state != 7) {
    mc.msisdn_mark = 0;
    memset(info->msisdn, 0, sizeof info->msisdn);
    return;
  }
  if (ctx->usim_config.MsisdnOrigin == 0) {
    msisdn_from_service(ctx, info);
  } else if (ctx->usim_config.MsisdnOrigin == 1) {
    static_assert(sizeof info->msisdn >= sizeof mc.msisdn_ui, "the number entered fits");
    // The entered number is copied before the SIM is compared; when the IMSI differs, the branch
    // below clears it again, so it is not shown for another SIM.
    if (mc.msisdn_ui[0]) kzr_str_copy_cut(info->msisdn, sizeof info->msisdn, mc.msisdn_ui);
    if (strncmp(mc.imsi, info->imsi, sizeof mc.imsi) == 0) {
      mc.msisdn_mark = 1;
    } else {
      mc.msisdn_mark = 0;
      memset(mc.msisdn_ui, 0, sizeof mc.msisdn_ui);
      memset(info->msisdn, 0, sizeof info->msisdn);
    }
  }
}

}  // namespace

// Both "00447700" and "447700" become "+447700", while "33612" comes back unchanged. A text
// shorter than a prefix simply does not match it.
std::string kzr_usim_msisdn_display(std::string_view n) {
  if (n.substr(0, 4) == "0044") return "+" + std::string(n.substr(2));  // 00 is the "+" itself
  if (n.substr(0, 2) == "44" || n.substr(0, 3) == "044") return "+" + std::string(n);
  return std::string(n);
}

// Answers from the record of the last successful card read without asking the modem.
int kzr_usim_get_card_info(cmd_data* req, kzr_usim_module_data* ctx) {
  const card_info& card = ctx->usim.card_info;
  const pinlock_info& pin = ctx->usim.pinlock_info;
  const struct {
    int id;
    int32_t value;
  } numbers[] = {
      {USIM_PARAM_CARD_SLOT, card.card_slot},
      {USIM_PARAM_SIM_STATE, card.card_state},
      {USIM_PARAM_CARD_TYPE, card.card_type},
      {USIM_PARAM_STATE, ctx->usim_config.auto_pinunlock == 1 ? 1 : 0},
      {USIM_PARAM_PIN_STATE, pin.pinlock_state},
      {USIM_PARAM_PIN_REMAIN, pin.pinunlock_remain_times},
      {USIM_PARAM_PUK_REMAIN, pin.pukunlock_remain_times},
  };
  for (const auto& n : numbers) kzr_web_answer_int(req, MODULE_USIM, n.id, n.value);
  kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_PLMN, ctx->usim.sim_info.plmn);
  return 0;
}

// Everything but the phone number comes straight from the record; asking for the number can lead
// to a query of the device-management service.
int kzr_usim_get_siminfo(cmd_data* req, kzr_usim_module_data* ctx) {
  sim_info* info = &ctx->usim.sim_info;
  const struct {
    int id;
    const char* text;
  } texts[] = {
      {USIM_PARAM_PLMN, info->plmn},
      {USIM_PARAM_IMSI, info->imsi},
      {USIM_PARAM_ICCID, info->iccid},
  };
  for (const auto& t : texts) kzr_web_answer_text(req, MODULE_USIM, t.id, t.text);
  if (kzr_web_mask_has(req, USIM_PARAM_MSISDN)) {
    // Has to run before the mark and the number are read, since it can change both.
    msisdn_refresh(ctx);
    // The mark goes with the number whenever the number is asked for.
    uint8_t mark = ctx->usim_config.msisdn_config.msisdn_mark;
    kzr_oem_add_param_to_resp_object(req, MODULE_USIM, USIM_PARAM_MSISDN_MARK, &mark);
    kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_MSISDN, info->msisdn);
  }
  kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_SPN, info->spn);
  // The raw fields are answered as hex text: they are bytes, not characters.
  if (kzr_web_mask_has(req, USIM_PARAM_AD))
    kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_AD,
                        hex_text(info->ad, sizeof info->ad).c_str());
  if (kzr_web_mask_has(req, USIM_PARAM_UST)) {
    // The first byte of ust is the count of table bytes that follow, so 03 0A 0B 0C is answered as
    // "0a0b0c". The count is limited to what the array holds after that byte.
    size_t n = info->ust[0] < sizeof info->ust ? info->ust[0] : sizeof info->ust - 1;
    kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_UST, hex_text(info->ust + 1, n).c_str());
  }
  kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_LANGUAGE, info->language);
  return 0;
}

// Stores the user's number together with the IMSI of the present SIM. It acts only when the mark
// held is 0 and the request's mark is 1; other combinations answer success and store nothing.
int kzr_usim_set_msisdn_ui(cmd_data* req, kzr_usim_module_data* ctx) {
  int32_t mark = 0;
  if (kzr_web_req_int(req, MODULE_USIM, USIM_PARAM_MSISDN_MARK, &mark) != 0) return -1;
  const char* number = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_MSISDN);
  if (!number) return -1;
  kzr_usim_msisdn_config& mc = ctx->usim_config.msisdn_config;
  req->error_code = 0;
  if (mc.msisdn_mark != 0 || mark != 1) return 0;
  // The terminator needs a place too, so a number as long as the field is refused, not cut.
  if (strlen(number) >= sizeof mc.msisdn_ui) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, a number of %zu characters.", strlen(number));
    req->error_code = USIM_ERR_CODE_SET_MSISDN;
    return 0;
  }
  // Remembered only once both are stored: the number and the SIM it was entered for.
  kzr_usim_config next = ctx->usim_config;
  // The changes are made in a copy, so each error return below leaves the module's own settings as
  // they were.
  next.msisdn_config.msisdn_mark = 1;
  // This is the IMSI that msisdn_refresh later compares with the card's to decide whether the
  // number still applies.
  if (kzr_str_copy(next.msisdn_config.imsi, sizeof next.msisdn_config.imsi,
                   ctx->usim.sim_info.imsi) != 0 ||
      kzr_str_copy(next.msisdn_config.msisdn_ui, sizeof next.msisdn_config.msisdn_ui, number) !=
          0) {
    req->error_code = USIM_ERR_CODE_SET_MSISDN;
    return 0;
  }
  // Both saves are tried even if the first fails, and a failure of either one is reported.
  int rc_imsi = kzr_settings_save(&kzr_usim_config_table, &next, USIM_CFG_LAST_IMSI);
  int rc_number = kzr_settings_save(&kzr_usim_config_table, &next, USIM_CFG_MSISDN_UI);
  if (rc_imsi != 0 || rc_number != 0) {
    req->error_code = USIM_ERR_CODE_SET_MSISDN;
    return 0;
  }
  mc = next.msisdn_config;
  return 0;
}
