// The module's own indication: subscribed to, published by nothing; logged and ignored.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/3gdial/kzr_3gdial.h"

int kzr_3gdial_indication_callback_for_onRequest(ind_data* ind, kzr_3gdial_config*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel ind = %d", ind->ind_id);
  return 0;
}
