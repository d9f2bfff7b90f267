// The mobile-AP service: mobile AP mode, the WWAN call of each IP family with its status
// indications, LAN and WLAN settings, firewall, NAT, DMZ, the device list, DLNA and UPnP.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "qcmap_msgr_v01.h"
#include "qmi_fw.h"
#include "sim_model.h"

namespace {

// Plays the mobile-AP service on the state in SimQcmap. A request enters through handle, which
// checks the message, its body and the session handle, then runs down handle_session, handle_wlan
// and handle_settings, each passing on what it does not know. The IPv4 and IPv6 calls share one
// data service: after a change of either status follow_calls has to run so that it agrees. Tests
// set values with apply, read them with dump, and act as the network through
// sim_qcmap_network_wwan.
constexpr uint32_t kIpFamilyV4 = 4;
constexpr uint32_t kIpFamilyV6 = 6;

// Messages that do not name the mobile-AP session.
constexpr uint16_t kWithoutHandle[] = {
    QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01,
    QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01,
    QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_REG_REQ_V01,
    QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_REG_REQ_V01,
    QMI_QCMAP_MSGR_SET_LAN_CONFIG_REQ_V01,
    QMI_QCMAP_MSGR_GET_LAN_CONFIG_REQ_V01,
    QMI_QCMAP_MSGR_ENABLE_UPNP_REQ_V01,
    QMI_QCMAP_MSGR_DISABLE_UPNP_REQ_V01,
    QMI_QCMAP_MSGR_ENABLE_DLNA_REQ_V01,
    QMI_QCMAP_MSGR_DISABLE_DLNA_REQ_V01,
    QMI_QCMAP_MSGR_GET_UPNP_STATUS_REQ_V01,
    QMI_QCMAP_MSGR_GET_DLNA_STATUS_REQ_V01,
    QMI_QCMAP_MSGR_GET_STATION_MODE_STATUS_REQ_V01,
    QMI_QCMAP_MSGR_SET_DLNA_MEDIA_DIR_REQ_V01,
    QMI_QCMAP_MSGR_GET_DLNA_MEDIA_DIR_REQ_V01,
    QMI_QCMAP_MSGR_GET_WLAN_CONFIG_REQ_V01,
    QMI_QCMAP_MSGR_GET_DLNA_NOTIFY_INTERVAL_REQ_V01,
    QMI_QCMAP_MSGR_SET_DLNA_NOTIFY_INTERVAL_REQ_V01,
};

// A message that is not in the list is taken to begin with the session handle. A new message
// without one has to be added there, or handle would compare its first four bytes with the handle
// and refuse it.
[[nodiscard]] bool names_session(uint16_t msg_id) {
  return std::find(std::begin(kWithoutHandle), std::end(kWithoutHandle), msg_id) ==
         std::end(kWithoutHandle);
}

// What the statuses of one call type are called.
struct CallKind {
  // The two families report the same steps under different numbers, so code that has picked its
  // CallKind needs no further case for the family.
  uint32_t connecting, connecting_fail, connected, disconnected;
};
// The IPv6 numbers are the IPv4 ones plus 6, so 1 to 6 and 7 to 12 do not overlap.
// sim_qcmap_network_wwan relies on this to tell the family from a status.
constexpr CallKind kV4 = {1, 2, 3, 6};
constexpr CallKind kV6 = {7, 8, 9, 12};

// The status indication and the bring-up and tear-down results have the same body and differ in
// msg_id alone. The status is read from c, so it has to be set before the call.
void post_wwan(const SimQcmap& q, uint16_t msg_id, const SimCall& c) {
  qcmap_msgr_wwan_ind_msg_v01 ind = {};
  ind.mobile_ap_handle = q.handle;
  ind.wwan_status = static_cast<int32_t>(c.status);
  // Either number is enough to send the reason, and both are then filled. With both 0 the client
  // sees no reason at all.
  if (c.end_type || c.end_code) {
    ind.call_end_reason_valid = 1;
    ind.call_end_type = c.end_type;
    ind.wwan_call_end_reason_code = c.end_code;
  }
  qmi_fw_post_ind(QMI_QCMAP_MSGR_SERVICE_ID, msg_id, &ind, sizeof ind);
}

// The handle is a parameter because disable_ap has already cleared the one in q. The status comes
// from q.enabled, 1 for on and 2 for off, so that flag must be changed first.
void post_ap_status(const SimQcmap& q, uint32_t handle) {
  if (!q.reg_ap) return;
  qcmap_msgr_status_ind_msg_v01 ind = {handle, q.enabled ? 1 : 2};
  qmi_fw_post_ind(QMI_QCMAP_MSGR_SERVICE_ID, QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_V01, &ind,
                  sizeof ind);
}

// The data service follows the calls: connected while either call is.
void follow_calls(SimState& st) {
  const SimQcmap& q = st.qcmap;
  // sim_wds_call edits the data service in place, so the copy for the comparison has to be taken
  // before it. Either call keeps the service connected: dropping IPv4 while IPv6 is up changes
  // nothing there.
  SimWds before = st.wds;
  sim_wds_call(st, q.v4.status == kV4.connected || q.v6.status == kV6.connected);
  sim_wds_changed(before, st.wds);
}

// A call changes its status: the result indication, when one is due, then the status indication.
void call_changed(SimState& st, SimCall& c, uint16_t result_msg) {
  // A result_msg of 0 means that no request is being answered, as when the network changes the
  // call. A client registered for status gets two indications after a bring-up: the result first,
  // then the status.
  if (result_msg) post_wwan(st.qcmap, result_msg, c);
  if (st.qcmap.reg_wwan) post_wwan(st.qcmap, QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01, c);
  follow_calls(st);
}

// Mobile AP off: the calls go down with it.
void disable_ap(SimState& st) {
  SimQcmap& q = st.qcmap;
  // Kept because the last indication still has to name the session that is ending, while q.handle
  // is cleared below.
  uint32_t handle = q.handle;
  q.enabled = false;
  q.handle = 0;
  // A call that was never used has status 0 and stays so. Any other status, connecting or failed
  // included, becomes disconnected: 6 here and 12 for IPv6. No call indication is posted for this.
  q.v4.status = q.v4.status ? kV4.disconnected : 0;
  q.v6.status = q.v6.status ? kV6.disconnected : 0;
  // Runs after both statuses are written, so the data service is told once and not by way of a
  // half-finished state.
  follow_calls(st);
  post_ap_status(q, handle);
}

// The session belongs to its client: releasing the client ends it, so the next enable starts a
// new session with a new handle.
void released(SimState& st) {
  // Without the check, a client released after it had already switched the mobile AP off would
  // cause a second off indication, with handle 0.
  if (st.qcmap.enabled) disable_ap(st);
}

// Serves the status, bring-up and tear-down requests of one family. The response tells the step
// just begun, while the outcome goes out as an indication.
uint32_t wwan_call(SimState& st, uint16_t msg_id, const qcmap_msgr_wwan_call_req_msg_v01& req,
                   qcmap_msgr_wwan_call_resp_msg_v01* r) {
  // A request without a call type means IPv4.
  uint32_t type = req.call_type_valid ? req.call_type : QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01;
  if (type != QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01 && type != QCMAP_MSGR_WWAN_CALL_TYPE_V6_V01) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  bool v4 = type == QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01;
  SimCall& c = v4 ? st.qcmap.v4 : st.qcmap.v6;
  const CallKind& k = v4 ? kV4 : kV6;
  bool up = c.status == k.connected;
  if (msg_id == QMI_QCMAP_MSGR_WWAN_STATUS_REQ_V01) {
    r->conn_status_valid = 1;
    // A call that was never used has status 0, which is no status of the service, so it is shown
    // as disconnected: 6 for IPv4, 12 for IPv6.
    r->conn_status = c.status ? c.status : k.disconnected;
    return QMI_ERR_NONE_V01;
  }
  bool bring_up = msg_id == QMI_QCMAP_MSGR_BRING_UP_WWAN_REQ_V01;
  // Refuses a bring-up of a connected call and a tear-down of one that is not connected. A call
  // still connecting counts as not up, so it can be brought up again but not torn down.
  if (bring_up == up) return QMI_ERR_NO_EFFECT_V01;
  r->conn_status_valid = 1;
  // A held call stops at connecting: no indication is posted and the data service is not touched.
  // sim_qcmap_network_wwan can then finish it. The hold is looked at before fail, so it wins if
  // both are set.
  if (bring_up && c.hold) {
    r->conn_status = c.status = k.connecting;
    return QMI_ERR_NONE_V01;
  }
  if (bring_up) {
    // The answer says connecting although c.status below already has the outcome, which the client
    // learns from the indication.
    r->conn_status = k.connecting;
    c.status = c.fail ? k.connecting_fail : k.connected;
    // Clearing the old reason keeps it out of the indication for a good call. On failure it stays,
    // so the reason set through apply is the one reported.
    if (!c.fail) c.end_type = c.end_code = 0;
  } else {
    // CallKind has no member for this step. It lies three above connecting: 1 + 3 = 4 for IPv4 and
    // 7 + 3 = 10 for IPv6.
    r->conn_status = k.connecting + 3;  // disconnecting
    c.status = k.disconnected;
  }
  // The result indication carries the number of its request, so msg_id is passed on as it came.
  call_changed(st, c, msg_id);
  return QMI_ERR_NONE_V01;
}

// Gives the parts asked for in the bit mask, each just while the call of its own family is
// connected. Success needs one connected family, not the one asked for: with IPv4 up, a request
// for the IPv6 address succeeds with no address marked valid.
uint32_t network_config(const SimQcmap& q, const qcmap_msgr_get_wwan_config_req_msg_v01& req,
                        qcmap_msgr_get_wwan_config_resp_msg_v01* r) {
  bool v4 = q.v4.status == kV4.connected, v6 = q.v6.status == kV6.connected;
  if ((req.addr_type_op & QCMAP_MSGR_MASK_V4_ADDR_V01) && v4) {
    r->v4_addr_valid = 1;
    r->v4_addr = q.v4_addr;
  }
  if ((req.addr_type_op & QCMAP_MSGR_MASK_V4_DNS_ADDR_V01) && v4) {
    // The two servers are marked valid together, even when the second has not been set.
    r->v4_prim_dns_addr_valid = r->v4_sec_dns_addr_valid = 1;
    r->v4_prim_dns_addr = q.v4_dns1;
    r->v4_sec_dns_addr = q.v4_dns2;
  }
  if ((req.addr_type_op & QCMAP_MSGR_MASK_V6_ADDR_V01) && v6) {
    r->v6_addr_valid = 1;
    std::memcpy(r->v6_addr, q.v6_addr, sizeof r->v6_addr);
  }
  if ((req.addr_type_op & QCMAP_MSGR_MASK_V6_DNS_ADDR_V01) && v6) {
    r->v6_prim_dns_addr_valid = r->v6_sec_dns_addr_valid = 1;
    std::memcpy(r->v6_prim_dns_addr, q.v6_dns1, sizeof r->v6_prim_dns_addr);
    std::memcpy(r->v6_sec_dns_addr, q.v6_dns2, sizeof r->v6_sec_dns_addr);
  }
  return (v4 || v6) ? QMI_ERR_NONE_V01 : QMI_ERR_NO_EFFECT_V01;
}

// Checked before the first setting is stored, so a refused configuration changes nothing.
// Addresses are compared as plain numbers, which needs the first octet in the highest byte.
[[nodiscard]] bool lan_fits(const qcmap_msgr_lan_config_v01& c) {
  uint32_t gw = c.gw_ip, mask = c.netmask;
  uint32_t start = c.dhcp_start_ip, end = c.dhcp_end_ip;
  bool contiguous = mask != 0 && ((~mask + 1) & ~mask) == 0;
  if (!gw || !contiguous || (gw & ~mask) == 0 || (gw & ~mask) == ~mask) return false;
  // Without DHCP the address range has no use, so it is stored unchecked.
  if (!c.enable_dhcp) return true;
  return start <= end && (start & mask) == (gw & mask) && (end & mask) == (gw & mask);
}

// Adds or deletes one forwarding rule. A rule is identified by its outside port and protocol,
// since incoming traffic can go to one place only: port 8080 may exist for protocol 6 and again
// for 17, but not twice for 6.
uint32_t snat_change(SimQcmap& q, uint16_t msg_id, const qcmap_msgr_snat_entry_config_v01& e) {
  SimSnat s{e.private_ip_addr, e.private_port, e.global_port, e.protocol};
  auto it = std::find_if(q.snat.begin(), q.snat.end(), [&](const SimSnat& x) {
    return x.global_port == s.global_port && x.protocol == s.protocol;
  });
  if (msg_id == QMI_QCMAP_MSGR_DELETE_STATIC_NAT_ENTRY_REQ_V01) {
    // A delete has to name the whole rule. If the port and protocol match but the inside address
    // or port differs, the rule stays.
    if (it == q.snat.end() || it->ip != s.ip || it->private_port != s.private_port) {
      return QMI_ERR_INVALID_ARG_V01;
    }
    q.snat.erase(it);
    return QMI_ERR_NONE_V01;
  }
  // Adding a rule that exists is refused, even an identical one, and so are an inside address of 0
  // and an entry beyond the message's limit.
  if (it != q.snat.end() || !s.ip || q.snat.size() >= QCMAP_MSGR_MAX_SNAT_ENTRIES_V01) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  q.snat.push_back(s);
  return QMI_ERR_NONE_V01;
}

void list_snat(const SimQcmap& q, qcmap_msgr_get_static_nat_entries_resp_msg_v01* r) {
  // With no rules the answer is still a success; the valid flag is not set, so the client sees no
  // list rather than an empty one.
  if (q.snat.empty()) return;
  r->snat_config_valid = 1;
  r->snat_config_len = static_cast<uint32_t>(q.snat.size());
  size_t n = std::min<size_t>(q.snat.size(), QCMAP_MSGR_MAX_SNAT_ENTRIES_V01);
  for (size_t i = 0; i < n; i++) {
    const SimSnat& s = q.snat[i];
    r->snat_config[i] = {s.ip, s.private_port, s.global_port, s.protocol, {}};
  }
}

void list_devices(const SimQcmap& q, qcmap_msgr_get_connected_devices_info_resp_msg_v01* r) {
  // As with the NAT rules, no devices means no list in the answer.
  if (q.devices.empty()) return;
  r->connected_devices_info_valid = 1;
  r->connected_devices_info_len = static_cast<uint32_t>(q.devices.size());
  size_t n = std::min<size_t>(q.devices.size(), QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01);
  for (size_t i = 0; i < n; i++) {
    const SimDevice& d = q.devices[i];
    qcmap_msgr_connected_device_info_v01& e = r->connected_devices_info[i];
    std::memcpy(e.client_mac_addr, d.mac, sizeof d.mac);
    e.device_type = d.type;
    // The name is cut one short of the field and no terminator is written, so the rest of the
    // entry has to be zero already.
    std::memcpy(e.host_name, d.name.data(), std::min(d.name.size(), sizeof e.host_name - 1));
    // The state keeps no lease per device, so each one shows the same fixed value.
    e.lease_expiry_time = 86400;
    e.ipv4_addr = d.ipv4;
  }
}

// Reads a field by its place in the request: 0 is the session handle, 4 the first field behind it.
// Copying the bytes avoids an assumption about alignment. The request must be at least offset + 4
// bytes long.
uint32_t u32_of(const void* req, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(req) + offset, sizeof v);
  return v;
}

// Several responses share the shape of a result, a valid flag and one number, so they are all
// filled through this struct. It must not be used for a response laid out differently.
void put_u32(void* resp, uint32_t value) {
  auto* r = static_cast<qcmap_msgr_u32_resp_msg_v01*>(resp);
  r->value_valid = 1;
  r->value = value;
}

// The same for responses that carry one yes or no value.
void put_flag(void* resp, bool value) {
  auto* r = static_cast<qcmap_msgr_flag_resp_msg_v01*>(resp);
  r->flag_valid = 1;
  r->flag = value;
}

// The last stop of the chain: a message that no switch has taken ends here as not supported. The
// values are stored for later requests and for dump, and no indication is posted.
uint32_t handle_settings(SimState& st, uint16_t msg_id, const void* req, void* resp) {
  SimQcmap& q = st.qcmap;
  switch (msg_id) {
    case QMI_QCMAP_MSGR_SET_LAN_CONFIG_REQ_V01: {
      const auto* r = static_cast<const qcmap_msgr_set_lan_config_req_msg_v01*>(req);
      // The configuration is optional in the message; leaving it out is accepted and changes
      // nothing.
      if (!r->lan_config_valid) return QMI_ERR_NONE_V01;
      const qcmap_msgr_lan_config_v01& c = r->lan_config;
      if (!lan_fits(c)) return QMI_ERR_INVALID_ARG_V01;
      q.gw_ip = c.gw_ip;
      q.netmask = c.netmask;
      q.dhcp = c.enable_dhcp;
      q.dhcp_start = c.dhcp_start_ip;
      q.dhcp_end = c.dhcp_end_ip;
      q.lease_time = c.lease_time;
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_GET_LAN_CONFIG_REQ_V01: {
      auto* r = static_cast<qcmap_msgr_get_lan_config_resp_msg_v01*>(resp);
      r->lan_config_valid = 1;
      r->lan_config = {q.gw_ip, q.netmask, q.dhcp, q.dhcp_start, q.dhcp_end, q.lease_time};
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_SET_FIREWALL_CONFIG_REQ_V01: {
      const auto* r = static_cast<const qcmap_msgr_set_firewall_config_req_msg_v01*>(req);
      q.firewall = r->firewall_enabled;
      // The firewall switch is always taken over, but the default for packets is kept when the
      // client did not send one.
      if (r->pkts_allowed_valid) q.pkts_allowed = r->pkts_allowed;
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_SET_DMZ_REQ_V01:
      q.dmz = u32_of(req, 4);
      return q.dmz ? QMI_ERR_NONE_V01 : QMI_ERR_INVALID_ARG_V01;
    case QMI_QCMAP_MSGR_DELETE_DMZ_REQ_V01:
      // An address of 0 stands for no DMZ, so there is nothing to delete.
      if (!q.dmz) return QMI_ERR_NO_EFFECT_V01;
      q.dmz = 0;
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_SET_NAT_TYPE_REQ_V01:
      // Tested before it is stored, so an unknown type leaves the old one in force.
      if (u32_of(req, 4) > 2) return QMI_ERR_INVALID_ARG_V01;
      q.nat_type = u32_of(req, 4);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_NAT_TYPE_REQ_V01:
      put_u32(resp, q.nat_type);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_ADD_STATIC_NAT_ENTRY_REQ_V01:
    case QMI_QCMAP_MSGR_DELETE_STATIC_NAT_ENTRY_REQ_V01:
      return snat_change(
          q, msg_id, static_cast<const qcmap_msgr_snat_entry_req_msg_v01*>(req)->snat_entry_config);
    case QMI_QCMAP_MSGR_GET_STATIC_NAT_ENTRIES_REQ_V01:
      list_snat(q, static_cast<qcmap_msgr_get_static_nat_entries_resp_msg_v01*>(resp));
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_CONNECTED_DEVICES_INFO_REQ_V01:
      list_devices(q, static_cast<qcmap_msgr_get_connected_devices_info_resp_msg_v01*>(resp));
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_SET_GATEWAY_URL_REQ_V01: {
      const auto* r = static_cast<const qcmap_msgr_set_gateway_url_req_msg_v01*>(req);
      // The length comes from the client and has to be checked first, because strnlen below reads
      // up to that many bytes of the field.
      if (r->gateway_url_len > QCMAP_MSGR_MAX_GATEWAY_URL_V01) return QMI_ERR_INVALID_ARG_V01;
      // The client may count the terminator or not. A length of 5 with "abcd" and a zero byte
      // stores four characters, so the text in the state holds no zero byte.
      q.gateway_url.assign(r->gateway_url, strnlen(r->gateway_url, r->gateway_url_len));
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_SET_ROAMING_REQ_V01:
      q.roaming = static_cast<const qcmap_msgr_handle_flag_req_msg_v01*>(req)->flag;
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_ROAMING_REQ_V01:
      put_flag(resp, q.roaming);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_SET_AUTO_CONNECT_REQ_V01:
      q.autoconnect = static_cast<const qcmap_msgr_handle_flag_req_msg_v01*>(req)->flag;
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_AUTO_CONNECT_REQ_V01:
      put_flag(resp, q.autoconnect);
      return QMI_ERR_NONE_V01;
  }
  return QMI_ERR_NOT_SUPPORTED_V01;
}

// Takes the WLAN, UPnP and DLNA messages and hands the rest to handle_settings. The on and off
// messages come in pairs that share a case, the flag being set by comparing msg_id with the
// enabling one.
uint32_t handle_wlan(SimState& st, uint16_t msg_id, const void* req, void* resp) {
  SimQcmap& q = st.qcmap;
  switch (msg_id) {
    case QMI_QCMAP_MSGR_ENABLE_WLAN_REQ_V01:
    case QMI_QCMAP_MSGR_DISABLE_WLAN_REQ_V01:
      q.wlan = msg_id == QMI_QCMAP_MSGR_ENABLE_WLAN_REQ_V01;
      return QMI_ERR_NONE_V01;
    // These are acknowledged without a trace in the state, so nothing read later shows whether
    // they were sent.
    case QMI_QCMAP_MSGR_ACTIVATE_WLAN_REQ_V01:
    case QMI_QCMAP_MSGR_ACTIVATE_LAN_REQ_V01:
    case QMI_QCMAP_MSGR_ACTIVATE_HOSTAPD_CONFIG_REQ_V01:
    case QMI_QCMAP_MSGR_ENABLE_IPV4_REQ_V01:
    case QMI_QCMAP_MSGR_DISABLE_IPV4_REQ_V01:
    case QMI_QCMAP_MSGR_ENABLE_IPV6_REQ_V01:
    case QMI_QCMAP_MSGR_DISABLE_IPV6_REQ_V01:
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_SET_WLAN_CONFIG_REQ_V01: {
      const auto* r = static_cast<const qcmap_msgr_set_wlan_config_req_msg_v01*>(req);
      if (r->wlan_mode_valid) q.wlan_mode = r->wlan_mode;
      if (r->guest_ap_access_profile_valid) q.guest_profile = r->guest_ap_access_profile;
      if (r->station_mode_config_valid) {
        // The station settings are kept as raw bytes and returned the same way below, without
        // being interpreted. The state's array and the message struct must therefore agree in
        // size.
        std::memcpy(q.station_config, &r->station_mode_config, sizeof q.station_config);
      }
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_GET_WLAN_CONFIG_REQ_V01: {
      auto* r = static_cast<qcmap_msgr_get_wlan_config_resp_msg_v01*>(resp);
      r->wlan_mode_valid = r->guest_ap_access_profile_valid = r->station_mode_config_valid = 1;
      r->wlan_mode = q.wlan_mode;
      r->guest_ap_access_profile = q.guest_profile;
      std::memcpy(&r->station_mode_config, q.station_config, sizeof q.station_config);
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_GET_WLAN_STATUS_REQ_V01:
      // Switched off is reported as 0, while q.wlan_mode keeps its value, so enabling the WLAN
      // again shows the mode chosen before.
      put_u32(resp, q.wlan ? static_cast<uint32_t>(q.wlan_mode) : 0);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_STATION_MODE_STATUS_REQ_V01:
      put_u32(resp, q.station_status);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_ENABLE_UPNP_REQ_V01:
    case QMI_QCMAP_MSGR_DISABLE_UPNP_REQ_V01:
      q.upnp = msg_id == QMI_QCMAP_MSGR_ENABLE_UPNP_REQ_V01;
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_ENABLE_DLNA_REQ_V01:
    case QMI_QCMAP_MSGR_DISABLE_DLNA_REQ_V01:
      q.dlna = msg_id == QMI_QCMAP_MSGR_ENABLE_DLNA_REQ_V01;
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_UPNP_STATUS_REQ_V01:
      // 1 stands for running and 2 for stopped, as in the mobile AP status; the DLNA status does
      // the same.
      put_u32(resp, q.upnp ? 1 : 2);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_DLNA_STATUS_REQ_V01:
      put_u32(resp, q.dlna ? 1 : 2);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_SET_DLNA_MEDIA_DIR_REQ_V01: {
      const auto* r = static_cast<const qcmap_msgr_set_dlna_media_dir_req_msg_v01*>(req);
      // This limit is also what makes the copy in the get request fit, since the directory is set
      // nowhere else here.
      if (r->media_dir_len > QCMAP_MSGR_MAX_DLNA_DIR_LEN_V01) return QMI_ERR_INVALID_ARG_V01;
      q.dlna_dir.assign(r->media_dir, strnlen(r->media_dir, r->media_dir_len));
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_GET_DLNA_MEDIA_DIR_REQ_V01: {
      auto* r = static_cast<qcmap_msgr_get_dlna_media_dir_resp_msg_v01*>(resp);
      // Until a directory has been set the client gets a success with no directory in it.
      if (q.dlna_dir.empty()) return QMI_ERR_NONE_V01;
      r->media_dir_valid = 1;
      r->media_dir_len = static_cast<uint32_t>(q.dlna_dir.size());
      std::memcpy(r->media_dir, q.dlna_dir.data(), q.dlna_dir.size());
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_SET_DLNA_NOTIFY_INTERVAL_REQ_V01: {
      const auto* r = static_cast<const qcmap_msgr_set_dlna_notify_interval_req_msg_v01*>(req);
      if (!r->notify_interval_valid) return QMI_ERR_INVALID_ARG_V01;
      q.dlna_interval = r->notify_interval;
      // A separate flag is needed because 0 could be an interval the client has set. Until then
      // the get request succeeds without a value.
      q.dlna_interval_set = true;
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_GET_DLNA_NOTIFY_INTERVAL_REQ_V01:
      if (q.dlna_interval_set) put_u32(resp, q.dlna_interval);
      return QMI_ERR_NONE_V01;
  }
  return handle_settings(st, msg_id, req, resp);
}

// The first switch a checked request reaches. It handles the session itself, the calls and the
// traffic figures, and passes other messages to handle_wlan.
uint32_t handle_session(SimState& st, uint16_t msg_id, const void* req, void* resp) {
  SimQcmap& q = st.qcmap;
  switch (msg_id) {
    case QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01: {
      // Enabling twice is harmless: the second request gets the handle of the running session and
      // no indication is posted.
      if (!q.enabled) {
        q.enabled = true;
        // Taking a new number each time means that a handle from an earlier session no longer
        // matches, so handle refuses it.
        q.handle = q.next_handle++;
        post_ap_status(q, q.handle);
      }
      auto* r = static_cast<qcmap_msgr_mobile_ap_enable_resp_msg_v01*>(resp);
      r->mobile_ap_handle_valid = 1;
      r->mobile_ap_handle = q.handle;
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_MOBILE_AP_DISABLE_REQ_V01:
      disable_ap(st);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01:
    case QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_REG_REQ_V01:
    case QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_REG_REQ_V01: {
      // The three registrations share a body, so the message decides which flag is written. The
      // choice below yields the flag itself, not a copy, which is why it can stand left of the
      // assignment.
      bool on = static_cast<const qcmap_msgr_ind_register_req_msg_v01*>(req)->register_indication;
      (msg_id == QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01        ? q.reg_wwan
       : msg_id == QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_REG_REQ_V01 ? q.reg_ap
                                                                   : q.reg_sta) = on;
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_BRING_UP_WWAN_REQ_V01:
    case QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_REQ_V01:
    case QMI_QCMAP_MSGR_WWAN_STATUS_REQ_V01:
      return wwan_call(st, msg_id, *static_cast<const qcmap_msgr_wwan_call_req_msg_v01*>(req),
                       static_cast<qcmap_msgr_wwan_call_resp_msg_v01*>(resp));
    case QMI_QCMAP_MSGR_GET_WWAN_CONFIG_REQ_V01:
      return network_config(q, *static_cast<const qcmap_msgr_get_wwan_config_req_msg_v01*>(req),
                            static_cast<qcmap_msgr_get_wwan_config_resp_msg_v01*>(resp));
    case QMI_QCMAP_MSGR_MOBILE_AP_STATUS_REQ_V01:
      put_u32(resp, q.enabled ? QCMAP_MSGR_MOBILE_AP_STATUS_CONNECTED_V01
                              : QCMAP_MSGR_MOBILE_AP_STATUS_DISCONNECTED_V01);
      return QMI_ERR_NONE_V01;
    case QMI_QCMAP_MSGR_GET_WWAN_STATS_REQ_V01:
    case QMI_QCMAP_MSGR_RESET_WWAN_STATS_REQ_V01: {
      uint32_t family = u32_of(req, 4);
      if (family != kIpFamilyV4 && family != kIpFamilyV6) return QMI_ERR_INVALID_ARG_V01;
      // The baselines are kept in arrays of two, IPv4 at 0 and IPv6 at 1.
      int i = family == kIpFamilyV4 ? 0 : 1;
      // The data service counts both families together and its counters are not touched. A reset
      // notes where they stand, and a later request gets the difference: reset at 5000, now 5600,
      // gives 600. Resetting one family leaves the other's baseline alone.
      if (msg_id == QMI_QCMAP_MSGR_RESET_WWAN_STATS_REQ_V01) {
        q.stats_rx[i] = st.wds.rx_bytes;
        q.stats_tx[i] = st.wds.tx_bytes;
        return QMI_ERR_NONE_V01;
      }
      auto* r = static_cast<qcmap_msgr_get_wwan_stats_resp_msg_v01*>(resp);
      r->wwan_stats_valid = 1;
      r->wwan_stats.bytes_rx = st.wds.rx_bytes - q.stats_rx[i];
      r->wwan_stats.bytes_tx = st.wds.tx_bytes - q.stats_tx[i];
      return QMI_ERR_NONE_V01;
    }
    case QMI_QCMAP_MSGR_GET_DATA_RATE_REQ_V01: {
      auto* r = static_cast<qcmap_msgr_get_data_rate_resp_msg_v01*>(resp);
      r->data_rate_valid = 1;
      // The order is that of the message: the present rates before the highest, and sending before
      // receiving in both pairs.
      r->data_rate = {st.wds.cur_tx_rate, st.wds.cur_rx_rate, st.wds.max_tx_rate,
                      st.wds.max_rx_rate};
      return QMI_ERR_NONE_V01;
    }
  }
  return handle_wlan(st, msg_id, req, resp);
}

// The checks run in a fixed order: known message, body present, then session. The body has to be
// checked before the handle, because u32_of reads the first bytes of req.
void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  const qmi_idl_msg_desc* d =
      qmi_idl_find_msg(qcmap_msgr_get_service_object_internal_v01(1, 40, 6), msg_id);
  uint32_t e;
  // The service description, not the switches, decides first what exists, and it also tells
  // whether a body is expected: a message described without one may come empty.
  if (!d) {
    e = QMI_ERR_NOT_SUPPORTED_V01;
  } else if (d->req_size && !req_len) {
    e = QMI_ERR_MALFORMED_MSG_V01;
  } else if (names_session(msg_id) && (!st.qcmap.enabled || u32_of(req, 0) != st.qcmap.handle)) {
    // Being enabled is part of the test because q.handle is 0 while the mobile AP is off, and a
    // request with handle 0 would otherwise match.
    e = QMI_ERR_INVALID_HANDLE_V01;
  } else {
    e = handle_session(st, msg_id, req, resp);
  }
  sim_result(resp, e);
}

// Sets how the next call will behave and end, not its status, which just requests and
// sim_qcmap_network_wwan change. A missing key leaves the call as it is.
std::string get_call(json_object* o, const char* key, SimCall* c) {
  json_object* sub;
  if (!sim_member(o, key, &sub)) return "";
  if (!json_object_is_type(sub, json_type_object)) return std::string(key) + ": not an object";
  int64_t type = c->end_type, code = c->end_code;
  // Each step runs if the ones before it succeeded, so the first complaint is the one returned,
  // with the key in front to tell the families apart.
  std::string err = sim_get_bool(sub, "fail", &c->fail);
  if (err.empty()) err = sim_get_bool(sub, "hold", &c->hold);
  if (err.empty()) err = sim_get_int(sub, "end_type", 0, 0xFFFF, &type);
  if (err.empty()) err = sim_get_int(sub, "end_code", 0, 0xFFFF, &code);
  c->end_type = static_cast<int32_t>(type);
  c->end_code = static_cast<int32_t>(code);
  return err.empty() ? "" : std::string(key) + ": " + err;
}

// Two addresses of a list, as DNS servers are given.
template <typename F>
std::string get_pair(json_object* o, const char* key, F put) {
  // The getters look a value up by key, while the list holds bare values. Each address is
  // therefore wrapped in a small object under "a", and put reads it from there, with i telling the
  // first server from the second.
  json_object* list;
  if (!sim_member(o, key, &list)) return "";
  if (!json_object_is_type(list, json_type_array) || json_object_array_length(list) != 2) {
    return std::string(key) + ": a list of two addresses";
  }
  for (size_t i = 0; i < 2; i++) {
    json_object* holder = json_object_new_object();
    // Adding to the holder hands over a reference. The extra one taken here keeps the list's
    // element alive when the holder is released.
    json_object_object_add(holder, "a", json_object_get(json_object_array_get_idx(list, i)));
    std::string err = put(holder, i);
    // Released before the error is looked at, so the holder is freed on both ways out.
    json_object_put(holder);
    if (!err.empty()) return std::string(key) + ": " + err;
  }
  return "";
}

std::string get_devices(json_object* o, SimQcmap* q) {
  json_object* list;
  if (!sim_member(o, "devices", &list)) return "";
  if (!json_object_is_type(list, json_type_array)) return "devices: not a list";
  // The list replaces the devices known so far, and an empty one removes them all. An error
  // further on leaves the entries read up to that point.
  q->devices.clear();
  for (size_t i = 0; i < json_object_array_length(list); i++) {
    json_object* e = json_object_array_get_idx(list, i);
    if (!json_object_is_type(e, json_type_object)) return "devices: not an object";
    SimDevice d;
    std::string mac;
    int64_t type = d.type;
    // Seventeen characters are six pairs of digits with five colons between them.
    std::string err = sim_get_str(e, "mac", 17, &mac);
    // One less than the field, so that list_devices has room for the terminator and does not cut
    // the name.
    if (err.empty()) err = sim_get_str(e, "name", QCMAP_MSGR_DEVICE_NAME_MAX_V01 - 1, &d.name);
    if (err.empty()) err = sim_get_ipv4(e, "ip", &d.ipv4);
    if (err.empty()) err = sim_get_int(e, "type", 1, 4, &type);
    // The address is optional, and without one the device keeps the default of SimDevice. If
    // given, all six bytes must be read, or the entry is refused.
    if (err.empty() && !mac.empty() &&
        std::sscanf(mac.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &d.mac[0], &d.mac[1], &d.mac[2],
                    &d.mac[3], &d.mac[4], &d.mac[5]) != 6) {
      err = "mac: not a MAC address";
    }
    if (!err.empty()) return "devices: " + err;
    d.type = static_cast<uint32_t>(type);
    q->devices.push_back(d);
  }
  return "";
}

std::string get_snat(json_object* o, SimQcmap* q) {
  json_object* list;
  if (!sim_member(o, "snat", &list)) return "";
  if (!json_object_is_type(list, json_type_array)) return "snat: not a list";
  // As with the devices, the list takes the place of the old rules.
  q->snat.clear();
  for (size_t i = 0; i < json_object_array_length(list); i++) {
    json_object* e = json_object_array_get_idx(list, i);
    if (!json_object_is_type(e, json_type_object)) return "snat: not an object";
    SimSnat s;
    int64_t pp = 0, gp = 0, proto = s.protocol;
    std::string err = sim_get_ipv4(e, "ip", &s.ip);
    if (err.empty()) err = sim_get_int(e, "private_port", 0, 0xFFFF, &pp);
    if (err.empty()) err = sim_get_int(e, "global_port", 0, 0xFFFF, &gp);
    if (err.empty()) err = sim_get_int(e, "protocol", 0, 255, &proto);
    if (!err.empty()) return "snat: " + err;
    // The ranges above match the widths of these members, so the casts lose nothing.
    s.private_port = static_cast<uint16_t>(pp);
    s.global_port = static_cast<uint16_t>(gp);
    s.protocol = static_cast<uint8_t>(proto);
    q->snat.push_back(s);
  }
  return "";
}

// The LAN side, in the shape the state shows it.
std::string get_lan(json_object* o, SimQcmap* q) {
  json_object* lan;
  if (!sim_member(o, "lan", &lan)) return "";
  if (!json_object_is_type(lan, json_type_object)) return "lan: not an object";
  // The lease needs a wider local because the getter works on signed 64-bit numbers, and it starts
  // from the present value. The addresses are read straight into the state.
  int64_t lease = q->lease_time;
  std::string err = sim_get_ipv4(lan, "gw", &q->gw_ip);
  if (err.empty()) err = sim_get_ipv4(lan, "netmask", &q->netmask);
  if (err.empty()) err = sim_get_bool(lan, "dhcp", &q->dhcp);
  if (err.empty()) err = sim_get_ipv4(lan, "start", &q->dhcp_start);
  if (err.empty()) err = sim_get_ipv4(lan, "end", &q->dhcp_end);
  if (err.empty()) err = sim_get_int(lan, "lease", 0, UINT32_MAX, &lease);
  q->lease_time = static_cast<uint32_t>(lease);
  return err.empty() ? "" : "lan: " + err;
}

// Reads the parts one after another and skips the rest once one complains. It posts nothing and
// leaves the call statuses alone, so it is for preparing a scene; a change the client should
// notice goes through sim_qcmap_network_wwan.
std::string apply(SimState& st, json_object* o) {
  SimQcmap& q = st.qcmap;
  std::string err = get_call(o, "v4", &q.v4);
  if (err.empty()) err = get_lan(o, &q);
  if (err.empty()) err = get_call(o, "v6", &q.v6);
  if (err.empty()) err = sim_get_ipv4(o, "v4_addr", &q.v4_addr);
  if (err.empty()) err = sim_get_ipv6(o, "v6_addr", q.v6_addr);
  if (err.empty()) {
    err = get_pair(o, "v4_dns", [&](json_object* h, size_t i) {
      // The position in the list decides: the first address is the primary server, the second the
      // secondary one.
      return sim_get_ipv4(h, "a", i ? &q.v4_dns2 : &q.v4_dns1);
    });
  }
  if (err.empty()) {
    err = get_pair(o, "v6_dns", [&](json_object* h, size_t i) {
      return sim_get_ipv6(h, "a", i ? q.v6_dns2 : q.v6_dns1);
    });
  }
  if (err.empty()) err = get_devices(o, &q);
  if (err.empty()) err = get_snat(o, &q);
  int64_t sta = q.station_status;
  if (err.empty()) err = sim_get_int(o, "station_status", 1, 2, &sta);
  q.station_status = static_cast<uint32_t>(sta);
  return err;
}

// Shows the state a test wants to check, not the full input of apply: NAT rules and devices appear
// as counts, and the call statuses by number. Each object added passes to its parent, so the
// caller has just the outer one to release.
json_object* dump(const SimState& st) {
  const SimQcmap& q = st.qcmap;
  json_object* o = json_object_new_object();
  auto add_bool = [&](const char* k, bool v) {
    json_object_object_add(o, k, json_object_new_boolean(v));
  };
  // Takes 64 bits so that large unsigned values such as handles do not turn negative.
  auto add_int = [&](const char* k, int64_t v) {
    json_object_object_add(o, k, json_object_new_int64(v));
  };
  auto add_str = [&](const char* k, const std::string& v) {
    json_object_object_add(o, k, json_object_new_string(v.c_str()));
  };
  add_bool("enabled", q.enabled);
  add_int("handle", q.handle);
  add_int("v4_status", q.v4.status);
  add_int("v6_status", q.v6.status);
  add_bool("wwan_ind", q.reg_wwan);
  add_bool("mobile_ap_ind", q.reg_ap);
  add_bool("station_mode_ind", q.reg_sta);
  add_str("v4_addr", sim_ipv4_text(q.v4_addr));
  add_str("v6_addr", sim_ipv6_text(q.v6_addr));
  json_object* lan = json_object_new_object();
  json_object_object_add(lan, "gw", json_object_new_string(sim_ipv4_text(q.gw_ip).c_str()));
  json_object_object_add(lan, "netmask", json_object_new_string(sim_ipv4_text(q.netmask).c_str()));
  json_object_object_add(lan, "dhcp", json_object_new_boolean(q.dhcp));
  json_object_object_add(lan, "start", json_object_new_string(sim_ipv4_text(q.dhcp_start).c_str()));
  json_object_object_add(lan, "end", json_object_new_string(sim_ipv4_text(q.dhcp_end).c_str()));
  json_object_object_add(lan, "lease", json_object_new_int64(q.lease_time));
  json_object_object_add(o, "lan", lan);
  add_bool("firewall", q.firewall);
  add_bool("pkts_allowed", q.pkts_allowed);
  add_int("nat_type", q.nat_type);
  // No DMZ is shown as empty text, which differs from an address of 0.0.0.0.
  add_str("dmz", q.dmz ? sim_ipv4_text(q.dmz) : "");
  add_int("snat_count", static_cast<int64_t>(q.snat.size()));
  add_int("device_count", static_cast<int64_t>(q.devices.size()));
  add_bool("roaming", q.roaming);
  add_bool("autoconnect", q.autoconnect);
  add_bool("wlan", q.wlan);
  add_int("wlan_mode", q.wlan_mode);
  add_bool("upnp", q.upnp);
  add_bool("dlna", q.dlna);
  add_str("dlna_dir", q.dlna_dir);
  add_str("gateway_url", q.gateway_url);
  return o;
}

}  // namespace

// Plays a call change that comes from the network and not from a request. The command is checked
// completely before the state is touched, so a complaint, returned as text, means that nothing
// happened.
std::string sim_qcmap_network_wwan(SimState& st, json_object* cmd) {
  int64_t family = 0, type = 0, code = 0, msg_id = QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01;
  std::string err = sim_get_int(cmd, "family", 4, 6, &family);
  if (err.empty()) err = sim_get_int(cmd, "end_type", 0, 0xFFFF, &type);
  if (err.empty()) err = sim_get_int(cmd, "end_code", 0, 0xFFFF, &code);
  if (err.empty()) err = sim_get_int(cmd, "msg_id", 0x22, 0x25, &msg_id);
  if (!err.empty()) return err;
  // The range check above takes whole spans, so the one number in the middle that is not allowed
  // is refused here.
  if (msg_id == 0x24) return "msg_id 0x22, 0x23 or 0x25";
  // "up" or "down" for a family, or any status the service reports (1 to 12, the family's own).
  uint32_t status = 0;
  json_object* s = nullptr;
  // A number names a status directly, which allows steps such as connecting that the words below
  // cannot express.
  if (sim_member(cmd, "status", &s) && s && json_object_is_type(s, json_type_int)) {
    int64_t n = json_object_get_int64(s);
    if (n < 1 || n > 12) return "status 1 to 12";
    status = static_cast<uint32_t>(n);
    // Status 9 belongs to IPv6, so the family may be left out. If it is given it has to agree,
    // which also refuses a family of 5.
    int64_t its_family = n <= 6 ? 4 : 6;
    if (family && family != its_family) return "status of the other family";
    family = its_family;
  } else {
    std::string word;
    if (!(err = sim_get_str(cmd, "status", 8, &word)).empty()) return err;
    // With a word the family cannot be derived, so it is required. This also catches 5, which the
    // range check lets through.
    if ((family != 4 && family != 6) || (word != "up" && word != "down"))
      return "family 4 or 6, status up or down";
    const CallKind& k = family == 4 ? kV4 : kV6;
    // "up" gives 3 or 9 and "down" gives 6 or 12, by family.
    status = word == "up" ? k.connected : k.disconnected;
  }
  SimCall& c = family == 4 ? st.qcmap.v4 : st.qcmap.v6;
  c.status = status;
  // Both numbers are 0 unless the command gives them, so a reason from an earlier change is
  // cleared and not sent again.
  c.end_type = static_cast<int32_t>(type);
  c.end_code = static_cast<int32_t>(code);
  if (msg_id == QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01) {
    // With 0 as the result message just the status indication is left, and it goes out if the
    // client registered for it.
    call_changed(st, c, 0);
  } else {
    // A bring-up or tear-down result: sent whether or not status indications were asked for.
    post_wwan(st.qcmap, static_cast<uint16_t>(msg_id), c);
    // call_changed is bypassed on this path, so the data service has to be brought in line here.
    follow_calls(st);
  }
  return "";
}

// The fifth entry has the session ended when its client is released; the NAS service has no such
// entry.
const SimService kSimQcmap = {"qcmap", apply, dump, handle, released};
