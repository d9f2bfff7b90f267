// The router's two records, their getters and their clearing.
#include <cstdlib>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_modules/router/kzr_router_al.h"

namespace {

// Holds the single router_info and router_config records that the getters hand out by address, so
// callers share them and a clear resets them in place.
kzr_router_info router_info;
kzr_router_config router_config;

}  // namespace

kzr_router_info* kzr_oem_router_get_router_info_cache() { return &router_info; }

kzr_router_config* kzr_oem_router_get_router_config_cache() { return &router_config; }

kzr_router_info* kzr_router_info_or_log() {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  if (!info) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Get Router Info pointer fail!\n");
  return info;
}

kzr_router_config* kzr_router_config_or_log() {
  kzr_router_config* cfg = kzr_oem_router_get_router_config_cache();
  if (!cfg) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_router_get_router_config_cache failed!\n");
  return cfg;
}

void kzr_oem_router_records_clear() {
  std::lock_guard<kzr_router_lock> guard(router_info.mutex);
  // The lists are heap memory owned by the record, so they go before the assignment below drops
  // their pointers; freeing a null list does nothing. Pointers to entries end here.
  free(router_info.ip_filter.entries);
  free(router_info.port_fwding.entries);
  router_info = kzr_router_info{};
  router_config = kzr_router_config{};
}
