// USSD operations of the SIM module.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/usim/kzr_usim.h"

// Returns -1 only when the type or the text is missing from the request; a refusal by the voice
// service is reported in error_code and the act still returns 0.
int kzr_usim_ops_active_ussd(cmd_data* req, kzr_usim_module_data*) {
  int32_t type = 0;
  if (kzr_web_req_int(req, MODULE_USIM, USIM_PARAM_USSD_TYPE, &type) != 0) return -1;
  const char* text = kzr_web_req_text(req, MODULE_USIM, USIM_PARAM_USSD_CONTENT);
  if (!text) return -1;
  // Type 2 is the record's "asks for an answer", so the text continues the open session; with
  // another type it starts a new one.
  if (type == 2)
    req->error_code = kzr_voice_al_answer_ussd(text) == 0 ? 0 : USIM_ERR_CODE_ANSWER_USSD;
  else
    req->error_code = kzr_voice_al_orig_ussd_no_wait(text) == 0 ? 0 : USIM_ERR_CODE_SEND_USSD;
  return 0;
}

int kzr_usim_ops_cannel_ussd(cmd_data* req, kzr_usim_module_data*) {
  req->error_code = kzr_voice_al_cancel_ussd() == 0 ? 0 : USIM_ERR_CODE_CANCEL_USSD;
  return 0;
}

int kzr_usim_get_ussd_info(cmd_data* req, kzr_usim_module_data* ctx) {
  // The adapter's record is copied under its lock, so the four answers below belong to one moment.
  kzr_voice_al_get_ussd_info(&ctx->ussd_data);
  const kzr_ussd_info& u = ctx->ussd_data;
  kzr_web_answer_int(req, MODULE_USIM, USIM_PARAM_SEND_STATE, u.SendState);
  kzr_web_answer_int(req, MODULE_USIM, USIM_PARAM_USSD_TYPE, u.UssdType);
  kzr_web_answer_text(req, MODULE_USIM, USIM_PARAM_USSD_CONTENT, u.UssdContent);
  kzr_web_answer_int(req, MODULE_USIM, USIM_PARAM_USSD_CONTENT_LEN, u.UssdContentLen);
  return 0;
}
