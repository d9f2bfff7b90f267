// Web indications: a bare event from the web server, published as {MODULE_SOCK, number}.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(sock_publishers, MODULE_SOCK, KZR_IND_COUNT_SOCK);

}  // namespace

// A disabled module returns -1 before its publisher list is registered; otherwise the result is
// that of the registration.
int kzr_oem_sock_ind_early_init() {
  if (kzr_thread_judge_disable(MODULE_SOCK) == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "MODULE_SOCK Thread isnot init!!!");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start %d!", sock_publishers.module_id);
  return kzr_oem_register_ind(&sock_publishers);
}

// The event carries no payload, hence the null data and zero length. The result is 0 whatever the
// number.
int kzr_oem_handle_web_ind(int32_t ind_num) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Zelnie kzr_oem_handle_web_ind");
  const ind_data ind = {MODULE_SOCK, ind_num, nullptr, 0};
  kzr_oem_ind(&ind);
  return 0;
}
