// The router adapter's single settings: DMZ host, VPN passthrough and the firewall switch.
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"

namespace {

// Stores status and host together, so the stored host is the one of the stored status.
template <typename Pair>
void store_pair(kzr_router_info* info, Pair* field, uint8_t status, const char* ip) {
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  field->status = status;
  memcpy(field->ip, ip, sizeof field->ip);
}

// Removes the rules in force; a removal that fails may have taken some already (the rule went, the
// check after it did not run), so the old rules are put back whole and nothing changes. 0 or -1.
template <typename Remove, typename Add>
[[nodiscard]] int remove_or_keep(Remove remove, Add add, const char* what) {
  if (remove() == 0) return 0;
  kzr_router_put_back(add(), what);
  return -1;
}

[[nodiscard]] int remove_dmz(const char* ip) {
  return remove_or_keep([&] { return kzr_iptables_delete_dmz(ip); },
                        [&] { return kzr_iptables_add_dmz(ip); }, "DMZ");
}

// On after a start, which keeps no host, no passthrough is in force to keep.
[[nodiscard]] bool vpn_host_known(const char* ip) {
  char host[KZR_ROUTER_IP_SIZE];
  return kzr_router_ipv4_canon(ip, host) == 0;
}

[[nodiscard]] int remove_vpn(const char* ip) {
  return vpn_host_known(ip) ? kzr_iptables_move_vpn_passthrough(ip, nullptr)
                            : kzr_iptables_delete_vpn_passthrough();
}

}  // namespace

int kzr_sec_dmz_init() {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info || !kzr_router_config_or_log()) return -1;
  if (!info->dmz.status) return 0;
  return kzr_iptables_add_dmz(info->dmz.ip);
}

int kzr_sec_set_dmz_info(kzr_router_dmz_info dmz) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  if (dmz.status == 1) {
    char host[KZR_ROUTER_IP_SIZE] = {};
    if (kzr_router_ipv4_canon(dmz.ip, host) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: DMZ host is not an IPv4 address\n");
      return -1;
    }
    // Whatever fails, the old host keeps its rule: nothing changes.
    const bool was_on = info->dmz.status == 1;
    if ((was_on ? kzr_iptables_move_dmz(info->dmz.ip, host) : kzr_iptables_add_dmz(host)) != 0)
      return -1;
    store_pair(info, &info->dmz, 1, host);
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr security: open dmz ip = %s\n", host);
  } else if (dmz.status == 0 && info->dmz.status == 1) {
    // The rule in force is the stored host's, whatever address came with the request.
    if (remove_dmz(info->dmz.ip) != 0) return -1;
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    info->dmz.status = 0;
  }
  return 0;
}

int kzr_sec_vpn_init() {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info || !kzr_router_config_or_log()) return -1;
  // Stored off, no passthrough an earlier run left may stay in force.
  if (!info->vpn.status) return kzr_iptables_delete_vpn_passthrough();
  // The host lives in memory only: after a restart there is none to send the traffic to.
  char host[KZR_ROUTER_IP_SIZE];
  if (kzr_router_ipv4_canon(info->vpn.ip, host) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: VPN passthrough on without a host, no rules\n");
    // Nor the rules an earlier run left in the kernel, which still send to its host.
    return kzr_iptables_delete_vpn_passthrough();
  }
  return kzr_iptables_add_vpn_passthrough(host);
}

int kzr_sec_set_vpn_passthrough(kzr_router_vpn_info vpn) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  if (vpn.status == 1) {
    char host[KZR_ROUTER_IP_SIZE] = {};
    if (kzr_router_ipv4_canon(vpn.ip, host) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: VPN passthrough host is not an IPv4 address\n");
      return -1;
    }
    // Whatever fails, the old host keeps its passthrough: nothing changes.
    const bool was_on = info->vpn.status == 1;
    if (was_on && vpn_host_known(info->vpn.ip)) {
      if (kzr_iptables_move_vpn_passthrough(info->vpn.ip, host) != 0) return -1;
    } else if ((was_on && remove_vpn(info->vpn.ip) != 0) ||
               kzr_iptables_add_vpn_passthrough(host) != 0) {
      return -1;
    }
    store_pair(info, &info->vpn, 1, host);
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr security: vpn passthrough ip = %s\n", host);
  } else if (vpn.status == 0 && info->vpn.status == 1) {
    if (remove_vpn(info->vpn.ip) != 0) return -1;
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    info->vpn.status = 0;
  }
  return 0;
}

int kzr_sec_set_firewall_status(uint8_t on) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  int32_t err = 0;
  if (kzr_qcmap_qmi_SetFirewall(on, 0, &err) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: send firewall status error!\n");
    return -1;
  }
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  info->FirewallStatus = on;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr security: send firewall status success\n");
  return 0;
}
