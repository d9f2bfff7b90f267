// The router adapter's IP filter: the list in its file, its FORWARD rules, and the switch.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_root.h"

namespace {

constexpr const char* kFile = "/kzr-resource/resource/router/ip_filter.conf";
constexpr const char* kHeader =
    "LAN IP             LAN Port    WAN IP             WAN Port   Protocol   Status\n";

using File = std::unique_ptr<FILE, decltype(&fclose)>;

[[nodiscard]] bool active(const kzr_ip_filter_entry& e) { return e.status == 1; }

// An entry with no address, port or protocol would drop every forwarded packet.
[[nodiscard]] bool matches_everything(const kzr_ip_filter_entry& e) {
  return !e.src_ip && !e.src_port && !e.dst_ip && !e.dst_port && !e.protocol;
}

[[nodiscard]] bool gate_open(const kzr_router_info* info) {
  if (info->FirewallStatus && info->ip_filter.status) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: please enable the firewall and ip filter first\n");
  return false;
}

// One file line: "LAN-IP LAN-port WAN-IP WAN-port protocol status", any blanks between.
[[nodiscard]] bool parse_line(const char* text, kzr_ip_filter_entry* e) {
  char src[KZR_IPV4_TEXT_SIZE], dst[KZR_IPV4_TEXT_SIZE];
  int sport, dport, proto, status;
  if (sscanf(text, "%15s %d %15s %d %d %d", src, &sport, dst, &dport, &proto, &status) != 6)
    return false;
  if (kzr_ipv4_str_to_u32(src, &e->src_ip) != 0 || kzr_ipv4_str_to_u32(dst, &e->dst_ip) != 0)
    return false;
  if (sport < 0 || sport > 65535 || dport < 0 || dport > 65535 || proto < 0 || proto > 255 ||
      status < 0 || status > 255)
    return false;
  e->src_port = static_cast<uint16_t>(sport);
  e->dst_port = static_cast<uint16_t>(dport);
  e->protocol = static_cast<uint8_t>(proto);
  e->status = static_cast<uint8_t>(status);
  return true;
}

// Reads the file's entries (the first line is the header) into at most max slots.
uint8_t read_entries(kzr_ip_filter_entry* out, uint8_t max) {
  File f(fopen(kzr_root_path(kFile).c_str(), "r"), fclose);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: cannot open %s, empty ip filter list\n", kFile);
    return 0;
  }
  char text[256];
  if (!fgets(text, sizeof text, f.get())) return 0;
  uint8_t n = 0;
  while (fgets(text, sizeof text, f.get())) {
    kzr_ip_filter_entry e = {};
    if (!parse_line(text, &e)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: skipped a bad ip filter line\n");
      continue;
    }
    if (n == max) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: ip filter file holds more than %d entries\n",
                  max);
      break;
    }
    out[n++] = e;
  }
  return n;
}

}  // namespace

int kzr_sec_ip_filter_init() {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  uint8_t max = cfg->MaxIPFilterNum;
  auto* entries =
      static_cast<kzr_ip_filter_entry*>(calloc(max ? max : 1, sizeof(kzr_ip_filter_entry)));
  if (!entries) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: no memory for the ip filter list\n");
    return -1;
  }
  uint8_t n = read_entries(entries, max);
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    free(info->ip_filter.entries);
    info->ip_filter.max_num = max;
    info->ip_filter.current_num = n;
    info->ip_filter.entries = entries;
  }
  if (info->ip_filter.status) return kzr_sec_set_ip_filter_status(1, 1);
  return 0;
}

int kzr_sec_set_ip_filter_status(uint8_t on, int force) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  kzr_ip_filter_list& list = info->ip_filter;
  if (force || (on && !list.status)) {
    for (uint8_t i = 0; i < list.current_num; i++) {
      if (!active(list.entries[i]) || kzr_iptables_add_ipfilter(&list.entries[i]) == 0) continue;
      // All or nothing: the switch stays as it was.
      for (uint8_t j = i; j-- > 0;)
        if (active(list.entries[j]))
          kzr_router_put_back(kzr_iptables_delete_ipfilter(&list.entries[j]), "ip filter");
      return -1;
    }
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.status = on;
  } else if (!on && list.status) {
    for (uint8_t i = 0; i < list.current_num; i++) {
      if (!active(list.entries[i]) || kzr_iptables_delete_ipfilter(&list.entries[i]) == 0) continue;
      // The switch stays on, so every rule stays in force: what went comes back.
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: an ip filter rule stays in force\n");
      for (uint8_t j = 0; j <= i; j++)
        if (active(list.entries[j]))
          kzr_router_put_back(kzr_iptables_add_ipfilter(&list.entries[j]), "ip filter");
      return -1;
    }
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.status = 0;
  }
  return 0;
}

int kzr_sec_add_ip_filter(kzr_ip_filter_entry entry) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info || !gate_open(info)) return -1;
  kzr_ip_filter_list& list = info->ip_filter;
  if (list.current_num >= list.max_num) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: just support 16 ip filter entry\n");
    return -1;
  }
  if (matches_everything(entry)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: refused an ip filter entry that matches all\n");
    return -1;
  }
  if (active(entry) && kzr_iptables_add_ipfilter(&entry) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_iptables_add_ipfilter return failed\n");
    return -1;
  }
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.entries[list.current_num] = entry;
    list.current_num++;
  }
  if (kzr_sec_ip_filter_write() == 0) return 0;
  // Not kept, so not in force either.
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.current_num--;
    list.entries[list.current_num] = {};
  }
  if (active(entry)) kzr_router_put_back(kzr_iptables_delete_ipfilter(&entry), "ip filter");
  return -1;
}

int kzr_sec_delete_ip_filter(uint8_t index) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info || !gate_open(info)) return -1;
  kzr_ip_filter_list& list = info->ip_filter;
  if (index >= list.current_num) return -1;
  const kzr_ip_filter_entry gone = list.entries[index];
  if (active(gone) && kzr_iptables_delete_ipfilter(&gone) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: an ip filter rule stays in force\n");
    // The entry stays listed, so all of its rules stay too.
    kzr_router_put_back(kzr_iptables_add_ipfilter(&gone), "ip filter");
    return -1;
  }
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    for (uint8_t i = index; i + 1 < list.current_num; i++) list.entries[i] = list.entries[i + 1];
    list.current_num--;
    list.entries[list.current_num] = {};
  }
  if (kzr_sec_ip_filter_write() == 0) return 0;
  // The file still lists the entry: it comes back, in the list and in force.
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    for (uint8_t i = list.current_num; i > index; i--) list.entries[i] = list.entries[i - 1];
    list.entries[index] = gone;
    list.current_num++;
  }
  if (active(gone)) kzr_router_put_back(kzr_iptables_add_ipfilter(&gone), "ip filter");
  return -1;
}

int kzr_sec_edit_ip_filter(uint8_t index, kzr_ip_filter_entry entry) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info || !gate_open(info)) return -1;
  kzr_ip_filter_list& list = info->ip_filter;
  if (index >= list.current_num) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: your ipfilter_id is too large\n");
    return -1;
  }
  if (matches_everything(entry)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: refused an ip filter entry that matches all\n");
    return -1;
  }
  const kzr_ip_filter_entry old = list.entries[index];
  // Whatever fails, the old entry stays in the list, so its rules go back too.
  if (active(old) && kzr_iptables_delete_ipfilter(&old) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: an ip filter rule stays in force\n");
    kzr_router_put_back(kzr_iptables_add_ipfilter(&old), "ip filter");
    return -1;
  }
  if (active(entry) && kzr_iptables_add_ipfilter(&entry) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_iptables_add_ipfilter return failed\n");
    if (active(old)) kzr_router_put_back(kzr_iptables_add_ipfilter(&old), "ip filter");
    return -1;
  }
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.entries[index] = entry;
  }
  if (kzr_sec_ip_filter_write() == 0) return 0;
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.entries[index] = old;
  }
  if (active(entry)) kzr_router_put_back(kzr_iptables_delete_ipfilter(&entry), "ip filter");
  if (active(old)) kzr_router_put_back(kzr_iptables_add_ipfilter(&old), "ip filter");
  return -1;
}

int kzr_sec_ip_filter_write() {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  const kzr_ip_filter_list& list = info->ip_filter;
  std::string text = kHeader;
  for (uint8_t i = 0; i < list.current_num; i++) {
    const kzr_ip_filter_entry& e = list.entries[i];
    char row[128];
    snprintf(row, sizeof row, "%s      %d        %s     %d       %d         %d\n",
             kzr_router_ip_text(e.src_ip).c_str(), e.src_port, kzr_router_ip_text(e.dst_ip).c_str(),
             e.dst_port, e.protocol, e.status);
    text += row;
  }
  if (kzr_system_replace_file(kFile, text.data(), text.size()) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: cannot write %s\n", kFile);
  return -1;
}
