// The module's acts: each calls the card code and answers the request itself.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/3gdial/kzr_3gdial.h"
#include "kzr_modules/3gdial/kzr_3gdial_reference_ril.h"

namespace {

// The cast at its use only drops const: this is a string literal, so nothing may write through the
// pointer handed over.
constexpr const char* kPppUp = "ppp0 up";

}  // namespace

// The outcome travels in error_code, where every non-zero result of the card code becomes -1; the
// return value stays 0 even when the switch-on failed.
int kzr_3gdial_act_ecard_on(cmd_data* req, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_ecard_on enter ==> ");
  req->error_code = kzr_3gdial_ril_ecard_on() == 0 ? 0 : -1;
  return 0;
}

// A phase that failed is answered as a failure, not as success.
int kzr_3gdial_act_init_phase1(cmd_data* req, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_3gdial_act_init_phase1 enter ==> ");
  // Blocks while it looks for the card: up to 10 tries with a 1000 ms pause after each miss, so
  // about 10 s of pauses when none is found.
  int rc = kzr_3gdial_ril_init_phase1();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "init_phase1 fail");
  req->error_code = rc == 0 ? 0 : -1;
  return 0;
}

int kzr_3gdial_act_init_phase2(cmd_data* req, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_3gdial_act_init_phase2 enter ==> ");
  // Needs the state ECARD_STATE_PORT_OPEN that phase 1 leaves, and fails at once in any other,
  // even ECARD_STATE_SIM_READY. A SIM that keeps answering but is never READY costs 11 pauses of
  // 2000 ms, about 22 s.
  int rc = kzr_3gdial_ril_init_phase2();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "init_phase2 fail");
  req->error_code = rc == 0 ? 0 : -1;
  return 0;
}

// The set-up's result is the member "ecard_errno"; the request itself succeeds.
int kzr_3gdial_act_setup_data_call(cmd_data* req, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_3gdial_act_setup_data_call enter ==> ");
  int32_t rc = kzr_3gdial_ril_setup_data_call();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel ppp_status %d ", rc);
  req->error_code = 0;
  kzr_oem_add_param_to_resp_object(req, MODULE_3GDIAL, DIAL_PARAM_ECARD_ERRNO, &rc);
  // With rc -1, say, the response carries error_code 0 and the number -1 but no result list, so a
  // caller must read the number to notice the failure.
  if (rc == 0)
    kzr_oem_add_param_to_resp_object(req, MODULE_3GDIAL, DIAL_PARAM_ECARD_RESULT_LIST,
                                     const_cast<char*>(kPppUp));
  return 0;
}

int kzr_3gdial_act_deactivate_data_call(cmd_data* req, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_3gdial_act_deactivate_data_call enter ==> ");
  // Unlike the set-up, a failure shows in error_code itself and no member is added.
  req->error_code = kzr_3gdial_ril_deactivate_data_call() == 0 ? 0 : -1;
  return 0;
}

// Without "EcardOFFMode" the card is switched off with mode 1.
int kzr_3gdial_act_ecard_off(cmd_data* req, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_ecard_off enter ==> ");
  int32_t mode = 1;
  int rc = kzr_web_req_int(req, MODULE_3GDIAL, DIAL_PARAM_ECARD_OFF_MODE, &mode);
  // A bad value ends the act before the card is touched, and error_code is not set here.
  if (rc == KZR_WEB_BAD) return -1;
  if (rc == 0) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel ecard_on_mode %d ", mode);
  req->error_code = kzr_3gdial_ril_ecard_off(static_cast<uint32_t>(mode)) == 0 ? 0 : -1;
  return 0;
}

int kzr_3gdial_act_manual_operation(cmd_data* req, kzr_3gdial_config*) {
  const char* plmn = kzr_web_req_text(req, MODULE_3GDIAL, DIAL_PARAM_MANUAL_OPERATION_PLMN);
  // The text can be null, which must not reach the log's %s; the answer is 0 either way.
  if (plmn) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel operation_plmn %s ", plmn);
  req->error_code = 0;
  return 0;
}
