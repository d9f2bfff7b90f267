// The router adapter's LAN side: the modem's LAN and DHCP configuration, the gateway name, the
// name servers offered to LAN clients and their resolv.conf.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "kzr_root.h"

namespace {

// Reads and changes the modem's LAN settings, the gateway's host name and the name servers in
// resolv.conf, and checks texts meant for LAN settings and hosts lines. The setters validate a
// request first, then change the modem or the file, and update the shared records last, so a
// refusal on the way leaves the records as they were. Writes to both the info and the config
// record happen under info->mutex. The hosts-line check reads the gateway address that the DHCP
// functions store.
constexpr const char* kResolv = "/kzr-resource/resource/router/resolv.conf";
constexpr uint32_t kSecondsPerHour = 3600;

// One lock covers the whole copy, so a reader holding the same mutex cannot see a new gateway
// beside an old range. The sizes are those of the destination, so each source array must be at
// least as large.
void store_lan(kzr_router_info* info, const kzr_router_lan_info& lan) {
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  info->DHCPStatus = lan.DHCPStatus;
  memcpy(info->DHCPGateway, lan.DHCPGateway, sizeof info->DHCPGateway);
  memcpy(info->DHCPNetMask, lan.DHCPNetMask, sizeof info->DHCPNetMask);
  memcpy(info->DHCPStartIP, lan.DHCPStartIP, sizeof info->DHCPStartIP);
  memcpy(info->DHCPEndIP, lan.DHCPEndIP, sizeof info->DHCPEndIP);
  info->DHCPLeaseTime = lan.DHCPLeaseTime;
}

// A server text of a request, bounded; empty when none.
std::string server_text(const char* field) {
  return std::string(field, strnlen(field, KZR_ROUTER_DNS_SIZE - 1));
}

}  // namespace

// Fills the DHCP record from what the modem reports; when the modem does not answer, the record
// keeps its values.
int kzr_router_dhcp_init() {
  qcmap_msgr_lan_config_v01 cfg = {};
  int32_t err = 0;
  if (kzr_qcmap_qmi_GetLANConfig(&cfg, &err) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Get Lan Config fail!\n");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Get Lan Config success!\n");
  kzr_router_lan_info lan = {};
  lan.DHCPStatus = cfg.enable_dhcp;
  kzr_ipv4_u32_to_str(cfg.gw_ip, lan.DHCPGateway);
  kzr_ipv4_u32_to_str(cfg.netmask, lan.DHCPNetMask);
  kzr_ipv4_u32_to_str(cfg.dhcp_start_ip, lan.DHCPStartIP);
  kzr_ipv4_u32_to_str(cfg.dhcp_end_ip, lan.DHCPEndIP);
  // The modem counts seconds, the record whole hours, and the division drops the rest: 5400
  // seconds become 1 hour.
  lan.DHCPLeaseTime = cfg.lease_time / kSecondsPerHour;
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  store_lan(info, lan);
  return 0;
}

// The request comes by value, so its texts can be terminated below without touching the caller's
// copy.
int kzr_router_set_dhcp_info(kzr_router_lan_info lan) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  qcmap_msgr_lan_config_v01 cfg = {};
  const struct {
    const char* text;
    uint32_t* out;
  } addrs[] = {{lan.DHCPGateway, &cfg.gw_ip},
               {lan.DHCPNetMask, &cfg.netmask},
               {lan.DHCPStartIP, &cfg.dhcp_start_ip},
               {lan.DHCPEndIP, &cfg.dhcp_end_ip}};
  for (const auto& a : addrs) {
    char text[KZR_ROUTER_IP_SIZE] = {};
    // The last byte stays zero, so a field that arrives without a terminator is still parsed as a
    // bounded string.
    memcpy(text, a.text, sizeof text - 1);
    if (kzr_ipv4_str_to_u32(text, a.out) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Set Lan Config: an address is not dotted IPv4\n");
      return -1;
    }
  }
  // A lease the service's seconds cannot hold is no lease.
  if (lan.DHCPLeaseTime > UINT32_MAX / kSecondsPerHour) return -1;
  cfg.enable_dhcp = lan.DHCPStatus;
  // The check above allows at most 1193046 hours, which is 4294965600 seconds; one hour more would
  // wrap a 32-bit value round to 1904 seconds.
  cfg.lease_time = lan.DHCPLeaseTime * kSecondsPerHour;
  int32_t err = 0;
  if (kzr_qcmap_qmi_SetLANConfig(cfg, &err) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Set Lan Config fail!\n");
    return -1;
  }
  // The record gets raw bytes, so they are cut here just as the parsed copies were.
  for (char* field : {lan.DHCPGateway, lan.DHCPNetMask, lan.DHCPStartIP, lan.DHCPEndIP})
    field[KZR_ROUTER_IP_SIZE - 1] = '\0';
  store_lan(info, lan);
  return 0;
}

// Accepts only the listed lease lengths: 6 passes, 3 does not. kzr_router_set_dhcp_info does not
// ask this; it tests the lease only for overflow.
bool kzr_router_lease_valid(int64_t hours) {
  for (int64_t offered : {1, 2, 6, 12, 24})
    if (hours == offered) return true;
  return false;
}

int kzr_router_set_gateway_url(const char* url) {
  if (!url || !*url) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_gateway_url null pointer!\n");
    return -1;
  }
  // The URL becomes the host name the web interface is reached by.
  const size_t len = strnlen(url, KZR_ROUTER_HOST_NAME_SIZE);
  // strnlen stops at the buffer size, so an overlong URL gets a length one above the limit passed
  // here. The limit leaves a byte for the terminator.
  if (!kzr_host_name_valid(std::string_view(url, len), KZR_ROUTER_HOST_NAME_SIZE - 1)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_gateway_url: not a host name\n");
    return -1;
  }
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  int32_t err = 0;
  if (kzr_qcmap_qmi_SetGatewayUrl(url, static_cast<uint32_t>(len), &err) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_gateway_url: refused (%d)\n", err);
    return -1;
  }
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  // memcpy brings no terminator, and a shorter name would leave the tail of a longer one; clearing
  // first settles both.
  memset(info->HostName, 0, sizeof info->HostName);
  memcpy(info->HostName, url, len);
  return 0;
}

int kzr_router_set_dns_info(kzr_router_dns_info dns) {
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  if (dns.dns_mode != 1) {
    // A file that is already gone counts as removed, so leaving mode 1 twice succeeds both times.
    if (unlink(kzr_root_path(kResolv).c_str()) != 0 && errno != ENOENT) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_dns_info: cannot remove %s\n", kResolv);
      return -1;
    }
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    cfg->DnsMode = dns.dns_mode;
    cfg->primary_dns[0] = '\0';
    cfg->altemate_dns[0] = '\0';
    return 0;
  }
  const std::string primary = server_text(dns.primary_dns);
  const std::string alternate = server_text(dns.altemate_dns);
  std::string text;
  // Both servers are checked before the file is touched, so a bad alternate also keeps a good
  // primary from being written. An alternate given alone becomes the first nameserver line, and
  // kzr_router_get_dns_info then reports it as primary.
  for (const std::string& s : {primary, alternate}) {
    if (s.empty()) continue;
    // The resolver reads this file: only an address may become a line of it.
    if (!kzr_ip_address_valid(s.c_str())) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_dns_info: not an IP address\n");
      return -1;
    }
    text += "nameserver " + s + "\n";
  }
  // No server given: the file keeps what it holds.
  if (!text.empty() && kzr_system_replace_file(kResolv, text.data(), text.size()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_set_dns_info: cannot write %s\n", kResolv);
    return -1;
  }
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  cfg->DnsMode = 1;
  // With no server given, the recorded addresses stay too; only the mode changes.
  if (text.empty()) return 0;
  if (kzr_str_copy(cfg->primary_dns, sizeof cfg->primary_dns, primary) != 0 ||
      kzr_str_copy(cfg->altemate_dns, sizeof cfg->altemate_dns, alternate) != 0)
    return -1;
  return 0;
}

// The mode comes from the config record but the servers from the file. In any mode but 1 the
// servers are blank and the call succeeds without reading the file.
int kzr_router_get_dns_info(kzr_router_dns_info* out) {
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  if (!out) return -1;
  out->dns_mode = cfg->DnsMode;
  out->primary_dns[0] = '\0';
  out->altemate_dns[0] = '\0';
  if (cfg->DnsMode != 1) return 0;
  std::string text;
  if (kzr_system_read_text(kResolv, &text, 4096) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_get_dns_info fd error\n");
    return -1;
  }
  std::istringstream in(text);
  std::string line;
  char* slots[] = {out->primary_dns, out->altemate_dns};
  int n = 0;
  // n moves on only when an address was copied, so comments, other keywords and addresses that are
  // too long use up no slot. Lines after the second server are not read.
  while (n < 2 && std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, addr;
    if (!(words >> keyword >> addr) || keyword != "nameserver") continue;
    // An address that does not fit is no server of ours: a cut one would be another.
    if (kzr_str_copy(slots[n], KZR_ROUTER_DNS_SIZE, addr) == 0) n++;
  }
  // Mode 1 promises servers, so a file without a usable one is a failure, not an empty answer.
  if (n == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_router_get_dns_info KZR_FGETS error\n");
    return -1;
  }
  return 0;
}

bool kzr_router_lan_ipv4_valid(std::string_view text) {
  char canon[KZR_ROUTER_IP_SIZE] = {};
  std::string t(text);
  // The text must equal its own canonical form, so another spelling of a valid address is refused.
  // Comparing the whole string also refuses a text with a NUL inside, which c_str() alone would
  // cut short.
  return kzr_router_ipv4_canon(t.c_str(), canon) == 0 && t == canon;
}

bool kzr_router_hosts_line_valid(std::string_view line, std::string_view also_own) {
  // Blanks between the fields may be tabs; no other control character belongs in a line.
  std::string text(line);
  std::replace(text.begin(), text.end(), '\t', ' ');
  // This comes before the comment test, so a line starting with # must be clean as well.
  if (!kzr_str_is_clean(text)) return false;
  if (text.empty() || text.starts_with('#')) return true;
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  // An address needs at least one name after it. A line of blanks alone has no words and is
  // refused, unlike an empty one.
  if (words.size() < 2 || !kzr_ip_address_valid(words[0].c_str())) return false;
  for (size_t i = 1; i < words.size(); i++)
    if (!kzr_host_name_valid(words[i], KZR_ROUTER_HOST_NAME_SIZE - 1)) return false;
  // The table only names this device: on loopback or at its own LAN address. Any other address
  // would send a name the device or its clients look up somewhere else.
  if (words[0].starts_with("127.") || words[0] == "::1") return true;
  // The caller's extra address is tried before the cache, so it counts even when there is no
  // router record. Addresses are compared as text, so a longer spelling of ::1 does not pass as
  // loopback.
  if (!also_own.empty() && words[0] == also_own) return true;
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  if (!info) return false;
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  return words[0] ==
         std::string_view(info->DHCPGateway, strnlen(info->DHCPGateway, sizeof info->DHCPGateway));
}
