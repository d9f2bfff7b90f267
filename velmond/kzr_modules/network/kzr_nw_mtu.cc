// The modem link's MTU values, provisioned in "system_config"; 0 or none stands for 1500.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_modules/network/kzr_nw.h"

int kzr_sys_al_get_modem_mtu_value(uint16_t* lte_mtu, uint16_t* hrpd_mtu, uint16_t* ehrpd_mtu) {
  if (!lte_mtu || !hrpd_mtu || !ehrpd_mtu) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sys_al_get_modem_mtu_value(): NULL MTU value");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get_modem_mtu(): enter");
  const struct {
    const char* key;
    uint16_t* out;
  } kValues[] = {{"lte_mtu", lte_mtu}, {"hrpd_mtu", hrpd_mtu}, {"ehrpd_mtu", ehrpd_mtu}};
  for (const auto& v : kValues) {
    int16_t value = 0;
    // A value not provisioned stands for 1500, as 0 does.
    if (kzr_db_get_value("system_config", v.key, &value, KZR_DB_TYPE_INT16, sizeof value) != 0)
      value = 0;
    auto mtu = static_cast<uint16_t>(value);
    *v.out = mtu ? mtu : 1500;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get_modem_mtu(): get lte mtu%u, hrpd mtu:%u ehrpd mtu:%u", *lte_mtu,
              *hrpd_mtu, *ehrpd_mtu);
  return 0;
}
