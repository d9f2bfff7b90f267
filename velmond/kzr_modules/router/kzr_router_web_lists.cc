// The router's acts for its lists: IP filter, port forwarding and URL filter.
#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_items.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_modules/router/kzr_router_web.h"

namespace {

// A forwarding protocol of a request, held to the list entry's declaration.
[[nodiscard]] bool valid_fwd_protocol(int32_t p) {
  // The index 3 ties this check to the order of kzr_port_fwding_fields: a field put in ahead of
  // the protocol there would hold protocols to another field's limits.
  return kzr_valid_number(kzr_port_fwding_fields[3], p);
}

// A forwarding port as the web sends it: a decimal text of 1 to 65535.
[[nodiscard]] bool port_text(const char* text, uint16_t* out) {
  // Null and empty are refused here, so callers can pass the result of a parameter read straight
  // in. The cap of five characters keeps v at 99999 or less, far from overflow. It counts leading
  // zeros too: "00080" gives 80, while "000080" is refused.
  if (!text || !*text || strlen(text) > 5) return false;
  long v = 0;
  for (const char* p = text; *p; p++) {
    // Digits alone pass, so a sign, a space or a trailing letter refuses the whole text where
    // strtol would skip or stop at it.
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  // Five digits can still exceed a port: "70000" gets this far and is refused here, which makes
  // the cast below lossless. *out is written on success alone.
  if (v < 1 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// An address parameter: absent or empty is 0 (any); anything else must be dotted IPv4.
[[nodiscard]] bool request_address(cmd_data* req, int32_t id, uint32_t* out) {
  const char* text = nullptr;
  *out = 0;
  int rc = kzr_web_req_str(req, MODULE_ROUTER, id, &text);
  // An absent parameter succeeds with the 0 set above; an unreadable one fails, so it is not
  // mistaken for "any address".
  if (rc != 0) return rc == KZR_WEB_ABSENT;
  return !*text || kzr_ipv4_str_to_u32(text, out) == 0;
}

// An optional integer within lo to hi; absent is 0.
[[nodiscard]] bool request_range(cmd_data* req, int32_t id, int32_t lo, int32_t hi, int32_t* out) {
  *out = 0;
  return kzr_web_req_range(req, MODULE_ROUTER, id, lo, hi, out) != KZR_WEB_BAD;
}

// An IP-filter entry of a request (parameters 13 to 18). False when a value is out of range.
[[nodiscard]] bool request_filter_entry(cmd_data* req, kzr_ip_filter_entry* e) {
  *e = {};
  int32_t lan_port, wan_port, proto, status;
  // The chain stops at the first bad value and leaves the integers after it unset, so nothing may
  // read them before the return below. The entry itself may be half filled by then; callers drop
  // it on false.
  if (!request_address(req, ROUTER_PARAM_LAN_IP, &e->src_ip) ||
      !request_address(req, ROUTER_PARAM_WAN_IP, &e->dst_ip) ||
      !request_range(req, ROUTER_PARAM_LAN_PORT, 0, 65535, &lan_port) ||
      !request_range(req, ROUTER_PARAM_WAN_PORT, 0, 65535, &wan_port) ||
      !request_range(req, ROUTER_PARAM_IP_PROTOCOL, 0, 255, &proto) ||
      !request_range(req, ROUTER_PARAM_IP_STATUS, 0, 1, &status)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: refused an IP filter entry\n");
    return false;
  }
  // The ranges above make these casts lossless: ports end at 65535, protocol at 255 and status at
  // 1. Widening a range there means widening the field too.
  e->src_port = static_cast<uint16_t>(lan_port);
  e->dst_port = static_cast<uint16_t>(wan_port);
  e->protocol = static_cast<uint8_t>(proto);
  e->status = static_cast<uint8_t>(status);
  return true;
}

// A forwarding entry from its address, port and protocol parameters; protocol_id -1: none read.
[[nodiscard]] bool request_fwd_entry(cmd_data* req, int32_t ip_id, int32_t private_id,
                                     int32_t global_id, int32_t protocol_id,
                                     kzr_port_fwding_entry* e) {
  *e = {};
  // These requests carry no status, so an added entry starts out active. Delete is not misled by
  // it, as find_fwd does not compare the status, and edit replaces it with the stored one.
  e->status = 1;
  const char* ip = kzr_web_req_text(req, MODULE_ROUTER, ip_id);
  // All three values are required here, unlike the addresses and ports of an IP filter entry,
  // where absent means 0.
  if (!ip || kzr_ipv4_str_to_u32(ip, &e->private_ip) != 0 ||
      !port_text(kzr_web_req_text(req, MODULE_ROUTER, private_id), &e->private_port) ||
      !port_text(kzr_web_req_text(req, MODULE_ROUTER, global_id), &e->global_port)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: refused a port forwarding entry\n");
    return false;
  }
  // The protocol stays 0 on this path. An entry read this way must get its protocol from the
  // caller before it is checked or stored, as the edit act does.
  if (protocol_id < 0) return true;
  int32_t proto = 0;
  // Testing against 0 refuses an absent protocol as well as an unreadable one.
  if (kzr_web_req_int(req, MODULE_ROUTER, protocol_id, &proto) != 0 || !valid_fwd_protocol(proto)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: refused a forwarding protocol\n");
    return false;
  }
  e->protocol = static_cast<uint8_t>(proto);
  return true;
}

// Two entries share a place when private address, private port and global port all agree; protocol
// and status are left out, so an entry switched off still matches.
[[nodiscard]] bool same_place(const kzr_port_fwding_entry& a, const kzr_port_fwding_entry& b) {
  return a.private_ip == b.private_ip && a.private_port == b.private_port &&
         a.global_port == b.global_port;
}

// Gives the index of the first match, or -1. Without `protocol`, entries that differ in nothing
// but their protocol look alike: if 2 and 5 share a place, the answer is 2. The index holds until
// the list is next changed.
[[nodiscard]] int find_fwd(const kzr_port_fwding_list& list, const kzr_port_fwding_entry& e,
                           bool protocol) {
  for (int i = 0; i < list.current_num; i++)
    if (same_place(list.entries[i], e) && (!protocol || list.entries[i].protocol == e.protocol))
      return i;
  return -1;
}

[[nodiscard]] bool active(const kzr_port_fwding_entry& e) { return e.status == 1; }

using Item = kzr_web_item;

void answer_items(cmd_data* req, int32_t id, std::vector<Item>& items) {
  kzr_web_answer_items(req, MODULE_ROUTER, id, items);
}

// The entry when it is active, or nothing: the rules it owns.
std::span<const kzr_port_fwding_entry> mine(const kzr_port_fwding_entry& e) {
  // The span points at the caller's entry and copies nothing, so that entry must outlive it; the
  // acts below pass named locals. An inactive entry gives an empty span, so changing one moves no
  // firewall rules.
  return {&e, active(e) ? 1u : 0u};
}

// Writes the live forwarding list; on failure the list goes back to `before` and the rules with
// it, from those of `came` to those of `went`.
[[nodiscard]] int write_fwd(kzr_router_info* info, std::span<const kzr_port_fwding_entry> came,
                            std::span<const kzr_port_fwding_entry> went,
                            const std::vector<kzr_port_fwding_entry>& before, uint8_t before_num) {
  // What is written is the list in memory, so callers change the list first and keep a snapshot to
  // come back to.
  if (kzr_sec_port_fwding_config_write(&info->port_fwding) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "router: write fwding config file failed!\n");
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    // `before` holds the whole array and not just the listed part, so this also undoes the
    // shifting of a delete and clears the slot an add had filled.
    std::copy(before.begin(), before.end(), info->port_fwding.entries);
    info->port_fwding.current_num = before_num;
  }
  // The direction is the reverse of the caller's own change. After an edit from A to B this moves
  // the rules from B to A; after an add `went` is empty and the new rules go out; after a delete
  // `came` is empty and the old rules return. The result is -1 even when all of this works, since
  // the request still failed.
  kzr_router_put_back(kzr_iptables_move_port_fwdings(came, went), "port forwarding");
  return -1;
}

std::vector<kzr_port_fwding_entry> snapshot(const kzr_port_fwding_list& l) {
  // Copies max_num entries, not current_num, so `entries` must really have room for max_num. The
  // set act keeps to that by allocating the full size even for a short list.
  return std::vector<kzr_port_fwding_entry>(l.entries, l.entries + l.max_num);
}

// A URL of a request with its scheme cut; false when it cannot be a filter entry.
[[nodiscard]] bool filter_url(const char* text, char out[KZR_ROUTER_URL_SIZE]) {
  // `text` must not be null, as a string_view cannot be built from a null pointer; the caller gets
  // here after a successful element read.
  std::string_view url = text;
  for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
    // The comparison is case-sensitive, and the break lets one scheme at most be cut.
    if (url.starts_with(scheme)) {
      url.remove_prefix(scheme.size());
      break;
    }
  }
  std::string_view host = url.substr(0, url.find('/'));
  // The limit is one below the buffer size to leave room for the terminating null. It applies to
  // host and path together, after the scheme was cut.
  if (url.size() > KZR_ROUTER_URL_SIZE - 1 || !kzr_host_name_valid(host, KZR_ROUTER_URL_SIZE - 1))
    return false;
  return kzr_str_copy(out, KZR_ROUTER_URL_SIZE, url) == 0;
}

}  // namespace

int kzr_oem_router_get_ip_filter(cmd_data* req, kzr_router_info*) {
  const kzr_ip_filter_list& list = kzr_oem_router_get_router_info_cache()->ip_filter;
  int n = list.current_num;
  // The count is cut to the list's capacity so that the loop cannot read past it. The total
  // answered below is the cut count too, so it agrees with the number of items sent.
  if (n > list.max_num) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_security_get_ip_filter exceed max num: %d\n", n);
    n = list.max_num;
  }
  std::vector<Item> items(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const kzr_ip_filter_entry& e = list.entries[i];
    Item& it = items[static_cast<size_t>(i)];
    // The list id is the entry's position, and the edit act takes the same parameter back as its
    // index.
    it.integer(ROUTER_PARAM_LIST_ID, i);
    it.text(ROUTER_PARAM_LAN_IP, kzr_router_ip_text(e.src_ip));
    it.integer(ROUTER_PARAM_LAN_PORT, e.src_port);
    it.text(ROUTER_PARAM_WAN_IP, kzr_router_ip_text(e.dst_ip));
    it.integer(ROUTER_PARAM_WAN_PORT, e.dst_port);
    it.integer(ROUTER_PARAM_IP_PROTOCOL, e.protocol);
    it.integer(ROUTER_PARAM_IP_STATUS, e.status);
  }
  answer_items(req, ROUTER_PARAM_IP_FILTER_LIST, items);
  kzr_router_answer_int(req, ROUTER_PARAM_IP_FILTER_TOTAL, n);
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_add_ip_filter(cmd_data* req, kzr_router_info*) {
  kzr_ip_filter_entry e;
  // The whole entry is read before the filter is touched, so a refused value changes nothing.
  if (!request_filter_entry(req, &e)) return -1;
  int rc = kzr_sec_add_ip_filter(e);
  req->error_code = rc;
  return rc;
}

int kzr_oem_router_delete_ip_filter(cmd_data* req, kzr_router_info*) {
  int32_t id = 0;
  // The id is required: if an absent one were let through, the 0 it starts with would be taken as
  // the entry to delete. The upper bound of 255 keeps the cast below from wrapping a larger id
  // onto another entry.
  if (kzr_web_req_range(req, MODULE_ROUTER, ROUTER_PARAM_IP_ID, 0, 255, &id) != 0) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr security: ipfilter_id = %d\n", id);
  if (kzr_sec_delete_ip_filter(static_cast<uint8_t>(id)) != 0) return -1;
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_edit_ip_filter(cmd_data* req, kzr_router_info*) {
  int32_t index = 0;
  kzr_ip_filter_entry e;
  // The index is required for the same reason as in delete. The entry's own values stay optional,
  // and one left out becomes 0 in the edited entry instead of keeping its old value.
  if (kzr_web_req_range(req, MODULE_ROUTER, ROUTER_PARAM_LIST_ID, 0, 255, &index) != 0 ||
      !request_filter_entry(req, &e))
    return -1;
  int rc = kzr_sec_edit_ip_filter(static_cast<uint8_t>(index), e);
  req->error_code = rc;
  return rc;
}

int kzr_oem_router_get_port_fwding(cmd_data* req, kzr_router_info*) {
  const kzr_port_fwding_list& list = kzr_oem_router_get_router_info_cache()->port_fwding;
  kzr_router_answer_int(req, ROUTER_PARAM_PORT_FWD_TOTAL, list.current_num);
  std::vector<Item> items(list.current_num);
  for (int i = 0; i < list.current_num; i++) {
    const kzr_port_fwding_entry& e = list.entries[i];
    Item& it = items[static_cast<size_t>(i)];
    it.text(ROUTER_PARAM_PRIVATE_IP, kzr_router_ip_text(e.private_ip));
    // Ports go out as decimal text, the form port_text takes when they are sent back.
    it.text(ROUTER_PARAM_PRIVATE_PORT, std::to_string(e.private_port));
    it.text(ROUTER_PARAM_GLOBAL_PORT, std::to_string(e.global_port));
    it.integer(ROUTER_PARAM_FWD_PROTOCOL, e.protocol);
    it.integer(ROUTER_PARAM_PORT_FWD_STATUS, e.status);
  }
  answer_items(req, ROUTER_PARAM_PORT_FWD_LIST, items);
  return 0;
}

// Replaces the whole list in one go. The new entries are built and checked in an array of their
// own, so the live list stays as it is until kzr_sec_set_port_fwding_entries is called, and one
// bad element refuses the request.
int kzr_oem_router_set_port_fwding(cmd_data* req, kzr_router_info*) {
  const kzr_port_fwding_list& live = kzr_oem_router_get_router_info_cache()->port_fwding;
  int32_t n = 0;
  // The total must be given, fit the list's capacity and equal the number of elements: a total of
  // 3 with two elements is refused. A total of 0 with no elements is valid and asks for an empty
  // list.
  if (kzr_web_req_range(req, MODULE_ROUTER, ROUTER_PARAM_PORT_FWD_TOTAL, 0, live.max_num, &n) !=
          0 ||
      kzr_web_req_count(req, MODULE_ROUTER, ROUTER_PARAM_PORT_FWD_LIST) != n) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: port forwarding list of %d entries refused\n",
                         n);
    return -1;
  }
  // Sized for max_num and not for n, so that later adds have room up to the limit and snapshot can
  // read all of it. The paths that fail below free the array; after success it is left with the
  // list it was handed over in.
  auto* entries =
      static_cast<kzr_port_fwding_entry*>(calloc(live.max_num, sizeof(kzr_port_fwding_entry)));
  if (!entries) return -1;
  // The switch is carried over from the live list, so replacing the entries does not turn
  // forwarding on or off.
  kzr_port_fwding_list fresh = {live.status, static_cast<uint8_t>(n), live.max_num, entries};
  for (int32_t i = 0; i < n; i++) {
    json_object* item = nullptr;
    kzr_port_fwding_entry& e = entries[i];
    const char *ip = nullptr, *pport = nullptr, *gport = nullptr;
    int32_t proto = 0, status = 0;
    // The order matters: the texts are parsed after all the reads have returned 0, so a null
    // pointer does not reach the address parser.
    bool ok =
        kzr_web_elem_object(req, MODULE_ROUTER, ROUTER_PARAM_PORT_FWD_LIST, i, &item) == 0 &&
        kzr_web_item_str(req, item, MODULE_ROUTER, ROUTER_PARAM_PRIVATE_IP, &ip) == 0 &&
        kzr_web_item_str(req, item, MODULE_ROUTER, ROUTER_PARAM_PRIVATE_PORT, &pport) == 0 &&
        kzr_web_item_str(req, item, MODULE_ROUTER, ROUTER_PARAM_GLOBAL_PORT, &gport) == 0 &&
        kzr_web_item_int(req, item, MODULE_ROUTER, ROUTER_PARAM_FWD_PROTOCOL, &proto) == 0 &&
        kzr_web_item_int(req, item, MODULE_ROUTER, ROUTER_PARAM_FWD_ENTRY_STATUS, &status) == 0 &&
        kzr_ipv4_str_to_u32(ip, &e.private_ip) == 0 && port_text(pport, &e.private_port) &&
        port_text(gport, &e.global_port) && valid_fwd_protocol(proto) &&
        (status == 0 || status == 1);
    if (ok) {
      e.protocol = static_cast<uint8_t>(proto);
      e.status = static_cast<uint8_t>(status);
      // Comparing with the i entries before this one is enough, since a pair is checked when its
      // later member comes up: element 3 is held against 0, 1 and 2.
      ok = kzr_port_fwding_entry_valid(e) &&
           kzr_port_fwding_entry_unique(entries, static_cast<size_t>(i), e);
    }
    if (!ok) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: port forwarding element %d refused\n", i);
      free(entries);
      return -1;
    }
  }
  if (kzr_sec_set_port_fwding_entries(&fresh) != 0) {
    free(entries);
    req->error_code = -1;
    return -1;
  }
  req->error_code = 0;
  return 0;
}

// Works in the order rules, memory, file. A failure of the rules leaves the list untouched, and a
// failure of the file makes write_fwd undo both earlier steps.
int kzr_oem_router_add_portfwding(cmd_data* req, kzr_router_info*) {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_port_fwding_list& list = info->port_fwding;
  kzr_port_fwding_entry e;
  if (!request_fwd_entry(req, ROUTER_PARAM_PRIVATE_IP, ROUTER_PARAM_PRIVATE_PORT,
                         ROUTER_PARAM_GLOBAL_PORT, ROUTER_PARAM_FWD_PROTOCOL, &e))
    return -1;
  // A full list takes nothing, so no rule goes in either.
  if (list.current_num >= list.max_num) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_router_add_portfwding: the list is full\n");
    return -1;
  }
  if (!kzr_port_fwding_entry_valid(e) ||
      !kzr_port_fwding_entry_unique(list.entries, list.current_num, e)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_router_add_portfwding: refused the entry\n");
    return -1;
  }
  // The entry has status 1 from request_fwd_entry, so its rules belong in force at once, and
  // mine(e) below names the same rules for the way back.
  if (kzr_iptables_add_port_fwding(&e) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_router_add_portfwding add firewall rule failed!\n");
    return -1;
  }
  // Both copies must be taken before the list changes, or there would be nothing to return to when
  // the write fails.
  const auto before = snapshot(list);
  const uint8_t before_num = list.current_num;
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    // With four entries listed, the new one goes into slot 4 and the count becomes 5. The check
    // for a full list above is what guarantees the slot exists.
    list.entries[list.current_num++] = e;
  }
  if (write_fwd(info, mine(e), {}, before, before_num) != 0) return -1;
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_delete_portfwding(cmd_data* req, kzr_router_info*) {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_port_fwding_list& list = info->port_fwding;
  kzr_port_fwding_entry e;
  if (!request_fwd_entry(req, ROUTER_PARAM_PRIVATE_IP, ROUTER_PARAM_PRIVATE_PORT,
                         ROUTER_PARAM_GLOBAL_PORT, ROUTER_PARAM_FWD_PROTOCOL, &e))
    return -1;
  // The protocol takes part in the match here, so of two forwards at the same place the one named
  // by the request is deleted.
  int at = find_fwd(list, e, true);
  if (at < 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_router_delete_portfwding not found entry!\n");
    return -1;
  }
  // This has to be a copy: the shift below overwrites the slot, and write_fwd still needs the
  // entry to bring its rules back.
  const kzr_port_fwding_entry stored = list.entries[at];
  // The entry stays listed when one of its rules stays, and so do all of them.
  if (kzr_iptables_move_port_fwdings(mine(stored), {}) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_router_delete_portfwding delete rule failed!\n");
    return -1;
  }
  const auto before = snapshot(list);
  const uint8_t before_num = list.current_num;
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    // Closes the gap so the entries stay contiguous and in order. With four entries and at = 1,
    // entry 2 moves to slot 1 and entry 3 to slot 2; then the count drops to 3 and the leftover
    // copy in slot 3 is zeroed.
    for (int i = at; i + 1 < list.current_num; i++) list.entries[i] = list.entries[i + 1];
    list.entries[--list.current_num] = {};
  }
  if (write_fwd(info, {}, mine(stored), before, before_num) != 0) return -1;
  req->error_code = 0;
  return 0;
}

// Changes one entry in its slot, so the order and the count of the list stay the same. As in the
// other acts, the rules move first, then the memory, then the file.
int kzr_oem_router_edit_portfwding(cmd_data* req, kzr_router_info*) {
  kzr_router_info* info = kzr_oem_router_get_router_info_cache();
  kzr_port_fwding_list& list = info->port_fwding;
  // The new protocol counts only beside the old one; without it the entry keeps its own.
  int32_t proto = 0;
  int read = kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_OLD_FWD_PROTOCOL, &proto);
  if (read == 0) read = kzr_web_req_int(req, MODULE_ROUTER, ROUTER_PARAM_NEW_FWD_PROTOCOL, &proto);
  // An absent protocol is no error: read is then neither 0 nor KZR_WEB_BAD, `protocols` becomes
  // false and the stored protocol is kept. That also holds when the old one is given and the new
  // one is missing.
  if (read == KZR_WEB_BAD || (read == 0 && !valid_fwd_protocol(proto))) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: refused a forwarding protocol\n");
    return -1;
  }
  const bool protocols = read == 0;
  kzr_port_fwding_entry old_e, new_e;
  if (!request_fwd_entry(req, ROUTER_PARAM_OLD_PRIVATE_IP, ROUTER_PARAM_OLD_PRIVATE_PORT,
                         ROUTER_PARAM_OLD_GLOBAL_PORT, -1, &old_e) ||
      !request_fwd_entry(req, ROUTER_PARAM_NEW_PRIVATE_IP, ROUTER_PARAM_NEW_PRIVATE_PORT,
                         ROUTER_PARAM_NEW_GLOBAL_PORT, -1, &new_e))
    return -1;
  // Found by address and ports alone, whatever the protocol.
  int at = find_fwd(list, old_e, false);
  if (at < 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_router_edit_portfwding can't found item!\n");
    return -1;
  }
  const kzr_port_fwding_entry stored = list.entries[at];
  kzr_port_fwding_entry edited = new_e;
  // An edit does not switch an entry on or off. Stored and edited are therefore both active or
  // both inactive, and for an inactive one both spans passed to the rules are empty.
  edited.status = stored.status;
  edited.protocol = protocols ? static_cast<uint8_t>(proto) : stored.protocol;
  const size_t n = list.current_num, i = static_cast<size_t>(at);
  // The two ranges step over the entry's own slot, which would otherwise be compared with its own
  // replacement. With five entries and at = 2, the first call covers 0 and 1, and the second
  // starts at 3 with 5 - 2 - 1 = 2 entries.
  if (!kzr_port_fwding_entry_valid(edited) ||
      !kzr_port_fwding_entry_unique(list.entries, i, edited) ||
      !kzr_port_fwding_entry_unique(list.entries + i + 1, n - i - 1, edited)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_router_edit_portfwding: refused the entry\n");
    return -1;
  }
  // Whatever fails, the stored entry stays with all of its rules.
  if (kzr_iptables_move_port_fwdings(mine(stored), mine(edited)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_router_edit_portfwding change rules failed!\n");
    return -1;
  }
  const auto before = snapshot(list);
  {
    std::lock_guard<kzr_router_lock> guard(info->mutex);
    list.entries[at] = edited;
  }
  // An edit leaves current_num alone, so the present count also serves as the count before.
  if (write_fwd(info, mine(edited), mine(stored), before, list.current_num) != 0) return -1;
  req->error_code = 0;
  return 0;
}

int kzr_oem_router_get_url_filter(cmd_data* req, kzr_router_info*) {
  auto info = std::make_unique<kzr_router_urlfilter_info>();
  // A configuration that cannot be read is answered as a filter without URLs instead of an error.
  if (kzr_sec_get_urlfilter_conf(info.get()) != 0) info->url_num = 0;
  json_object* urls = json_object_new_array();
  json_object* empty = json_object_new_array();
  if (!urls || !empty) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create urlfilter_array fail! \n");
    // json_object_put accepts null, so both can be released without asking which of the two
    // failed.
    json_object_put(urls);
    json_object_put(empty);
    req->error_code = KZR_ROUTER_ERR_URL_FILTER_GET;
    return -1;
  }
  for (int i = 0; i < info->url_num; i++)
    json_object_array_add(urls, json_object_new_string(info->filter_url[i]));
  const uint8_t policy = info->urlfilter_state;
  // The stored URLs are a single list, and the policy says which side it belongs to: with 1 they
  // are answered as the allow list beside an empty deny list, with 2 the other way round.
  json_object* deny = policy == 2 ? urls : empty;
  json_object* allow = policy == 1 ? urls : empty;
  // Any other policy answers two empty lists.
  if (policy != 1 && policy != 2) {
    // Here deny and allow would both be `empty`. A second array keeps one JSON object from being
    // used under two parameters, and the URL array, answered by neither, is released with its
    // strings.
    json_object_put(urls);
    allow = json_object_new_array();
  }
  kzr_oem_add_param_to_resp_object(req, MODULE_ROUTER, ROUTER_PARAM_URL_DENY_LIST, deny);
  kzr_oem_add_param_to_resp_object(req, MODULE_ROUTER, ROUTER_PARAM_URL_ALLOW_LIST, allow);
  kzr_router_answer_int(req, ROUTER_PARAM_FILTER_POLICY, policy);
  return 0;
}

// Builds a complete new filter from the request and hands it over in one call, so the URLs given
// replace the old ones and are not added to them. Refusals are reported through error_code with a
// return of 0, unlike the other acts for lists, which return -1.
int kzr_oem_router_set_url_filter(cmd_data* req, kzr_router_info*) {
  auto info = std::make_unique<kzr_router_urlfilter_info>();
  int32_t policy = 0;
  // The policy decides which list is read: without one (or with one that is neither off, allow
  // nor deny) the list given would be dropped and the filter changed all the same.
  if (kzr_web_req_range(req, MODULE_ROUTER, ROUTER_PARAM_FILTER_POLICY, 0, 2, &policy) != 0) {
    req->error_code = KZR_ROUTER_ERR_URL_FILTER_SET;
    return 0;
  }
  info->urlfilter_state = static_cast<uint8_t>(policy);
  const int32_t list = policy == 1   ? ROUTER_PARAM_URL_ALLOW_LIST
                       : policy == 2 ? ROUTER_PARAM_URL_DENY_LIST
                                     : -1;
  // A lone text where the list is due is no list of one here: the act has only a JSON form.
  if (list >= 0 && kzr_web_req_has(req, MODULE_ROUTER, list) &&
      !kzr_web_req_is_list(req, MODULE_ROUTER, list)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: the URL filter list is no list\n");
    req->error_code = KZR_ROUTER_ERR_URL_FILTER_SET;
    return 0;
  }
  // With policy 0 no list is looked at, even if the request has one, and the filter is set with no
  // URLs.
  const int32_t count = list >= 0 ? kzr_web_req_count(req, MODULE_ROUTER, list) : 0;
  for (int i = 0; i < count; i++) {
    const char* text = nullptr;
    // A list longer than the filter holds is refused whole, never cut.
    if (i >= KZR_ROUTER_URL_MAX || kzr_web_elem_str(req, MODULE_ROUTER, list, i, &text) != 0 ||
        !filter_url(text, info->filter_url[i])) {
      // The bound is tested first in the condition above, so filter_url is not indexed past its
      // last slot: element number KZR_ROUTER_URL_MAX, counted from 0, is refused before it is
      // read.
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "router: URL filter element %d refused\n", i);
      req->error_code = KZR_ROUTER_ERR_URL_FILTER_SET;
      return 0;
    }
    // Counted up after an element has passed, so url_num equals the number of slots filled from
    // the start.
    info->url_num++;
  }
  // Applied and stored, or everything put back.
  req->error_code = kzr_oem_set_urlfilter(info.get()) == 0 ? 0 : KZR_ROUTER_ERR_URL_FILTER_SET;
  return 0;
}
