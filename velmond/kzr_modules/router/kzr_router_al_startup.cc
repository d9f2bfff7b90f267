// The router adapter's security start-up: lists, DMZ, VPN, the chains' leftovers, UPnP
// configuration, URL-filter hook and INPUT rules, in that order.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"

int kzr_sec_firewall_init() {
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  // Each step reports its own failure; none stops the later ones, and any makes the start fail.
  int rc = 0;
  auto step = [&rc](int step_rc) {
    if (step_rc != 0) rc = -1;
  };
  // The modem keeps a firewall switch of its own: it is given the stored one, so the one in force
  // is the one a failed change puts back.
  if (kzr_router_info* info = kzr_router_info_or_log())
    step(kzr_sec_set_firewall_status(info->FirewallStatus));
  step(kzr_sec_ip_filter_init());
  step(kzr_sec_port_fwding_init());
  if (kzr_router_offered(cfg->DMZConfig)) step(kzr_sec_dmz_init());
  if (kzr_router_offered(cfg->VPN)) step(kzr_sec_vpn_init());
  // What a run before left in the kernel (killed inside a change, or changed outside) is no
  // entry's: the chains are made to hold the stored entries' rules alone.
  if (kzr_router_info* info = kzr_router_info_or_log()) step(kzr_iptables_own_chains(*info));
  if (kzr_router_offered(cfg->UPNP)) step(kzr_sec_upnp_init());
  if (kzr_router_offered(cfg->URLFilter)) step(kzr_sec_urlfilter_dnsmasq_hook());
  if (kzr_fw_ports_set(cfg->FWDropTCPPort)) step(kzr_fw_drop_tcp_ports(cfg->FWDropTCPPort, 0));
  if (kzr_fw_ports_set(cfg->FWDropUDPPort)) step(kzr_fw_drop_udp_ports(cfg->FWDropUDPPort, 0));
  step(kzr_fw_wan_access_init(0));
  return rc;
}
