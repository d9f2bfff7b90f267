// The misc module's record: its acts, the proximity events of the input listener, the block and
// the IMEI read before its thread serves.
#include <cstdlib>

#include "input_dev/kzr_input.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/misc/kzr_misc.h"
#include "kzr_modules/misc/kzr_misc_al.h"

namespace {

KZR_IND_LIST(misc_publishers, MODULE_MISC, KZR_MISC_IND_COUNT);

kzr_misc_module_data misc_ctx;

// Without its start data the module still serves its queue, so a request is answered with an
// error at once instead of never.
template <auto Fn>
[[nodiscard]] int when_ready(cmd_data* req, kzr_misc_module_data* ctx) {
  if (!ctx->ready.load()) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "Error, misc data not initialised.\n");
    return -1;
  }
  return Fn(req, ctx);
}
[[nodiscard]] int sensor_when_ready(ind_data* ind, kzr_misc_module_data* ctx) {
  return ctx->ready.load() ? kzr_misc_input_ind_handler(ind, ctx) : -1;
}

constexpr kzr_module_act kActs[] = {
    KZR_ACT(MISC_ACT_GET_LOG_LEVEL, when_ready<kzr_misc_get_log_level>),
    KZR_ACT(MISC_ACT_SET_LOG_LEVEL, when_ready<kzr_misc_set_log_level>),
    KZR_ACT(MISC_ACT_GET_USB_MODE, when_ready<kzr_misc_get_usb_mode>),
    KZR_ACT(MISC_ACT_SET_USB_MODE, when_ready<kzr_misc_set_usb_mode>),
    KZR_ACT(MISC_ACT_BUILD_TN_REQ_FILE, when_ready<kzr_misc_build_tn_req_file>),
    KZR_ACT(MISC_ACT_BUILD_JSON_REQ_FILE, when_ready<kzr_misc_build_json_req_file>),
    KZR_ACT(MISC_ACT_GET_LAST_URL, when_ready<kzr_oem_misc_get_last_url_for_redirect>),
    KZR_ACT(MISC_ACT_SET_POPUP_FLAG, when_ready<kzr_oem_misc_set_popup_flag>),
    KZR_ACT(MISC_ACT_GET_POPUP_FLAG, when_ready<kzr_oem_misc_get_popup_flag>),
};
// The listener addresses proximity events to this module alone (it has no publisher list, so
// subscribing to the row fails and is logged).
constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_INPUT_LISTEN, KZR_INPUT_EVENT_IND, sensor_when_ready),
};

[[nodiscard]] int misc_before_queue(kzr_oem_module* m) {
  auto* ctx = static_cast<kzr_misc_module_data*>(m->ctx);
  ctx->data = static_cast<misc_data*>(calloc(1, sizeof(misc_data)));
  if (!ctx->data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC misc_data failed.\n");
    return -1;
  }
  return 0;
}

[[nodiscard]] int misc_before_loop(kzr_oem_module* m) {
  auto* ctx = static_cast<kzr_misc_module_data*>(m->ctx);
  if (kzr_misc_data_init(&ctx->data) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get init misc data.\n");
    return -1;
  }
  ctx->ready.store(true);
  return 0;
}

kzr_oem_module misc_module = {
    .name = "MODULE_MISC",
    .module_id = MODULE_MISC,
    .publishers = &misc_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = &misc_ctx,
    .before_queue = misc_before_queue,
    .before_loop = misc_before_loop,
};

}  // namespace

int kzr_misc_data_init(misc_data** data) {
  if (!data || !*data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.\n");
    return -1;
  }
  if (kzr_misc_al_get_device_imei((*data)->imei) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get imei failed.\n");
    return -1;
  }
  return 0;
}

int kzr_misc_early_init() { return kzr_oem_module_early_init(&misc_module); }

int kzr_misc_init() { return kzr_oem_module_init(&misc_module); }

const kzr_oem_module* kzr_misc_module_record() { return &misc_module; }
