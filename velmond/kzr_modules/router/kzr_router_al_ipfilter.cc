// The router adapter's IP filter: the list in its file, its FORWARD rules, and the switch.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"

namespace {

constexpr const char* kFile = "/kzr-resource/resource/router/ip_filter.conf";
constexpr const char* kHeader =
    "LAN IP             LAN Port    WAN IP             WAN Port   Protocol   Status\n";

// Far more than a full list's lines; a larger file is no list the writer made.
constexpr int kFileMax = 64 * 1024;

[[nodiscard]] bool active(const kzr_ip_filter_entry& e) { return e.status == 1; }

[[nodiscard]] bool gate_open(const kzr_router_info* info) {
  if (info->FirewallStatus && info->ip_filter.status) return true;
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                       "kzr security: please enable the firewall and ip filter first\n");
  return false;
}

// The file's entries (the first line is the header) that pass the entry's validity, at most max;
// a line left out is logged once for the file, never applied.
uint8_t read_entries(kzr_ip_filter_entry* out, uint8_t max) {
  std::string text;
  if (kzr_system_read_text(kFile, &text, kFileMax) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: cannot read %s, empty ip filter list\n", kFile);
    return 0;
  }
  const kzr_ip_filter_read r = kzr_sec_ip_filter_parse(text, max);
  if (r.refused)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: %zu ip filter lines of %s left out\n", r.refused,
                kFile);
  std::copy(r.entries.begin(), r.entries.end(), out);
  return static_cast<uint8_t>(r.entries.size());
}

// The active entries of the list, but the one at `skip`: what owns the rules in force. Two
// entries may form the same rule, which is in force once; it goes only with its last owner.
std::vector<kzr_ip_filter_entry> owners(const kzr_ip_filter_list& list, size_t skip = SIZE_MAX) {
  std::vector<kzr_ip_filter_entry> on;
  for (uint8_t i = 0; i < list.current_num; i++)
    if (i != skip && active(list.entries[i])) on.push_back(list.entries[i]);
  return on;
}

// The entry when it is active, or nothing: the rules it owns.
std::span<const kzr_ip_filter_entry> mine(const kzr_ip_filter_entry& e) {
  return {&e, active(e) ? 1u : 0u};
}

// Adds the rules of every active entry, all or nothing, leaving those in force before. 0 or -1.
[[nodiscard]] int add_rules(const kzr_ip_filter_list& list) {
  return kzr_iptables_add_ipfilters(owners(list));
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
    // All or nothing: the switch stays as it was.
    if (add_rules(list) != 0) return -1;
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.status = on;
  } else if (!on && list.status) {
    // The switch stays on when a rule stays in force, and so do all the others.
    if (kzr_iptables_move_ipfilters(owners(list), {}) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: an ip filter rule stays in force\n");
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
  if (!kzr_ip_filter_entry_valid(entry)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: refused an ip filter entry\n");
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
  if (active(entry))
    kzr_router_put_back(kzr_iptables_delete_ipfilter(&entry, owners(list)), "ip filter");
  return -1;
}

int kzr_sec_delete_ip_filter(uint8_t index) {
  kzr_router_info* info = kzr_router_info_or_log();
  if (!info || !gate_open(info)) return -1;
  kzr_ip_filter_list& list = info->ip_filter;
  if (index >= list.current_num) return -1;
  const kzr_ip_filter_entry gone = list.entries[index];
  // The entry stays listed when one of its rules stays, and so do all of them.
  if (kzr_iptables_move_ipfilters(mine(gone), {}, owners(list, index)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: an ip filter rule stays in force\n");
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
  if (!kzr_ip_filter_entry_valid(entry)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: refused an ip filter entry\n");
    return -1;
  }
  const kzr_ip_filter_entry old = list.entries[index];
  // Whatever fails, the old entry stays in the list with its rules, and the other entries keep
  // theirs: a rule goes only when no active entry forms it.
  const std::vector<kzr_ip_filter_entry> others = owners(list, index);
  if (kzr_iptables_move_ipfilters(mine(old), mine(entry), others) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: an ip filter entry not changed\n");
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
  kzr_router_put_back(kzr_iptables_move_ipfilters(mine(entry), mine(old), others), "ip filter");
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
