#include <cstdlib>

#include "kzr_modules/router/kzr_router.h"

namespace {

kzr_router_info router_info;
kzr_router_config router_config;

}  // namespace

kzr_router_info* kzr_oem_router_get_router_info_cache() { return &router_info; }

kzr_router_config* kzr_oem_router_get_router_config_cache() { return &router_config; }

void kzr_oem_router_records_clear() {
  std::lock_guard<kzr_router_lock> guard(router_info.mutex);
  free(router_info.ip_filter.entries);
  free(router_info.port_fwding.entries);
  router_info = kzr_router_info{};
  router_config = kzr_router_config{};
}
