// The module's indication handlers: the current profile, the usage limit, the network and its
// country, the modem's WWAN and mobile-AP status, and the Wi-Fi client events.
#include <arpa/inet.h>

#include <cstring>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/profile/kzr_profile_api.h"
#include "kzr_root.h"

namespace {

// Eight handlers turn indications from the profile, usage, network, Wi-Fi and connection modules
// into changes of one shared state record, then let the connect rules act on it. Modem and
// mobile-AP reports arrive through the module's own queue, published by its callbacks. A modem
// report updates one address family, from which the combined status is recomputed, the addresses
// refreshed, the result published, and a reconnect or a repeated disconnect considered. Handlers
// that end or restore the call set the wish, intend_connect, before they touch the call, because
// the modem's later reports are judged against it.
constexpr const char* kHotSwapFlag = "/kzr-resource/bin/sim_hotswap_flag";

kzr_conn_status& st(kzr_conn_info* ci) { return ci->conn_status; }

// Checks a minimum size only, so a longer payload passes; the handlers cast the data only after
// this returns true.
[[nodiscard]] bool has_payload(const ind_data* ind, uint32_t size) {
  if (ind && ind->data && ind->len >= size) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "NULL pointer error");
  return false;
}

// A family's addresses are read when it comes up; a read the modem refused leaves the family as
// not yet up here, so its next status report reads them again.
void update_ip_info(kzr_conn_info* ci) {
  kzr_conn_status& s = st(ci);
  bool v4_read = true, v6_read = true;
  // Reads on the change to connected, not on each report: a second connected report finds
  // last_v4_status already connected and skips the modem query.
  if (s.v4_status == E_WWAN_CONNECTED && ci->last_v4_status != E_WWAN_CONNECTED) {
    uint32_t addr = 0, dns1 = 0, dns2 = 0;
    v4_read = kzr_get_ip_v4_nw_info(&addr, &dns1, &dns2) == 0;
    if (v4_read) {
      s.ipv4_address = htonl(addr);
      s.ipv4_primary_dns = htonl(dns1);
      s.ipv4_secondary_dns = htonl(dns2);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get ipv4 info failed!!!");
      s.ipv4_address = s.ipv4_primary_dns = s.ipv4_secondary_dns = 0;
    }
  }
  // v4_read is also true when no read was due, so a drop is recorded here and the next rise
  // triggers a fresh read.
  if (v4_read) ci->last_v4_status = s.v4_status;
  if (s.v6_status == E_WWAN_CONNECTED && ci->last_v6_status != E_WWAN_CONNECTED) {
    uint8_t addr[16] = {}, dns1[16] = {}, dns2[16] = {};
    v6_read = kzr_get_ip_v6_nw_info(addr, dns1, dns2) == 0;
    if (!v6_read) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get ipv6 info failed!!!");
      memset(addr, 0, sizeof addr);
      memset(dns1, 0, sizeof dns1);
      memset(dns2, 0, sizeof dns2);
    }
    // Copied after a failed read too: the zeroed buffers replace the previous call's addresses.
    memcpy(s.ipv6_address, addr, sizeof addr);
    memcpy(s.ipv6_primary_dns, dns1, sizeof dns1);
    memcpy(s.ipv6_secondary_dns, dns2, sizeof dns2);
  }
  if (v6_read) ci->last_v6_status = s.v6_status;
}

void wwan_status_init(kzr_conn_info* ci) {
  kzr_conn_status& s = st(ci);
  int32_t ip_type = ci->conn_conf.wwan_conn_ip_type;
  if (ip_type == KZR_CONN_IP_V4 || ip_type == KZR_CONN_IP_V4V6) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#connection#first network ready, Init IPv4 wwan status");
    // The query works on a copy, so a failed one leaves the held status as it was.
    kzr_wwan_status v = s.v4_status;
    if (kzr_get_v4_wwan_status(&v) == 0) s.v4_status = v;
  }
  if (ip_type == KZR_CONN_IP_V6 || ip_type == KZR_CONN_IP_V4V6) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#connection#first network ready, Init IPv6 wwan status");
    kzr_wwan_status v = s.v6_status;
    if (kzr_get_v6_wwan_status(&v) == 0) s.v6_status = v;
  }
  // The combined status must be recomputed first, since the indication publishes wwan_status and
  // not the family values.
  kzr_oem_update_wwan_status();
  kzr_oem_conn_status_ind(0);
  update_ip_info(ci);
}

}  // namespace

int kzr_oem_profile_set_ind_handler(ind_data* ind, kzr_conn_info* ci) {
  if (!has_payload(ind, sizeof(kzr_profile_info))) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#connection#Process profile IND, id = %d", ind->ind_id);
  const auto* p = static_cast<const kzr_profile_info*>(ind->data);
  // The end marker comes in place of a profile name; it leaves profile_ready and the IP type
  // untouched and starts no call.
  if (strncmp(p->name, KZR_PROFILE_CIRCLE_END, sizeof p->name) == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, ",circle profile end, bring up failed");
    return 0;
  }
  st(ci).profile_ready = 1;
  // Set before the connect decision: this type selects which family's status counts as the call's.
  ci->conn_conf.wwan_conn_ip_type = p->ip;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_profile_set_ind_handler, g_profile_ready = true,ip type:%d",
              p->ip);
  return kzr_oem_connection_judge_connect();
}

int kzr_oem_overtime_ind_handler(ind_data*, kzr_conn_info* ci) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "disconnect cause by overtime!");
  // Only a call that is up is acted on; in any other state the wish stays as it is.
  if (st(ci).wwan_status != E_WWAN_CONNECTED) return 0;
  // The limit holds in memory even when its file cannot follow (the writer logs it).
  (void)kzr_oem_conn_set_intend_connect(0);
  // Refused, the call stays up without the wish: its next up report asks again.
  if (kzr_oem_teardown_call() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the call past its limit is still up");
  return 0;
}

int kzr_oem_kzr_network_info_chg_ind_handler(ind_data* ind, kzr_conn_info* ci) {
  if (!has_payload(ind, sizeof(kzr_nw_info_ind_data))) return -1;
  const auto* nw = static_cast<const kzr_nw_info_ind_data*>(ind->data);
  kzr_conn_status& s = st(ci);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_kzr_network_info_chg_ind_handler, id = %d", ind->ind_id);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " mcc = %d usim_mcc=%d", nw->mcc, nw->usim_mcc);
  s.usim_mcc_match = nw->mcc == nw->usim_mcc ? 1 : 0;
  if (nw->regist_status == 1 && nw->ps_attach == 1) {
    // Kept before the overwrite, because the roaming rules below need both the old and the new
    // value. While the network is not ready is_roaming keeps its last value, so the comparison
    // spans the gap.
    int32_t was = s.is_roaming;
    s.network_ready = 1;
    s.is_roaming = nw->roam;
    bool hot_swap = kzr_system_path_exists(kHotSwapFlag);
    // Runs on the first ready report and again after a SIM swap; the flag file is removed
    // afterwards so that one swap triggers it once.
    if (!ci->first_network_ready_done || hot_swap) {
      wwan_status_init(ci);
      kzr_oem_connection_status_init();
      if (hot_swap) remove(kzr_root_path(kHotSwapFlag).c_str());
      ci->first_network_ready_done = 1;
    }
    kzr_oem_connection_roaming_rules(was, s, nw->mcc == nw->usim_mcc);
  } else {
    s.network_ready = 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "kzr_oem_kzr_network_info_chg_ind_handler, g_network_ready:%d, nw_type:%d, "
              "conn_status->is_roaming:%d, nw_reg_sta:%d, nw_ps_attach_sta:%d",
              s.network_ready, nw->nw_type, s.is_roaming, nw->regist_status, nw->ps_attach);
  return s.network_ready ? kzr_oem_connection_judge_connect() : 0;
}

int kzr_oem_kzr_network_mcc_ind_handler(ind_data* ind, kzr_conn_info* ci) {
  const kzr_conn_conf& c = ci->conn_conf;
  // Modes other than 2 apply as configured and need no payload, hence the size check further down.
  if (c.roaming_connect_mode != 2) {
    ci->dynamic_roaming_connect_mode = c.roaming_connect_mode;
    return 0;
  }
  if (!has_payload(ind, sizeof(kzr_nw_info_ind_data))) return -1;
  // With no country configured there is nothing to compare, and the rule in force stays.
  if (c.network_mcc == 0) return 0;
  const auto* nw = static_cast<const kzr_nw_info_ind_data*>(ind->data);
  // Mode 2 resolves to 1 only in the configured country: with network_mcc 262, a network reporting
  // 262 gives 1 and one reporting 310 gives 0.
  ci->dynamic_roaming_connect_mode = nw->mcc == static_cast<uint16_t>(c.network_mcc) ? 1 : 0;
  return 0;
}

int kzr_oem_kzr_ext_wwan_status_ind_handler(ind_data* ind, kzr_conn_info* ci) {
  if (!has_payload(ind, sizeof(kzr_conn_wwan_status_ind_data))) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#connection#Process wwan status IND, id = %d", ind->ind_id);
  const auto* rec = static_cast<const kzr_conn_wwan_status_ind_data*>(ind->data);
  kzr_conn_status& s = st(ci);
  const kzr_conn_end_reason reason = {rec->call_end_type, rec->wwan_call_end_reason_code};
  // The unsigned cast makes a negative status fail the range test: -1 becomes 4294967295. One
  // family at most is taken from a record, v4 first; if neither is in 0 to 3, the held statuses
  // are used below.
  if (static_cast<uint32_t>(rec->v4_conn_status) <= 3) {
    {
      // The inner block releases the lock before kzr_oem_update_wwan_status, which locks the same
      // non-recursive mutex and would otherwise deadlock.
      std::lock_guard<std::mutex> lock(ci->lock);
      s.v4_status = static_cast<kzr_wwan_status>(rec->v4_conn_status);
    }
    // Without a valid reason the earlier one stays, and the web status answer derives its profile
    // error from it.
    if (rec->is_end_reason_valid) s.v4_end_reason = reason;
    kzr_oem_update_wwan_status();
  } else if (static_cast<uint32_t>(rec->v6_conn_status) <= 3) {
    {
      std::lock_guard<std::mutex> lock(ci->lock);
      s.v6_status = static_cast<kzr_wwan_status>(rec->v6_conn_status);
    }
    if (rec->is_end_reason_valid) s.v6_end_reason = reason;
    kzr_oem_update_wwan_status();
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "wwan_qcmap_status: %d(0-disconnected,1-connecting,2-connected,3-disconnecting), "
              "intend_connect: %d",
              s.wwan_status, s.intend_connect);
  update_ip_info(ci);
  // Works on the combined status: in dual stack, v4 down (0) with v6 up (2) still gives connected,
  // so losing one family starts no reconnect.
  switch (s.wwan_status) {
    case E_WWAN_CONNECTED:
      if (s.reconnect_count != 0) {
        std::lock_guard<std::mutex> lock(ci->lock);
        s.reconnect_count = 0;
      }
      if (ci->unexpected_drop && s.intend_connect == 1) {
        kzr_oem_conn_status_ind(KZR_CONN_TYPE_RECONNECTED);
        ci->unexpected_drop = 0;
      } else {
        kzr_oem_conn_status_ind(0);
      }
      // The call is up though no longer wished for, for example after a refused teardown, so the
      // disconnect is tried again.
      if (s.intend_connect == 0) kzr_oem_connection_judge_and_redisconnect();
      break;
    case E_WWAN_DISCONNECTED:
      // Remembered only for a drop nobody requested while the call was wished for; the next
      // connected report is then published as a reconnection.
      if (!kzr_oem_connection_is_requested_end(rec->wwan_call_end_reason_code) &&
          s.intend_connect == 1)
        ci->unexpected_drop = 1;
      kzr_oem_conn_status_ind(0);
      if (s.intend_connect != 0) kzr_oem_connection_judge_and_reconnect();
      break;
    default:
      kzr_oem_conn_status_ind(0);
      break;
  }
  return 0;
}

int kzr_oem_kzr_conn_mobile_ap_status_ind_handler(ind_data* ind, kzr_conn_info* ci) {
  if (!has_payload(ind, 1)) return -1;
  // Any non-zero byte counts as up, so mobile_ap_ready holds just 0 or 1.
  uint8_t up = *static_cast<const uint8_t*>(ind->data) ? 1 : 0;
  st(ci).mobile_ap_ready = up;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#connection#Process mobile ap status IND, mobile_ap_ready = %d",
              up);
  if (up)
    kzr_oem_connection_judge_connect();
  else
    kzr_oem_connection_reenable_mobile_ap();
  return 0;
}

int kzr_oem_no_clt_overtime_ind_handler(ind_data*, kzr_conn_info* ci) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "disconnect cause by overtime!");
  if (st(ci).wwan_status != E_WWAN_CONNECTED) return 0;
  {
    // Marks this disconnection as the daemon's own, which lets a returning client undo it. A
    // connect or disconnect accepted from the web clears the mark.
    std::lock_guard<std::mutex> lock(ci->lock);
    st(ci).disconnected_for_no_client = 1;
  }
  // The daemon's own choice holds in memory even when its file cannot follow (the writer logs it).
  (void)kzr_oem_conn_set_intend_connect(0);
  // Refused, the call stays up without the wish: its next up report asks again.
  if (kzr_oem_teardown_call() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the call past its limit is still up");
  return 0;
}

int kzr_oem_bringup_from_clt_overtime_ind_handler(ind_data*, kzr_conn_info* ci) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "disconnect cause by overtime!");
  kzr_conn_status& s = st(ci);
  // After a user's disconnect the mark is 0, so a returning client does not bring the call up
  // against that choice.
  if (s.wwan_status != E_WWAN_DISCONNECTED || !s.disconnected_for_no_client) return 0;
  {
    std::lock_guard<std::mutex> lock(ci->lock);
    s.disconnected_for_no_client = 0;
  }
  // The daemon's own choice holds in memory even when its file cannot follow (the writer logs it).
  (void)kzr_oem_conn_set_intend_connect(1);
  kzr_oem_connection_judge_connect();
  return 0;
}
