// The router's adapter: turns the router records into packet-filter rules, list files, daemon
// set-up and mobile-AP requests. Runs on the caller's thread (the start-up thread, then the router
// module's); stores into router_info are made under its lock. 0 or -1 unless said otherwise.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kzr_modules/router/kzr_router.h"

// The two records, or NULL after logging that the getter gave none.
kzr_router_info* kzr_router_info_or_log();
kzr_router_config* kzr_router_config_or_log();

// An entry as its setter takes it: the declared fields, and for the IP filter no entry that
// matches everything and no port outside TCP and UDP.
[[nodiscard]] bool kzr_ip_filter_entry_valid(const kzr_ip_filter_entry& e);
[[nodiscard]] bool kzr_port_fwding_entry_valid(const kzr_port_fwding_entry& e);
// True when no entry of the n given forwards the same place (address and both ports) as e: an
// entry is found by its place.
[[nodiscard]] bool kzr_port_fwding_entry_unique(const kzr_port_fwding_entry* entries, size_t n,
                                                const kzr_port_fwding_entry& e);

// A list file's text read as a start reads it: the entries that pass, at most max, and how many
// lines were left out (refused, past max or a duplicate; for the forwarding list also a count
// line that does not name the lines).
struct kzr_ip_filter_read {
  std::vector<kzr_ip_filter_entry> entries;
  size_t refused = 0;
};
struct kzr_port_fwding_read {
  std::vector<kzr_port_fwding_entry> entries;
  size_t refused = 0;
  bool count_read = false;
};
kzr_ip_filter_read kzr_sec_ip_filter_parse(std::string_view text, size_t max);
kzr_port_fwding_read kzr_sec_port_fwding_parse(std::string_view text, size_t max);

// IP filter list, kept in "/kzr-resource/resource/router/ip_filter.conf".
[[nodiscard]] int kzr_sec_ip_filter_init();
// Switches the filter: adds or deletes the rules of the active entries, all or nothing. force
// re-adds them whatever the switch says.
[[nodiscard]] int kzr_sec_set_ip_filter_status(uint8_t on, int force);
// Add, delete and edit need the firewall and the IP filter switched on. Each changes the rules, the
// list and the file together: when a rule cannot be changed or the file cannot be written, rules
// and list are put back as they were and the answer is -1.
[[nodiscard]] int kzr_sec_add_ip_filter(kzr_ip_filter_entry entry);
[[nodiscard]] int kzr_sec_delete_ip_filter(uint8_t index);
[[nodiscard]] int kzr_sec_edit_ip_filter(uint8_t index, kzr_ip_filter_entry entry);
[[nodiscard]] int kzr_sec_ip_filter_write();

// Port forwarding list, kept in "/kzr-resource/resource/router/port_fwding.conf".
[[nodiscard]] int kzr_sec_port_fwding_init();
// Switching off or replacing the list fails (-1, rules and list as they were) when a rule cannot be
// deleted.
[[nodiscard]] int kzr_sec_set_port_fwding_status(uint8_t on);
// Replaces the live list by `list`; on success the live list owns list->entries (a calloc'd array
// of list->max_num entries) and frees the array it replaced. On failure the caller keeps it.
[[nodiscard]] int kzr_sec_set_port_fwding_entries(kzr_port_fwding_list* list);
[[nodiscard]] int kzr_sec_port_fwding_config_write(const kzr_port_fwding_list* list);

// DMZ host, VPN passthrough, firewall switch.
[[nodiscard]] int kzr_sec_dmz_init();
[[nodiscard]] int kzr_sec_set_dmz_info(kzr_router_dmz_info dmz);
[[nodiscard]] int kzr_sec_vpn_init();
[[nodiscard]] int kzr_sec_set_vpn_passthrough(kzr_router_vpn_info vpn);
[[nodiscard]] int kzr_sec_set_firewall_status(uint8_t on);

// INPUT rules: dropped port lists and WAN access. remove 0 adds, any other value deletes.
// A port list is one port (1-65535), a range a:b, or a comma list of ports and ranges using at
// most 15 port slots (a range takes two); anything else is refused with -1 and nothing run.
[[nodiscard]] bool kzr_fw_ports_valid(const char* ports);
[[nodiscard]] int kzr_fw_drop_tcp_ports(const char* ports, int remove);
[[nodiscard]] int kzr_fw_drop_udp_ports(const char* ports, int remove);
// True when a configured drop-port text names ports at all (not empty, not beginning with "0").
[[nodiscard]] bool kzr_fw_ports_set(const char* ports);
[[nodiscard]] int kzr_fw_wan_access_init(int remove);
// The WAN block alone, applied at once: the WAN's ping dropped, established replies accepted,
// then everything else from the WAN interface dropped. Adding it again while it is in force
// changes nothing.
[[nodiscard]] int kzr_fw_wan_block(int remove);

// URL filter: the list "/kzr-resource/resource/router/url_filter.conf" that dnsmasq reads.
// The hook makes "/etc/dnsmasq.conf" include the list (once; a second run changes nothing).
[[nodiscard]] int kzr_sec_urlfilter_dnsmasq_hook();
// Writes state and list and restarts the dnsmasq named by "/var/run/dnsmasq.pid" with its own
// arguments (0 also when none runs: nothing is killed then). Each URL is cut at its first "/" and
// must then be a domain name (letters, digits, "-", "."; at most 31 characters): any other refuses
// the whole request with -1, nothing changed. The state is stored once dnsmasq serves the new
// list; when dnsmasq does not start again on it or the state cannot be stored, list, marker and
// state are put back, dnsmasq serves them again, and the answer is -1.
[[nodiscard]] int kzr_oem_set_urlfilter(const kzr_router_urlfilter_info* info);
[[nodiscard]] int kzr_sec_get_urlfilter_conf(kzr_router_urlfilter_info* out);

// UPnP: "/etc/miniupnpd/miniupnpd.conf" from the template and the records; the daemon's start.
// A value with a control character is refused with -1 and the file left as it was.
[[nodiscard]] int kzr_sec_upnp_conf_set(const char* key, const char* value);
[[nodiscard]] int kzr_sec_upnp_init();
[[nodiscard]] int kzr_router_upnp_init();

// LAN, DHCP, name servers and gateway URL.
[[nodiscard]] int kzr_router_dhcp_init();
// Refused (-1, nothing sent) unless the four addresses are dotted IPv4.
[[nodiscard]] int kzr_router_set_dhcp_info(kzr_router_lan_info lan);
// The DHCP lease times the web interface offers, in hours: 1, 2, 6, 12 and 24.
[[nodiscard]] bool kzr_router_lease_valid(int64_t hours);
// At most 32 characters a host name can hold.
[[nodiscard]] int kzr_router_set_gateway_url(const char* url);
// Servers must be IPv4 or IPv6 texts. Mode 1 writes "/kzr-resource/resource/router/resolv.conf",
// any other removes it.
[[nodiscard]] int kzr_router_set_dns_info(kzr_router_dns_info dns);
[[nodiscard]] int kzr_router_get_dns_info(kzr_router_dns_info* out);

// The security start-up: lists, DMZ, VPN, UPnP configuration, URL-filter hook, INPUT rules.
[[nodiscard]] int kzr_sec_firewall_init();
