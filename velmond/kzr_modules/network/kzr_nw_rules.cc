// The roaming and operator-name display rules that the serving-system read runs. They keep what
// the modem reported until the configured rules are in place.
#include "kzr_modules/network/kzr_nw.h"

int32_t kzr_get_check_roam_state(int32_t roam, int32_t, uint16_t, uint16_t) { return roam; }

void kzr_nw_run_nw_name_rule(char*) {}

void kzr_nw_run_kvt_nos_rule() {}

int kzr_nw_custom_nw_name(const char*, int32_t, char*) { return 0; }
