// The router's acts for single settings: LAN and DNS, DMZ, switches, UPnP, WAN access and VPN
// passthrough.
#include "kzr_modules/router/kzr_router_web.h"

#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_root.h"

namespace {

// The name servers as the getter gives them; on failure mode 0 with "0.0.0.0" twice.
kzr_router_dns_info current_dns() {
  kzr_router_dns_info dns = {0, "0.0.0.0", "0.0.0.0"};
  kzr_router_dns_info read = {};
  if (kzr_router_get_dns_info(&read) == 0)
    dns = read;
  else
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_get_dns_info fail\n");
  return dns;
}

void answer_dns(cmd_data* req, const kzr_router_dns_info& dns) {
  kzr_router_answer_int(req, ROUTER_PARAM_DNS_MODE, dns.dns_mode);
  kzr_router_answer_text(req, ROUTER_PARAM_DNS1, dns.primary_dns);
  kzr_router_answer_text(req, ROUTER_PARAM_DNS2, dns.altemate_dns);
}

// The DNS value of a request: -1 when a value given is unreadable, a server is not an address, a
// server comes without its mode, or a manual alternate server without a primary one (nothing
// applied then). The resolver file lists servers in order, so an alternate alone would read back
// as the primary, and servers without a mode would be answered success and dropped.
[[nodiscard]] int request_dns(cmd_data* req, kzr_router_dns_info* dns) {
  *dns = {};
  int32_t mode = 0;
  const int has_mode =
      kzr_web_req_range(req, MODULE_ROUTER, ROUTER_PARAM_DNS_MODE, 0, UINT8_MAX, &mode);
  if (has_mode == KZR_WEB_BAD) return -1;
  dns->dns_mode = static_cast<uint8_t>(mode);
  const struct {
    int32_t id;
    char* field;
  } servers[] = {{ROUTER_PARAM_DNS1, dns->primary_dns}, {ROUTER_PARAM_DNS2, dns->altemate_dns}};
  for (const auto& s : servers) {
    const char* text = nullptr;
    if (kzr_web_req_str(req, MODULE_ROUTER, s.id, &text) == KZR_WEB_BAD) return -1;
    if (!text || !*text) continue;
    if (kzr_str_copy(s.field, KZR_ROUTER_DNS_SIZE, text) != 0 || !kzr_ip_address_valid(s.field)) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: a DNS server is not an IP address\n");
      return -1;
    }
  }
  const bool given = dns->primary_dns[0] || dns->altemate_dns[0];
  if ((has_mode != 0 && given) ||
      (dns->dns_mode == 1 && dns->altemate_dns[0] && !dns->primary_dns[0])) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: DNS servers without their mode or primary\n");
    return -1;
  }
  return 0;
}

// An IPv4 text parameter into a 16-byte field: false when given and not dotted IPv4.
[[nodiscard]] bool request_ipv4(cmd_data* req, int32_t id, char* field) {
  const char* text = nullptr;
  int rc = kzr_web_req_str(req, MODULE_ROUTER, id, &text);
  if (rc != 0) return rc == KZR_WEB_ABSENT;
  return kzr_router_ipv4_canon(text, field) == 0;
}

// A switch and its host (DMZ, VPN passthrough): absent they are 0 and empty. -1 for a value that
// cannot be read, or a host too long for its field (no address, not a shorter one), whatever the
// switch says.
[[nodiscard]] int request_switched_host(cmd_data* req, int32_t status_id, int32_t ip_id,
                                        uint8_t* status, char* ip, size_t size) {
  int32_t on = 0;
  const char* text = nullptr;
  if (kzr_web_req_range(req, MODULE_ROUTER, status_id, 0, UINT8_MAX, &on) == KZR_WEB_BAD ||
      kzr_web_req_str(req, MODULE_ROUTER, ip_id, &text) == KZR_WEB_BAD)
    return -1;
  *status = static_cast<uint8_t>(on);
  return text && kzr_str_copy(ip, size, text) != 0 ? -1 : 0;
}

[[nodiscard]] int run_init_script(const char* script, const char* verb) {
  return kzr_oem_system_call((kzr_shell_quote(kzr_root_path(script)) + " " + verb).c_str());
}

// Puts a setting back as it was: `had` applied again and its router_info field restored, so the
// device runs and holds what is stored.
template <typename T>
void put_back(int (*apply)(T), T* field, const T& had) {
  kzr_router_put_back(apply(had), "a router setting");
  std::lock_guard<kzr_router_lock> guard(kzr_oem_router_get_router_info_cache()->mutex);
  *field = had;
}

// Applies `want` to the setting held in `field`, then stores router_info (one column, or all);
// when the store fails the setting is put back. 0, or the apply's failure, or -1.
template <typename T>
[[nodiscard]] int apply_and_store(int (*apply)(T), T* field, T want, int32_t column = -1) {
  const T had = *field;
  int rc = apply(want);
  if (rc != 0) return rc;
  if (kzr_router_save_info(column) == 0) return 0;
  put_back(apply, field, had);
  return -1;
}

[[nodiscard]] int apply_upnp(uint8_t on) {
  if (run_init_script("/etc/init.d/miniupnpd", on ? "start" : "stop") != 0) return -1;
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  info->UPNP = on;
  return 0;
}

[[nodiscard]] int apply_wan_access(uint8_t disable) {
  if (kzr_fw_wan_block(disable ? 0 : 1) != 0) return -1;
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  info->DisableWanAccess = disable;
  return 0;
}

// The DNS mode lives in router_config: stored with it, or the servers go back as they were.
[[nodiscard]] int store_dns_mode(const kzr_router_dns_info& had) {
  if (kzr_settings_save(&kzr_router_config_table, kzr_oem_router_get_router_config_cache(),
                        ROUTER_COL_DNS_MODE) == 0)
    return 0;
  kzr_router_put_back(kzr_router_set_dns_info(had), "DNS servers");
  return -1;
}

// Puts back what a LAN change applied: the name servers in memory and file, the LAN in the modem
// and memory when the modem took it, and the DNS mode's column when that was stored. A store that
// failed wrote nothing, and the record in memory may hold what the database never had (the LAN is
// read from the modem at start), so nothing else is stored. Always -1: the change failed.
[[nodiscard]] int put_back_lan(const kzr_router_lan_info* lan, const kzr_router_dns_info& dns,
                               bool mode_stored) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: LAN settings put back\n");
  kzr_router_put_back(kzr_router_set_dns_info(dns), "DNS servers");
  if (lan) kzr_router_put_back(kzr_router_set_dhcp_info(*lan), "LAN");
  if (mode_stored)
    kzr_router_put_back(
        kzr_settings_save(&kzr_router_config_table, kzr_oem_router_get_router_config_cache(),
                          ROUTER_COL_DNS_MODE),
        "DNS mode");
  return -1;
}

}  // namespace

int kzr_router_save_info(int32_t column) {
  if (kzr_settings_save(&kzr_router_info_table, kzr_oem_router_get_router_info_cache(), column) ==
      0)
    return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: saving router_info failed\n");
  return -1;
}

int kzr_oem_router_get_router_info(cmd_data* req, kzr_router_info*) {
  const kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  answer_dns(req, current_dns());
  kzr_router_answer_text(req, ROUTER_PARAM_IP_ADDRESS, info->DHCPGateway);
  kzr_router_answer_text(req, ROUTER_PARAM_HOST_NAME,
                         kzr_oem_router_get_router_config_cache()->HostName);
  kzr_router_answer_text(req, ROUTER_PARAM_SUBNET_MASK, info->DHCPNetMask);
  kzr_router_answer_int(req, ROUTER_PARAM_DHCP_STATUS, info->DHCPStatus);
  kzr_router_answer_text(req, ROUTER_PARAM_START_IP, info->DHCPStartIP);
  kzr_router_answer_text(req, ROUTER_PARAM_END_IP, info->DHCPEndIP);
  kzr_router_answer_int(req, ROUTER_PARAM_LEASE_TIME, info->DHCPLeaseTime);
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_set_router_info(cmd_data* req, kzr_router_info*) {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_router_lan_info lan = {info->DHCPStatus, {}, {}, {}, {}, info->DHCPLeaseTime};
  memcpy(lan.DHCPGateway, info->DHCPGateway, sizeof lan.DHCPGateway);
  memcpy(lan.DHCPNetMask, info->DHCPNetMask, sizeof lan.DHCPNetMask);
  memcpy(lan.DHCPStartIP, info->DHCPStartIP, sizeof lan.DHCPStartIP);
  memcpy(lan.DHCPEndIP, info->DHCPEndIP, sizeof lan.DHCPEndIP);
  const kzr_router_lan_info had_lan = lan;
  const kzr_router_dns_info had_dns = current_dns();
  // Every value is checked before anything is applied.
  kzr_router_dns_info dns;
  if (request_dns(req, &dns) != 0 || !request_ipv4(req, ROUTER_PARAM_IP_ADDRESS, lan.DHCPGateway) ||
      !request_ipv4(req, ROUTER_PARAM_SUBNET_MASK, lan.DHCPNetMask) ||
      !request_ipv4(req, ROUTER_PARAM_START_IP, lan.DHCPStartIP) ||
      !request_ipv4(req, ROUTER_PARAM_END_IP, lan.DHCPEndIP)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: refused LAN settings\n");
    return -1;
  }
  int32_t status = lan.DHCPStatus, lease = 0, mode = 0;
  const int has_status = kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_DHCP_STATUS, &status);
  const int has_lease = kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_LEASE_TIME, &lease);
  const int has_mode = kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_DNS_MODE, &mode);
  if (has_status == KZR_WEB_BAD || has_lease == KZR_WEB_BAD || has_mode == KZR_WEB_BAD) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: refused an unreadable LAN setting\n");
    return -1;
  }
  if (has_lease == 0 && !kzr_router_lease_valid(lease)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: refused DHCP lease of %d hours\n", lease);
    return -1;
  }
  lan.DHCPStatus = status ? 1 : 0;
  if (has_lease == 0) lan.DHCPLeaseTime = static_cast<uint32_t>(lease);
  // Without a DNS mode the name servers stay as they are.
  if (has_mode == 0 && kzr_router_set_dns_info(dns) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_dns_info fail!\n");
    return put_back_lan(nullptr, had_dns, false);
  }
  if (kzr_router_set_dhcp_info(lan) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Set Lan Config fail!\n");
    return put_back_lan(nullptr, had_dns, false);
  }
  // Nothing reboots onto settings that were not stored. The record's store goes last: the one
  // column before it is all there is to put back in the database.
  if (kzr_settings_save(&kzr_router_config_table, kzr_oem_router_get_router_config_cache(),
                        ROUTER_COL_DNS_MODE) != 0)
    return put_back_lan(&had_lan, had_dns, false);
  if (kzr_router_save_info() != 0) return put_back_lan(&had_lan, had_dns, true);
  req->error_code = 0;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Set Router Info success, now reboot!\n");
  kzr_oem_router_reboot_ind();
  return 0;
}

int kzr_oem_router_get_dns_info(cmd_data* req, kzr_router_info*) {
  answer_dns(req, current_dns());
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_set_dns_info(cmd_data* req, kzr_router_info*) {
  kzr_router_dns_info dns;
  const kzr_router_dns_info had = current_dns();
  if (request_dns(req, &dns) != 0 || kzr_router_set_dns_info(dns) != 0 ||
      store_dns_mode(had) != 0) {
    req->error_code = KZR_ROUTER_ERR_DNS_SET;
    return 0;
  }
  req->error_code = 0;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Set Router Info success, now reboot!\n");
  kzr_oem_router_reboot_ind();
  return 0;
}

int kzr_oem_router_get_dmz_info(cmd_data* req, kzr_router_info*) {
  const kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_router_answer_int(req, ROUTER_PARAM_DMZ_STATUS, info->dmz.status);
  kzr_router_answer_text(req, ROUTER_PARAM_DMZ_IP, info->dmz.ip);
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_set_dmz_info(cmd_data* req, kzr_router_info*) {
  kzr_router_dmz_info dmz = {};
  if (request_switched_host(req, ROUTER_PARAM_DMZ_STATUS, ROUTER_PARAM_DMZ_IP, &dmz.status, dmz.ip,
                            sizeof dmz.ip) != 0)
    return -1;
  int rc = apply_and_store(kzr_sec_set_dmz_info, &kzr_oem_router_get_router_info_cache()->dmz, dmz);
  req->error_code = rc;
  return rc;
}

int kzr_oem_router_get_firewall_status(cmd_data* req, kzr_router_info*) {
  const kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_router_answer_int(req, ROUTER_PARAM_FIREWALL_STATUS, info->FirewallStatus);
  kzr_router_answer_int(req, ROUTER_PARAM_IP_FILTER_STATUS, info->ip_filter.status);
  kzr_router_answer_int(req, ROUTER_PARAM_WAN_PING_STATUS, info->wan_ping_status);
  kzr_router_answer_int(req, ROUTER_PARAM_PORT_FWD_STATUS, info->port_fwding.status);
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_set_firewall_status(cmd_data* req, kzr_router_info*) {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  const struct {
    int32_t id;
    int (*apply)(uint8_t on);
    uint8_t* field;
  } switches[] = {
      {ROUTER_PARAM_FIREWALL_STATUS, kzr_sec_set_firewall_status, &info->FirewallStatus},
      {ROUTER_PARAM_IP_FILTER_STATUS,
       [](uint8_t on) { return kzr_sec_set_ip_filter_status(on, 0); }, &info->ip_filter.status},
      {ROUTER_PARAM_PORT_FWD_STATUS, kzr_sec_set_port_fwding_status, &info->port_fwding.status},
  };
  // Every switch given is read before any is applied; an unreadable one changes nothing.
  int32_t on[std::size(switches)] = {};
  int read[std::size(switches)] = {};
  for (size_t i = 0; i < std::size(switches); i++) {
    read[i] = kzr_web_req_int(req, MODULE_ROUTER, switches[i].id, &on[i]);
    if (read[i] == KZR_WEB_BAD) return -1;
  }
  // All switches given, or none. Stored first, so that a store that fails changes nothing in
  // force: putting a switch back after its apply cannot tell rules the apply found in force (a
  // start puts the forwards' rules in whatever their switch says) from rules it added. Then
  // applied; on a failure the ones applied are put back and the old switches stored again.
  kzr_router_info* held = kzr_oem_router_get_router_info_cache();
  uint8_t had[std::size(switches)] = {};
  for (size_t i = 0; i < std::size(switches); i++) had[i] = *switches[i].field;
  {
    std::lock_guard<kzr_router_lock> guard(held->mutex);
    for (size_t i = 0; i < std::size(switches); i++)
      if (read[i] == 0) *switches[i].field = on[i] ? 1 : 0;
  }
  const int stored = kzr_router_save_info();
  {
    std::lock_guard<kzr_router_lock> guard(held->mutex);
    for (size_t i = 0; i < std::size(switches); i++) *switches[i].field = had[i];
  }
  if (stored != 0) {
    req->error_code = -1;
    return -1;
  }
  size_t applied = 0;
  int rc = 0;
  for (; applied < std::size(switches); applied++) {
    if (read[applied] == 0 && (rc = switches[applied].apply(on[applied] ? 1 : 0)) != 0) break;
  }
  if (rc != 0) {
    for (size_t i = applied; i-- > 0;)
      if (read[i] == 0) put_back(switches[i].apply, switches[i].field, had[i]);
    if (kzr_router_save_info() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: the switches put back could not be stored\n", __func__);
  }
  req->error_code = rc;
  return rc;
}

int kzr_oem_router_get_upnp_switch(cmd_data* req, kzr_router_info*) {
  kzr_router_answer_int(req, ROUTER_PARAM_UPNP_SWITCH,
                        kzr_oem_router_get_router_info_cache()->UPNP);
  return 0;
}

int kzr_oem_router_set_upnp_switch(cmd_data* req, kzr_router_info*) {
  int32_t on = 0;
  if (kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_UPNP_SWITCH, &on) == KZR_WEB_BAD) return -1;
  uint8_t want = on ? 1 : 0;
  if (apply_and_store(apply_upnp, &kzr_oem_router_get_router_info_cache()->UPNP, want,
                      ROUTER_COL_UPNP) != 0)
    return -1;
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_get_wan_access(cmd_data* req, kzr_router_info*) {
  kzr_router_answer_int(req, ROUTER_PARAM_DISABLE_WAN_ACCESS,
                        kzr_oem_router_get_router_info_cache()->DisableWanAccess);
  return 0;
}

int kzr_oem_router_set_wan_access(cmd_data* req, kzr_router_info*) {
  int32_t disable = 0;
  if (kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_DISABLE_WAN_ACCESS, &disable) == KZR_WEB_BAD)
    return -1;
  uint8_t want = disable ? 1 : 0;
  if (apply_and_store(apply_wan_access, &kzr_oem_router_get_router_info_cache()->DisableWanAccess,
                      want) != 0)
    return -1;
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_get_vpn_passthrough(cmd_data* req, kzr_router_info*) {
  const kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_router_answer_int(req, ROUTER_PARAM_VPN_STATUS, info->vpn.status);
  kzr_router_answer_text(req, ROUTER_PARAM_VPN_IP, info->vpn.ip);
  return 0;
}

int kzr_oem_router_set_vpn_passthrough(cmd_data* req, kzr_router_info*) {
  kzr_router_vpn_info vpn = {};
  if (request_switched_host(req, ROUTER_PARAM_VPN_STATUS, ROUTER_PARAM_VPN_IP, &vpn.status, vpn.ip,
                            sizeof vpn.ip) != 0)
    return -1;
  int rc = apply_and_store(kzr_sec_set_vpn_passthrough,
                           &kzr_oem_router_get_router_info_cache()->vpn, vpn);
  req->error_code = rc;
  return rc;
}
