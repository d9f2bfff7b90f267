// The router adapter's INPUT rules that guard the device itself: dropped port lists, the WAN web
// ports and ICMP, and the WAN block.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"

namespace {

// iptables' multiport match takes at most this many ports, a range counting two.
constexpr int kMaxPortSlots = 15;

// A decimal port 1-65535, digits only.
[[nodiscard]] bool port_value(std::string_view text, long* out) {
  if (text.empty() || text.size() > 5) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return v >= 1 && v <= 65535;
}

// One list element, a port or a range a:b with a <= b; adds the slots it takes.
[[nodiscard]] bool element_valid(std::string_view e, int* slots) {
  size_t colon = e.find(':');
  long a = 0, b = 0;
  if (colon == std::string_view::npos) {
    *slots += 1;
    return port_value(e, &a);
  }
  *slots += 2;
  return port_value(e.substr(0, colon), &a) && port_value(e.substr(colon + 1), &b) && a <= b;
}

[[nodiscard]] int drop_ports(const char* proto, const char* ports, int remove) {
  if (!ports) return 0;
  if (!kzr_fw_ports_valid(ports)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr firewall: refused %s drop-port list\n", proto);
    return -1;
  }
  std::string match = std::string("-p ") + proto;
  if (strchr(ports, ',')) match += " -m multiport";
  match += std::string(" --dport ") + ports + " -j DROP";
  const std::string del = "iptables -D INPUT " + match;
  if (remove) return kzr_iptables_remove({&del, 1});
  // First in the chain: the drop wins over the accepts after it.
  const std::string add = "iptables -I INPUT 1 " + match;
  return kzr_iptables_apply({&add, 1}, {&del, 1});
}

std::string wan_rule(char op, const char* match, const char* target = "DROP") {
  return std::string("iptables -") + op + " INPUT " + match + " -j " + target;
}

constexpr const char* kWebPorts = "-i rmnet_data0 -p tcp -m multiport --dport 80,443";
constexpr const char* kWanIcmp = "-i rmnet_data0 -p icmp";
constexpr const char* kTimestamp = "-p ICMP --icmp-type timestamp-request";
constexpr const char* kWanAll = "-i rmnet_data0";
constexpr const char* kWanReplies = "-i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED";

// The WAN block: replies to the device's own traffic (DNS relay, NTP, downloads) pass, and only
// what would open a connection from the WAN side meets the drop after them.
std::vector<std::string> wan_block_lines(char op) {
  return {wan_rule(op, kWanReplies, "ACCEPT"), wan_rule(op, kWanAll)};
}

}  // namespace

bool kzr_fw_ports_valid(const char* ports) {
  if (!ports || !*ports) return false;
  std::string_view rest = ports;
  int slots = 0;
  while (true) {
    size_t comma = rest.find(',');
    if (!element_valid(rest.substr(0, comma), &slots) || slots > kMaxPortSlots) return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool kzr_fw_ports_set(const char* ports) { return ports && ports[0] && ports[0] != '0'; }

int kzr_fw_drop_tcp_ports(const char* ports, int remove) {
  return drop_ports("tcp", ports, remove);
}

int kzr_fw_drop_udp_ports(const char* ports, int remove) {
  return drop_ports("udp", ports, remove);
}

int kzr_fw_wan_access_init(int remove) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  // Removal takes out every rule this may have added, whatever the flag says now, so a flag
  // changed in between leaves no rule behind.
  if (remove) {
    std::vector<std::string> lines = {wan_rule('D', kWebPorts), wan_rule('D', kWanIcmp),
                                      wan_rule('D', kTimestamp)};
    for (std::string& l : wan_block_lines('D')) lines.push_back(std::move(l));
    return kzr_iptables_remove(lines);
  }
  std::vector<std::string> add = {wan_rule('A', kWebPorts)};
  std::vector<std::string> undo = {wan_rule('D', kWebPorts)};
  if (info->DisableWanAccess) {
    add.push_back(wan_rule('A', kWanIcmp));
    undo.push_back(wan_rule('D', kWanIcmp));
  }
  add.push_back(wan_rule('A', kTimestamp));
  undo.push_back(wan_rule('D', kTimestamp));
  // With WAN access disabled what the WAN side opens is dropped, after the rules above.
  const size_t block = add.size();
  if (info->DisableWanAccess) {
    for (std::string& l : wan_block_lines('A')) add.push_back(std::move(l));
    for (std::string& l : wan_block_lines('D')) undo.push_back(std::move(l));
  }
  return kzr_iptables_apply_ordered(add, undo, block);
}

int kzr_fw_wan_block(int remove) {
  // The WAN's ping goes with the block, as at start, so the switch leaves the rules a start with
  // the same setting would.
  std::vector<std::string> add = {wan_rule('A', kWanIcmp)}, del = {wan_rule('D', kWanIcmp)};
  for (std::string& l : wan_block_lines('A')) add.push_back(std::move(l));
  for (std::string& l : wan_block_lines('D')) del.push_back(std::move(l));
  if (remove) return kzr_iptables_remove(del);
  return kzr_iptables_apply_ordered(add, del, 1);
}
