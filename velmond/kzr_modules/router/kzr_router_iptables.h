// The one place the router's packet-filter command lines are formed: DMZ host, IP-filter and
// port-forwarding entries, VPN passthrough. Stateless; the callers keep the lists.
//
// An add returns 0 only when every command of it succeeded; when one fails, the rules the call
// had already added are deleted again and it returns -1, so a caller can store nothing. A delete
// runs all its commands and returns 0 (a rule already gone is only logged). A NULL argument or an
// address text that is not a dotted IPv4 address runs nothing and returns -1.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "kzr_modules/router/kzr_router.h"

int kzr_iptables_add_dmz(const char* ip);
int kzr_iptables_delete_dmz(const char* ip);
int kzr_iptables_add_ipfilter(const kzr_ip_filter_entry* entry);
int kzr_iptables_delete_ipfilter(const kzr_ip_filter_entry* entry);
int kzr_iptables_add_port_fwding(const kzr_port_fwding_entry* entry);
int kzr_iptables_delete_port_fwding(const kzr_port_fwding_entry* entry);
int kzr_iptables_add_vpn_passthrough(const char* ip);
int kzr_iptables_delete_vpn_passthrough();

// An address kept as a number (host order) in its dotted text.
std::string kzr_router_ip_text(uint32_t host_order);
// The dotted IPv4 address of `text` written again in its plain form ("001.2.3.4" gives
// "1.2.3.4") into out (KZR_ROUTER_IP_SIZE bytes). 0, or -1 for anything else (NULL included).
int kzr_router_ipv4_canon(const char* text, char* out);

// Runs the add lines in order; when one fails, runs the undo lines of the ones before it (same
// index), last first, and returns -1. 0 when all ran.
int kzr_iptables_apply(std::span<const std::string> add, std::span<const std::string> undo);
// Runs every line; a failure is logged only. Returns 0.
int kzr_iptables_remove(std::span<const std::string> lines);
