// What the router module offers the rest of the daemon: start-up and the checks a restored
// settings file is held to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_valid.h"

// Start-up.
[[nodiscard]] int kzr_oem_router_early_init();
[[nodiscard]] int kzr_oem_router_init();
const kzr_oem_module* kzr_router_module_record();

// True for a line (without its line feed) in a form the list is written in: the commented
// placeholder, or a domain the setter takes sent to the loopback address.
[[nodiscard]] bool kzr_sec_urlfilter_line_valid(std::string_view line);

// True for a line (without its line feed) the host table may hold: blank, a comment, or an address
// with host names, where the address is loopback, the device's own LAN address or, when given,
// also_own (the LAN address a restored database brings).
[[nodiscard]] bool kzr_router_hosts_line_valid(std::string_view line,
                                               std::string_view also_own = {});

// True for an IPv4 address in the plain form the LAN setter stores (gateway, mask, DHCP range).
[[nodiscard]] bool kzr_router_lan_ipv4_valid(std::string_view text);

// Puts one packet-filter rule in force once, whatever a daemon that ran before left: `add` is its
// "iptables -A/-I …" line and `del` the matching "-D" line. 0, or -1 when it was refused.
[[nodiscard]] int kzr_router_rule_once(const std::string& add, const std::string& del);

// What the stored router values may be: the columns of router_info and router_config with a
// declaration, and the fields of a line of the IP-filter and forwarding list files, in the order
// written.
extern const std::span<const kzr_valid> kzr_router_info_valid;
extern const std::span<const kzr_valid> kzr_router_config_valid;
extern const std::span<const kzr_valid> kzr_ip_filter_fields;
extern const std::span<const kzr_valid> kzr_port_fwding_fields;

// True for a list file's text its setters could have written: the header, then entries each
// passing the entry's validity, no more than the live list holds; the forwarding list's count
// line names its entries, and no two entries forward the same place.
[[nodiscard]] bool kzr_sec_ip_filter_file_valid(std::string_view text);
[[nodiscard]] bool kzr_sec_port_fwding_file_valid(std::string_view text);
