// The web free texts: a message a user typed keeps its line breaks and whatever control
// characters its codec maps.
#include <algorithm>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_modules/sms/kzr_sms_api.h"

namespace {

constexpr kzr_web_param_ref kMultiline[] = {
    {MODULE_SMS, SMS_PARAM_CONTENT},
};

}  // namespace

bool kzr_web_param_is_free_text(int32_t module_id, int32_t param_id) {
  return std::any_of(std::begin(kMultiline), std::end(kMultiline), [&](const auto& p) {
    return p.module_id == module_id && p.param_id == param_id;
  });
}
