// What each stored router value may be: the two settings tables' columns and the entries of the
// IP-filter and forwarding list files. The setters, the restore and the start-up reads all ask
// these declarations.
#include <string>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"

namespace {

constexpr int64_t kLeaseHours[] = {1, 2, 6, 12, 24};
constexpr int64_t kFilterProtocols[] = {KZR_IPTABLES_PROTO_ANY, KZR_IPTABLES_PROTO_ICMP,
                                        KZR_IPTABLES_PROTO_TCP, KZR_IPTABLES_PROTO_UDP,
                                        KZR_IPTABLES_PROTO_TCP_UDP};
constexpr int64_t kFwdProtocols[] = {KZR_IPTABLES_PROTO_TCP, KZR_IPTABLES_PROTO_UDP,
                                     KZR_IPTABLES_PROTO_TCP_UDP};
constexpr int64_t kListMax = KZR_ROUTER_DEFAULT_LIST_MAX;

[[nodiscard]] bool ipv4_text(std::string_view t) {
  std::string s(t);
  uint32_t ip;
  return kzr_ipv4_str_to_u32(s.c_str(), &ip) == 0;
}

[[nodiscard]] bool optional_lan_ipv4(std::string_view t) {
  return t.empty() || kzr_router_lan_ipv4_valid(t);
}

// A drop-port list as the INPUT rules take it; empty or "0…" names none.
[[nodiscard]] bool drop_ports(std::string_view t) {
  std::string s(t);
  return !kzr_fw_ports_set(s.c_str()) || kzr_fw_ports_valid(s.c_str());
}

constexpr kzr_valid kSwitch(const char* name) { return {name, 0, 1}; }
constexpr kzr_valid kOffer(const char* name) { return {name, 0, 2}; }
constexpr kzr_valid kCapacity(const char* name, int64_t lo = 1) {
  return {name, lo, kListMax, {}, 0, nullptr, kListMax};
}
constexpr kzr_valid kLanAddress(const char* name) {
  return {name, 0, 0, {}, KZR_ROUTER_IP_SIZE - 1, kzr_router_lan_ipv4_valid};
}

const kzr_valid kInfo[] = {
    kSwitch("DHCPStatus"),
    kLanAddress("DHCPGateway"),
    kLanAddress("DHCPNetMask"),
    {"DHCPLeaseTime", 1, 24, kLeaseHours, 0, nullptr, 24},
    kLanAddress("DHCPStartIP"),
    kLanAddress("DHCPEndIP"),
    kSwitch("FirewallStatus"),
    {"DMZIP", 0, 0, {}, KZR_ROUTER_IP_SIZE - 1, optional_lan_ipv4},
    kSwitch("IPFilter"),
    kCapacity("MaxIPFilterNum"),
    kSwitch("URLFilter"),
    kCapacity("MaxURLFilterNum"),
    kSwitch("PortFilter"),
    kCapacity("MaxPortFilterNum"),
    kSwitch("PortFwdingStatus"),
    kCapacity("MaxPortFwdingNum"),
    kSwitch("UPNP"),
    kSwitch("DisableWanAccess"),
};

// Nothing writes router_config but the DNS mode and the URL filter policy: the rest are the
// device's factory values, ranged for a start, and a restore keeps the device's own port lists.
const kzr_valid kConfig[] = {
    kSwitch("DHCPDefaultStatus"),
    {"DHCPLeaseTime", 1, 24, kLeaseHours, 0, nullptr, 24},
    kOffer("FirewallConfig"),
    kOffer("DMZConfig"),
    kOffer("IPFilter"),
    kCapacity("MaxIPFilterNum"),
    kOffer("URLFilter"),
    kCapacity("MaxURLFilterNum"),
    kOffer("PortFilter"),
    kCapacity("MaxPortFilterNum"),
    kOffer("PortFwding"),
    kCapacity("MaxPortFwdingNum", 0),  // 0 stands for the default capacity
    kOffer("UPNP"),
    kOffer("VPN"),
    kOffer("UrlfilterState"),
    {"FWDropTCPPort", 0, 0, {}, KZR_ROUTER_PORTS_SIZE - 1, drop_ports, 0, true},
    {"FWDropUDPPort", 0, 0, {}, KZR_ROUTER_PORTS_SIZE - 1, drop_ports, 0, true},
    kSwitch("DisableDHCPOption120"),
    kSwitch("DisableWanAccess"),
};

// The fields of a list file's line, in the order written.
const kzr_valid kIpFilterFields[] = {
    {"LAN IP", 0, 0, {}, KZR_IPV4_TEXT_SIZE - 1, ipv4_text},
    {"LAN Port", 0, 65535},
    {"WAN IP", 0, 0, {}, KZR_IPV4_TEXT_SIZE - 1, ipv4_text},
    {"WAN Port", 0, 65535},
    {"Protocol", 0, 255, kFilterProtocols},
    {"Status", 0, 1},
};
const kzr_valid kFwdFields[] = {
    {"private ip", 0, 0, {}, KZR_IPV4_TEXT_SIZE - 1, ipv4_text},
    {"private port", 1, 65535},
    {"global port", 1, 65535},
    {"port protocol", 0, 255, kFwdProtocols},
    {"status", 0, 1},
};

[[nodiscard]] bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The blank-separated words of a line; false when it does not hold exactly n.
[[nodiscard]] bool words(std::string_view line, std::string_view* out, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < line.size();) {
    if (blank(line[i])) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < line.size() && !blank(line[end])) end++;
    if (count == n) return false;
    out[count++] = line.substr(i, end - i);
    i = end;
  }
  return count == n;
}

// One line's fields held to their declarations: texts as addresses, the rest as numbers.
template <size_t N>
[[nodiscard]] bool fields(std::string_view line, const kzr_valid (&decl)[N], uint32_t* ips,
                          int64_t* nums) {
  std::string_view w[N];
  if (!words(line, w, N)) return false;
  for (size_t i = 0; i < N; i++) {
    if (decl[i].max_len) {
      if (!kzr_valid_text(decl[i], w[i])) return false;
      std::string s(w[i]);
      (void)kzr_ipv4_str_to_u32(s.c_str(), ips++);  // the text was checked as an address
    } else if (!kzr_valid_decimal(decl[i], w[i], nums++)) {
      return false;
    }
  }
  return true;
}

// Calls each(line) for every line after the first `skip`; a last line needs no line feed.
template <typename Each>
void each_line(std::string_view text, size_t skip, Each each) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (skip) {
      skip--;
      continue;
    }
    each(line);
  }
}

[[nodiscard]] bool same_place(const kzr_port_fwding_entry& a, const kzr_port_fwding_entry& b) {
  return a.private_ip == b.private_ip && a.private_port == b.private_port &&
         a.global_port == b.global_port;
}

}  // namespace

const std::span<const kzr_valid> kzr_router_info_valid = kInfo;
const std::span<const kzr_valid> kzr_router_config_valid = kConfig;
const std::span<const kzr_valid> kzr_ip_filter_fields = kIpFilterFields;
const std::span<const kzr_valid> kzr_port_fwding_fields = kFwdFields;

bool kzr_ip_filter_entry_valid(const kzr_ip_filter_entry& e) {
  if (!kzr_valid_number(kIpFilterFields[4], e.protocol) ||
      !kzr_valid_number(kIpFilterFields[5], e.status))
    return false;
  // An entry with no address, port or protocol would drop every forwarded packet.
  if (!e.src_ip && !e.src_port && !e.dst_ip && !e.dst_port && !e.protocol) return false;
  // A port matches only within TCP or UDP; a rule with one and neither is no rule.
  const bool ported = e.protocol == KZR_IPTABLES_PROTO_TCP ||
                      e.protocol == KZR_IPTABLES_PROTO_UDP ||
                      e.protocol == KZR_IPTABLES_PROTO_TCP_UDP;
  return ported || (!e.src_port && !e.dst_port);
}

bool kzr_port_fwding_entry_valid(const kzr_port_fwding_entry& e) {
  return kzr_valid_number(kFwdFields[1], e.private_port) &&
         kzr_valid_number(kFwdFields[2], e.global_port) &&
         kzr_valid_number(kFwdFields[3], e.protocol) && kzr_valid_number(kFwdFields[4], e.status);
}

bool kzr_port_fwding_entry_unique(const kzr_port_fwding_entry* entries, size_t n,
                                  const kzr_port_fwding_entry& e) {
  for (size_t i = 0; i < n; i++)
    if (same_place(entries[i], e)) return false;
  return true;
}

kzr_ip_filter_read kzr_sec_ip_filter_parse(std::string_view text, size_t max) {
  kzr_ip_filter_read r;
  each_line(text, 1, [&](std::string_view line) {
    uint32_t ip[2];
    int64_t n[4];
    if (!fields(line, kIpFilterFields, ip, n)) {
      r.refused++;
      return;
    }
    const kzr_ip_filter_entry e = {ip[0],
                                   static_cast<uint16_t>(n[0]),
                                   ip[1],
                                   static_cast<uint16_t>(n[1]),
                                   static_cast<uint8_t>(n[2]),
                                   static_cast<uint8_t>(n[3])};
    if (!kzr_ip_filter_entry_valid(e) || r.entries.size() >= max) {
      r.refused++;
      return;
    }
    r.entries.push_back(e);
  });
  return r;
}

kzr_port_fwding_read kzr_sec_port_fwding_parse(std::string_view text, size_t max) {
  kzr_port_fwding_read r;
  // The count line follows the header; it must name the entries that follow it.
  size_t header_end = text.find('\n');
  std::string_view rest = header_end == std::string_view::npos ? "" : text.substr(header_end + 1);
  std::string_view count_line = rest.substr(0, rest.find('\n'));
  constexpr std::string_view kCount = "total_num=";
  int64_t stated = -1;
  // Read whatever its size, so that a start can tell a long list from a damaged one.
  const kzr_valid any_count = {"total_num", 0, 9999999999};
  r.count_read = count_line.starts_with(kCount) &&
                 kzr_valid_decimal(any_count, count_line.substr(kCount.size()), &stated);
  each_line(text, 2, [&](std::string_view line) {
    uint32_t ip;
    int64_t n[4];
    if (!fields(line, kFwdFields, &ip, n)) {
      r.refused++;
      return;
    }
    const kzr_port_fwding_entry e = {ip, static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]),
                                     static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3])};
    if (r.entries.size() >= max ||
        !kzr_port_fwding_entry_unique(r.entries.data(), r.entries.size(), e)) {
      r.refused++;
      return;
    }
    r.entries.push_back(e);
  });
  if (!r.count_read || stated != static_cast<int64_t>(r.entries.size() + r.refused)) r.refused++;
  return r;
}

bool kzr_sec_ip_filter_file_valid(std::string_view text) {
  const kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  return kzr_sec_ip_filter_parse(text, info->ip_filter.max_num).refused == 0;
}

bool kzr_sec_port_fwding_file_valid(std::string_view text) {
  const kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  const kzr_port_fwding_read r = kzr_sec_port_fwding_parse(text, info->port_fwding.max_num);
  return r.count_read && r.refused == 0;
}
