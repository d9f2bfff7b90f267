// The router adapter's port forwarding: the list in its file, its DNAT rules, and the switch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"

namespace {

constexpr const char* kFile = "/kzr-resource/resource/router/port_fwding.conf";
constexpr const char* kHeader =
    "private ip   private port   global port   port protocol   status\n";

// Far more than a full list's lines; a larger file is no list the writer made.
constexpr int kFileMax = 64 * 1024;

[[nodiscard]] bool active(const kzr_port_fwding_entry& e) { return e.status == 1; }

// The active entries of a list: those whose rules are in force.
std::vector<kzr_port_fwding_entry> owners(const kzr_port_fwding_list& list) {
  std::vector<kzr_port_fwding_entry> on;
  for (uint8_t i = 0; i < list.current_num; i++)
    if (active(list.entries[i])) on.push_back(list.entries[i]);
  return on;
}

// Adds the rules of every active entry, all or nothing. 0 or -1.
[[nodiscard]] int add_rules(const kzr_port_fwding_list& list) {
  return kzr_iptables_add_port_fwdings(owners(list));
}

// The count line and the entries that pass their validity into the live list, at most its
// capacity; lines left out are logged once, never applied. A missing file (a device that never
// stored a list has none) or a count line that cannot be read leaves the list empty, logged: the
// start goes on with what it has.
void read_file(kzr_router_info* info) {
  std::string text;
  if (kzr_system_read_text(kFile, &text, kFileMax) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open port fwding configuration file\n");
    return;
  }
  kzr_port_fwding_list& list = info->port_fwding;
  const kzr_port_fwding_read r = kzr_sec_port_fwding_parse(text, list.max_num);
  if (!r.count_read) {
    KZR_OEM_LOG(
        KZR_OEM_LOG_ERROR,
        "get current_num failed from /kzr-resource/resource/router/port_fwding.conf file\n");
    return;
  }
  if (r.refused)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sec_port_fwding_init: %zu lines left out\n", r.refused);
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  for (size_t i = 0; i < r.entries.size(); i++) {
    const kzr_port_fwding_entry& e = r.entries[i];
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "kzr_sec_port_fwding_init, ip_str:%s p_port:%d g_port:%d protocol:%d "
                "status:%d\n",
                kzr_router_ip_text(e.private_ip).c_str(), e.private_port, e.global_port, e.protocol,
                e.status);
    list.entries[i] = e;
  }
  list.current_num = static_cast<uint8_t>(r.entries.size());
}

}  // namespace

int kzr_sec_port_fwding_init() {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  uint8_t max = cfg->MaxPortFwdingNum ? cfg->MaxPortFwdingNum : KZR_ROUTER_DEFAULT_LIST_MAX;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_sec_port_fwding_init max_num:%d\n", max);
  auto* entries = static_cast<kzr_port_fwding_entry*>(calloc(max, sizeof(kzr_port_fwding_entry)));
  if (!entries) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sec_port_fwding_init: no memory for the list\n");
    return -1;
  }
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    free(info->port_fwding.entries);
    info->port_fwding.max_num = max;
    info->port_fwding.current_num = 0;
    info->port_fwding.entries = entries;
  }
  read_file(info);
  // Forwarding rules are set up at start whatever the switch says.
  return add_rules(info->port_fwding);
}

int kzr_sec_set_port_fwding_status(uint8_t on) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  kzr_port_fwding_list& list = info->port_fwding;
  if (list.status && !on) {
    // All or nothing: when a rule stays in force, so do all the others.
    if (kzr_iptables_move_port_fwdings(owners(list), {}) != 0) return -1;
  } else if (!list.status && on) {
    if (add_rules(list) != 0) return -1;
  } else {
    return 0;
  }
  std::lock_guard<kzr_router_lock> guard(info->mutex);
  list.status = on;
  return 0;
}

int kzr_sec_set_port_fwding_entries(kzr_port_fwding_list* list) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info) return -1;
  if (!list || (list->current_num && !list->entries) || list->current_num > list->max_num) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sec_update_port_fwding_to_qcmap failed!\n");
    return -1;
  }
  kzr_port_fwding_list& live = info->port_fwding;
  // On a failure the live list stays, and with it its rules; its file was not touched.
  const std::vector<kzr_port_fwding_entry> was = owners(live), is = owners(*list);
  if (kzr_iptables_move_port_fwdings(was, is) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sec_update_port_fwding_to_qcmap failed!\n");
    return -1;
  }
  if (kzr_sec_port_fwding_config_write(list) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sec_update_port_fwding_to_qcmap failed!\n");
    kzr_router_put_back(kzr_iptables_move_port_fwdings(is, was), "port forwarding");
    return -1;
  }
  kzr_port_fwding_entry* replaced = nullptr;
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    replaced = live.entries;
    live = *list;
  }
  free(replaced);
  return 0;
}

int kzr_sec_port_fwding_config_write(const kzr_port_fwding_list* list) {
  if (!list) return -1;
  std::string text = kHeader;
  text += "total_num=" + std::to_string(list->current_num) + "\n";
  for (uint8_t i = 0; i < list->current_num; i++) {
    const kzr_port_fwding_entry& e = list->entries[i];
    char ip[KZR_IPV4_TEXT_SIZE];
    kzr_ipv4_u32_to_str(e.private_ip, ip);
    text += std::string(ip) + " " + std::to_string(e.private_port) + " " +
            std::to_string(e.global_port) + " " + std::to_string(e.protocol) + " " +
            std::to_string(e.status) + "\n";
  }
  if (kzr_system_replace_file(kFile, text.data(), text.size()) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open configuration file\n");
  return -1;
}
