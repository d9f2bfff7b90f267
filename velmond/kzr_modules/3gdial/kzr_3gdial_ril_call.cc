// Switching the card and its data call.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/3gdial/kzr_3gdial_reference_ril.h"
#include "kzr_modules/3gdial/pdp.h"

namespace {

constexpr const char* kApn = "3gnet";
constexpr uint32_t kMaxOffMode = 4;

// Whether the pppd manager runs: cleared when it is ended, so the next set-up starts it again.
int s_pdp_inited = 0;

void end_pdp_manager() {
  pdp_handle_uninit();
  s_pdp_inited = 0;
}

}  // namespace

int kzr_3gdial_ril_ecard_on() {
  power_ecard(1);
  return 0;
}

int kzr_3gdial_ril_setup_data_call() {
  if (!s_pdp_inited && pdp_handle_init() == 0) s_pdp_inited = 1;
  return pdp_setup_data_call(kApn, "", "");
}

int kzr_3gdial_ril_deactivate_data_call() {
  pdp_deactivate_data_call();
  return 0;
}

int kzr_3gdial_ril_ecard_off(uint32_t mode) {
  if (mode <= kMaxOffMode) {
    g_ecard_off_mode = static_cast<int32_t>(mode);
    if (mode != 0) end_pdp_manager();
  } else {
    g_ecard_off_mode = 1;
    end_pdp_manager();
  }
  // Closing the channel marks the card unavailable; the power step judges the card as it was.
  uint32_t state = get_ecard_state();
  onATReaderClosed();
  power_ecard_in_state(0, state);
  return 0;
}
