// USSD operations of the SIM module.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/usim/kzr_usim.h"

int kzr_usim_ops_active_ussd(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  int32_t type = 0;
  if (kzr_oem_get_param_from_req_object(req, MODULE_USIM, USIM_PARAM_USSD_TYPE, nullptr, &type,
                                        0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get ussd_type param.");
    return -1;
  }
  char* text = nullptr;
  if (kzr_oem_get_param_from_req_object(req, MODULE_USIM, USIM_PARAM_USSD_CONTENT, &text, nullptr,
                                        0) != 0 ||
      !text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get ussd_content param.");
    return -1;
  }
  if (type == 2)
    req->error_code = kzr_voice_al_answer_ussd(text) == 0 ? 0 : USIM_ERR_CODE_ANSWER_USSD;
  else
    req->error_code = kzr_voice_al_orig_ussd_no_wait(text) == 0 ? 0 : USIM_ERR_CODE_SEND_USSD;
  return 0;
}

int kzr_usim_ops_cannel_ussd(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  req->error_code = kzr_voice_al_cancel_ussd() == 0 ? 0 : USIM_ERR_CODE_CANCEL_USSD;
  return 0;
}

int kzr_usim_get_ussd_info(cmd_data* req, kzr_usim_module_data* ctx) {
  if (!req || !ctx) return -1;
  kzr_voice_al_get_ussd_info(ctx->ussd_data);
  const kzr_ussd_info& u = *ctx->ussd_data;
  const struct {
    int id;
    const int32_t* value;
  } numbers[] = {{USIM_PARAM_SEND_STATE, &u.SendState}, {USIM_PARAM_USSD_TYPE, &u.UssdType}};
  for (const auto& n : numbers) {
    if (kzr_usim_mask_has(req, n.id))
      kzr_oem_add_param_to_resp_object(req, MODULE_USIM, n.id, const_cast<int32_t*>(n.value));
  }
  if (kzr_usim_mask_has(req, USIM_PARAM_USSD_CONTENT))
    kzr_oem_add_param_to_resp_object(req, MODULE_USIM, USIM_PARAM_USSD_CONTENT,
                                     const_cast<char*>(u.UssdContent));
  if (kzr_usim_mask_has(req, USIM_PARAM_USSD_CONTENT_LEN))
    kzr_oem_add_param_to_resp_object(req, MODULE_USIM, USIM_PARAM_USSD_CONTENT_LEN,
                                     const_cast<int32_t*>(&u.UssdContentLen));
  return 0;
}
