// The router module's record (acts, the connection-status row, start-up), the firewall
// re-application on connection changes and the reboot request.
#include <algorithm>
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"

namespace {

KZR_IND_LIST(router_publishers, MODULE_ROUTER, KZR_ROUTER_IND_COUNT);

// Acts kept free in the numbering: they succeed and change nothing.
[[nodiscard]] int router_reserved(cmd_data*, kzr_router_info*) { return 0; }

// A rule a failed put-back left standing, which no entry owns, is tried again until it goes.
void settle(kzr_router_info* info) {
  if (info && kzr_iptables_settle(*info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "a rule no entry owns is still in force\n");
}

[[nodiscard]] int router_connection_status(ind_data* ind, kzr_router_info* info) {
  if (!ind) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!\n");
    return -1;
  }
  settle(info);
  if (ind->ind_id != KZR_CONN_STATUS_IND || !ind->data || ind->len < sizeof(int32_t)) return 0;
  kzr_conn_status_ind_data status = {};
  memcpy(&status, ind->data, std::min<size_t>(ind->len, sizeof status));
  if ((status.conn_status == E_WWAN_DISCONNECTED || status.conn_status == E_WWAN_CONNECTED) &&
      kzr_oem_router_reconfig_firewall() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "firewall not all set again after the call's change\n");
  return 0;
}

// Every request first takes out what a failed put-back left standing unowned.
template <int (*Fn)(cmd_data*, kzr_router_info*)>
[[nodiscard]] int settled(cmd_data* req, kzr_router_info* info) {
  settle(info);
  return Fn(req, info);
}

#define ROUTER_ACT(act, fn) kzr_module_act((act), kzr_module_handler<&settled<&(fn)>>())

constexpr kzr_module_act kActs[] = {
    ROUTER_ACT(ROUTER_ACT_GET_ROUTER_INFO, kzr_oem_router_get_router_info),
    ROUTER_ACT(ROUTER_ACT_SET_ROUTER_INFO, kzr_oem_router_set_router_info),
    ROUTER_ACT(ROUTER_ACT_GET_DMZ_INFO, kzr_oem_router_get_dmz_info),
    ROUTER_ACT(ROUTER_ACT_SET_DMZ_INFO, kzr_oem_router_set_dmz_info),
    ROUTER_ACT(ROUTER_ACT_GET_FIREWALL_STATUS, kzr_oem_router_get_firewall_status),
    ROUTER_ACT(ROUTER_ACT_SET_FIREWALL_STATUS, kzr_oem_router_set_firewall_status),
    ROUTER_ACT(ROUTER_ACT_GET_IP_FILTER, kzr_oem_router_get_ip_filter),
    ROUTER_ACT(ROUTER_ACT_ADD_IP_FILTER, kzr_oem_router_add_ip_filter),
    ROUTER_ACT(ROUTER_ACT_DELETE_IP_FILTER, kzr_oem_router_delete_ip_filter),
    ROUTER_ACT(ROUTER_ACT_EDIT_IP_FILTER, kzr_oem_router_edit_ip_filter),
    ROUTER_ACT(ROUTER_ACT_GET_PORT_FWDING, kzr_oem_router_get_port_fwding),
    ROUTER_ACT(ROUTER_ACT_SET_PORT_FWDING, kzr_oem_router_set_port_fwding),
    ROUTER_ACT(ROUTER_ACT_ADD_PORT_FWDING, kzr_oem_router_add_portfwding),
    ROUTER_ACT(ROUTER_ACT_DELETE_PORT_FWDING, kzr_oem_router_delete_portfwding),
    ROUTER_ACT(ROUTER_ACT_EDIT_PORT_FWDING, kzr_oem_router_edit_portfwding),
    ROUTER_ACT(ROUTER_ACT_GET_UPNP_SWITCH, kzr_oem_router_get_upnp_switch),
    ROUTER_ACT(ROUTER_ACT_SET_UPNP_SWITCH, kzr_oem_router_set_upnp_switch),
    ROUTER_ACT(ROUTER_ACT_SET_PING, kzr_oem_router_set_ping),
    ROUTER_ACT(ROUTER_ACT_GET_URL_FILTER, kzr_oem_router_get_url_filter),
    ROUTER_ACT(ROUTER_ACT_SET_URL_FILTER, kzr_oem_router_set_url_filter),
    ROUTER_ACT(ROUTER_ACT_RESERVED_20, router_reserved),
    ROUTER_ACT(ROUTER_ACT_RESERVED_21, router_reserved),
    ROUTER_ACT(ROUTER_ACT_GET_DNS_INFO, kzr_oem_router_get_dns_info),
    ROUTER_ACT(ROUTER_ACT_SET_DNS_INFO, kzr_oem_router_set_dns_info),
    ROUTER_ACT(ROUTER_ACT_GET_WAN_ACCESS, kzr_oem_router_get_wan_access),
    ROUTER_ACT(ROUTER_ACT_SET_WAN_ACCESS, kzr_oem_router_set_wan_access),
    ROUTER_ACT(ROUTER_ACT_GET_VPN_PASSTHROUGH, kzr_oem_router_get_vpn_passthrough),
    ROUTER_ACT(ROUTER_ACT_SET_VPN_PASSTHROUGH, kzr_oem_router_set_vpn_passthrough),
};

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, router_connection_status),
};

// Before the module is registered: records, the modem's LAN, the firewall and UPnP. Nothing can
// reach the module before its records are loaded; the steps report their own failures.
[[nodiscard]] int router_before_queue(kzr_oem_module*) {
  // The module serves with what is in force; a step that failed is logged.
  int failed = 0;
  for (int (*step)() : {kzr_oem_router_data_init, kzr_router_dhcp_init, kzr_sec_firewall_init,
                        kzr_router_upnp_init})
    failed += step() != 0;
  if (failed) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router start: %d steps failed\n", failed);
  return 0;
}

kzr_oem_module router_module = {
    .name = "MODULE_ROUTER",
    .module_id = MODULE_ROUTER,
    .publishers = &router_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_NONZERO_FAILS,
    .ctx = kzr_oem_router_get_router_info_cache(),
    .before_queue = router_before_queue,
};

}  // namespace

int kzr_oem_router_early_init() { return kzr_oem_module_early_init(&router_module); }

int kzr_oem_router_init() { return kzr_oem_module_init(&router_module); }

const kzr_oem_module* kzr_router_module_record() { return &router_module; }

int kzr_oem_router_reconfig_firewall() {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_router_config* cfg = kzr_oem_router_get_router_config_cache();
  if (!info || !cfg) return -1;
  // Each rule is put in force again: one the connection change left in place is never taken out
  // (a refused add would leave its entry shown without it), nor doubled, as an add skips a rule in
  // force; one it lost comes back. Every rule is tried; -1 when one is not in force as stored.
  int rc = 0;
  auto redo = [&rc](int in_rc) {
    if (in_rc != 0) rc = -1;
  };
  if (kzr_fw_ports_set(cfg->FWDropTCPPort)) redo(kzr_fw_drop_tcp_ports(cfg->FWDropTCPPort, 0));
  if (kzr_fw_ports_set(cfg->FWDropUDPPort)) redo(kzr_fw_drop_udp_ports(cfg->FWDropUDPPort, 0));
  if (info->ip_filter.status) {
    for (uint8_t i = 0; i < info->ip_filter.current_num; i++) {
      const kzr_ip_filter_entry* e = &info->ip_filter.entries[i];
      if (e->status == 1) redo(kzr_iptables_add_ipfilter(e));
    }
  }
  if (info->dmz.status) redo(kzr_iptables_add_dmz(info->dmz.ip));
  if (info->port_fwding.status) {
    for (uint8_t i = 0; i < info->port_fwding.current_num; i++) {
      const kzr_port_fwding_entry* e = &info->port_fwding.entries[i];
      if (e->status == 1) redo(kzr_iptables_add_port_fwding(e));
    }
  }
  redo(kzr_fw_wan_access_init(0));
  return rc;
}

void kzr_oem_router_reboot_ind() {
  ind_data ind = {MODULE_ROUTER, KZR_ROUTER_REBOOT_IND, nullptr, 0};
  kzr_oem_ind(&ind);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_router_reboot_ind!\n");
}
