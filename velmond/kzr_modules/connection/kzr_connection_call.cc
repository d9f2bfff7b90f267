// The call's rules: when it is brought up and torn down, how a drop is reconnected, when the next
// profile is asked for, and the intent at the first network-ready event.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection.h"

namespace {

// Decisions run from kzr_oem_connection_judge_connect, which tests the intent, through
// kzr_oem_connection_judge_wished, which tests the call's state and readiness, to
// kzr_oem_bringup_call, which makes the requests. A drop enters at
// kzr_oem_connection_judge_and_reconnect, which retries along that path, asks for another profile
// or gives up. All of them work on the one shared record behind kzr_oem_connection_get_info. A
// family's status changes once its request is accepted, and the combined status is then updated
// and indicated.
kzr_conn_info* info() { return kzr_oem_connection_get_info(); }
// A reference to the live record, not a copy: an assignment through it is seen by the whole module
// at once.
kzr_conn_status& st() { return info()->conn_status; }

[[nodiscard]] bool coming_or_up(kzr_wwan_status s) {
  return s == E_WWAN_CONNECTING || s == E_WWAN_CONNECTED;
}

// Counted before the request goes out, so a refused bring-up uses up an attempt as well.
void add_reconnect_count() {
  std::lock_guard<std::mutex> lock(info()->lock);
  st().reconnect_count++;
}

// The client's handle went stale: the mobile AP is restarted and its up report runs the connect
// decision again.
void restart_mobile_ap() {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "bringup call, connecting fail, handl error");
  // Cleared before the restart: it holds back further bring-ups until the mobile AP reports up,
  // and clearing it afterwards could wipe out a report that came in meanwhile.
  st().mobile_ap_ready = 0;
  kzr_oem_connection_reenable_mobile_ap();
}

void publish_status() {
  // Callers set the family statuses first. Nothing in this file assigns wwan_status directly, so
  // the update has to come before the indication.
  kzr_oem_update_wwan_status();
  kzr_oem_conn_status_ind(0);
}

}  // namespace

int if_satisfy_bringup_condition() {
  const kzr_conn_status& s = st();
  if (s.profile_ready && s.network_ready && s.mobile_ap_ready) return 1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "can't connect, profile_ready:%d, network_ready:%d, g_mobile_ap_ready:%d",
              s.profile_ready, s.network_ready, s.mobile_ap_ready);
  return 0;
}

void kzr_oem_set_v4_v6_status() {
  kzr_conn_info* ci = info();
  int32_t ip_type = ci->conn_conf.wwan_conn_ip_type;
  {
    // The lock ends with this block, before the update and the indication: std::mutex is not
    // recursive, and a callee taking it again would deadlock.
    std::lock_guard<std::mutex> lock(ci->lock);
    if (ip_type == KZR_CONN_IP_V6 || ip_type == KZR_CONN_IP_V4V6)
      st().v6_status = E_WWAN_CONNECTING;
    // Any type but IPv6 marks IPv4, so IPv4v6 marks both families.
    if (ip_type != KZR_CONN_IP_V6) st().v4_status = E_WWAN_CONNECTING;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "kzr_oem_set_v4_v6_status: wwan_conn_ip_type:%d, conn_status->v4_status:%d, "
              "conn_status->v6_status:%d(0-disconnected,1-connecting,2-connected,3-disconnecting)",
              ip_type, st().v4_status, st().v6_status);
  kzr_oem_update_wwan_status();
  kzr_oem_conn_status_ind(0);
}

int kzr_oem_bringup_call() {
  kzr_conn_status& s = st();
  // A call being torn down is not caught here; kzr_oem_connection_judge_wished holds that one back
  // with its answer 2.
  if (coming_or_up(s.wwan_status)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Already connecting, return");
    return 0;
  }
  int32_t ip_type = info()->conn_conf.wwan_conn_ip_type;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "bringup call,ip type: %d, connecting", ip_type);
  add_reconnect_count();
  if (ip_type == KZR_CONN_IP_V4V6) {
    int rc = 4, rc_v6 = 4;  // 4: not tried
    // IPv4 leads. Once it is accepted the bring-up counts as a success, and a refusal of IPv6 just
    // leaves that family disconnected.
    if (s.v4_status == E_WWAN_DISCONNECTED) {
      rc = kzr_connect_back_haul(KZR_CONN_IP_V4);
      if (rc == KZR_BACKHAUL_OK) {
        s.v4_status = E_WWAN_CONNECTING;
        if (s.v6_status == E_WWAN_DISCONNECTED &&
            kzr_connect_back_haul(KZR_CONN_IP_V6) == KZR_BACKHAUL_OK)
          s.v6_status = E_WWAN_CONNECTING;
        publish_status();
        return 0;
      }
    }
    // Reached when IPv4 was refused or was not disconnected, so the call may come up on IPv6
    // alone. With IPv4 refused and IPv6 accepted, IPv4 stays disconnected, IPv6 is connecting and
    // the answer is 0.
    if (s.v6_status == E_WWAN_DISCONNECTED) {
      rc_v6 = kzr_connect_back_haul(KZR_CONN_IP_V6);
      if (rc_v6 == KZR_BACKHAUL_OK) {
        s.v6_status = E_WWAN_CONNECTING;
        publish_status();
        return 0;
      }
    }
    // A stale handle seen by either family is enough for the restart, but only when no family was
    // accepted.
    if (rc == KZR_BACKHAUL_INVALID_HANDLE || rc_v6 == KZR_BACKHAUL_INVALID_HANDLE)
      restart_mobile_ap();
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "bringup call, connecting fail, rc:%d, rc_v6:%d", rc, rc_v6);
    return -1;
  }
  int rc = kzr_connect_back_haul(ip_type);
  if (rc == KZR_BACKHAUL_OK) {
    // Marks the family as connecting and publishes it; on a refusal below the statuses stay as
    // they were.
    kzr_oem_set_v4_v6_status();
    return 0;
  }
  if (rc == KZR_BACKHAUL_INVALID_HANDLE) {
    restart_mobile_ap();
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "bringup call, connecting fail, error:%d", rc);
  return rc;
}

// Judges as if the call were wished for and makes no request: 0 it can be brought up now, 1 it is
// coming up or up, 2 a teardown is under way, 3 a readiness flag is missing.
int kzr_oem_connection_judge_wished() {
  const kzr_conn_status& s = st();
  switch (s.wwan_status) {
    case E_WWAN_CONNECTING:
    case E_WWAN_CONNECTED:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                  "judge_connect, don't need connecting, wwan_status:%d(0-disconnected,"
                  "1-connecting,2-connected,3-disconnecting)",
                  s.wwan_status);
      return 1;
    case E_WWAN_DISCONNECTING:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                  "discnnecting, will bringup when receive E_WWAN_DISCONNECTED status");
      return 2;
    case E_WWAN_DISCONNECTED:
      break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "judge_connect, profile_ready:%d, network_ready:%d, g_mobile_ap_ready:%d",
              s.profile_ready, s.network_ready, s.mobile_ap_ready);
  return if_satisfy_bringup_condition() ? 0 : 3;
}

// Answers 0 when the bring-up was accepted or waits for a teardown to end, 1 when there is nothing
// to do, 3 when something is not ready and 4 when the bring-up failed.
int kzr_oem_connection_judge_connect() {
  kzr_conn_status& s = st();
  // A call nobody wishes for stays down, also when the wish's file was never written (a full
  // device at the first start): the file's absence says nothing of the wish.
  if (s.intend_connect == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "judge_connect, don't need connecting, roaming:%d, intend:%d",
                s.is_roaming, s.intend_connect);
    return 1;
  }
  switch (kzr_oem_connection_judge_wished()) {
    case 0:
      return kzr_oem_bringup_call() == 0 ? 0 : 4;
    case 1:
      return 1;
    // Not an error: the bring-up is put off until the disconnected status arrives.
    case 2:
      return 0;
    default:
      return 3;
  }
}

int kzr_oem_teardown_call() {
  kzr_conn_status& s = st();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "teardown call, disconnecting");
  if (s.wwan_status == E_WWAN_DISCONNECTED || s.wwan_status == E_WWAN_DISCONNECTING) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Already disconnecting, return");
    return 0;
  }
  // Whole or not at all: a family the modem keeps up leaves the other up too (or brings it back),
  // so a refused teardown answers an error for a call that is still up on both.
  int rc = 0, rc_v6 = 0;
  const bool v4_up = s.v4_status == E_WWAN_CONNECTED;
  if (v4_up) {
    rc = kzr_disconnect_back_haul(KZR_CONN_IP_V4);
    if (rc != KZR_BACKHAUL_OK)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "teardown call, disconnecting V4 fail, error:%d", rc);
  }
  // IPv6 is not asked once IPv4 was refused, so that both stay up together.
  if (rc == KZR_BACKHAUL_OK && s.v6_status == E_WWAN_CONNECTED) {
    rc_v6 = kzr_disconnect_back_haul(KZR_CONN_IP_V6);
    if (rc_v6 != KZR_BACKHAUL_OK) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "teardown call, disconnecting V6 fail, error:%d", rc_v6);
      // Both statuses still read connected here. If IPv4 was let go and IPv6 refused, IPv4 is
      // requested again and the answer is -1; an IPv6-only call has nothing to restore.
      if (v4_up && kzr_connect_back_haul(KZR_CONN_IP_V4) != KZR_BACKHAUL_OK)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "teardown call, V4 not brought back up");
    }
  }
  if (rc == KZR_BACKHAUL_OK && rc_v6 == KZR_BACKHAUL_OK) {
    // Written only after every request was accepted, so a refused teardown leaves no family marked
    // as disconnecting.
    if (v4_up) s.v4_status = E_WWAN_DISCONNECTING;
    if (s.v6_status == E_WWAN_CONNECTED) s.v6_status = E_WWAN_DISCONNECTING;
    publish_status();
    return 0;
  }
  if (rc == KZR_BACKHAUL_INVALID_HANDLE || rc_v6 == KZR_BACKHAUL_INVALID_HANDLE)
    restart_mobile_ap();
  return -1;
}

void kzr_oem_kzr_conn_change_profile_ind() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Autoconect WWAN DISCONNECTED, re-bringup, send change profile ind");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Send connection change profile ind");
  // Cleared before the indication goes out, so no bring-up passes the readiness test with the old
  // profile, and a subscriber that sets it again at once is not overwritten.
  st().profile_ready = 0;
  const ind_data ind = {MODULE_CONNECTION, KZR_CONN_CHANGE_PROFILE_IND, nullptr, 0};
  kzr_oem_ind(&ind);
}

void kzr_oem_connection_judge_and_reconnect() {
  kzr_conn_info* ci = info();
  kzr_conn_status& s = st();
  kzr_conn_conf& c = ci->conn_conf;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "WWAN reconnect");
  // The count looks one attempt ahead. With a limit of 3, a count of 2 gives 3 and passes, while a
  // count of 3 gives 4 and stops, so three bring-ups are made in all, the first included.
  uint32_t count = s.reconnect_count == 0 ? 0 : s.reconnect_count + 1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "WWAN reconnect  reconnect_count = %u ", count);
  // A limit of 0 means 255, and the replacement is kept in the settings in memory.
  if (c.reconnect_limit_times == 0) c.reconnect_limit_times = 255;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "MAX WWAN reconnect times = %d ", c.reconnect_limit_times);
  if (count > static_cast<uint32_t>(c.reconnect_limit_times)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "reach reconnect limit times!");
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "Autoconect WWAN DISCONNECTED, re-bringup, send change profile ind %d",
              c.limit_times_apn_fail);
  if (kzr_oem_connection_is_profile_error(c.wwan_conn_ip_type, s.v4_end_reason, s.v6_end_reason)) {
    // One counter runs down while the other runs up, so the allowance can be restored for the next
    // profile. From 2 and 0, the first drop retries and leaves 1 and 1, the second 0 and 2; the
    // third sets them back to 2 and 0 and asks for another profile.
    if (c.limit_times_apn_fail <= 0) {
      c.limit_times_apn_fail = ci->apn_fail_count;
      ci->apn_fail_count = 0;
      kzr_oem_kzr_conn_change_profile_ind();
      return;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "WWAN CONNECTING Fail_1, profile_error, re-conneting");
    kzr_oem_connection_judge_connect();
    c.limit_times_apn_fail--;
    ci->apn_fail_count++;
    return;
  }
  // Tested after the profile errors, which already took codes 27 and 33. What stops the call here
  // is code 2500, or code 50 with type 6 on an IPv6-only call.
  if (kzr_oem_connection_in_call_end_reason_blacklist(c.wwan_conn_ip_type, s.v4_end_reason,
                                                      s.v6_end_reason)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "not connect again");
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "WWAN CONNECTING Fail_1, No_SRV, re-conneting");
  kzr_oem_connection_judge_connect();
}

void kzr_oem_connection_judge_and_redisconnect() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "WWAN redisconnect");
  // A refused teardown leaves the call up: its next up report asks again.
  if (st().wwan_status == E_WWAN_CONNECTED && kzr_oem_teardown_call() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the call not wished for is still up");
}

void kzr_oem_connection_status_init() {
  kzr_conn_info* ci = info();
  kzr_conn_status& s = st();
  // A file that is absent, empty or out of range counts as a first start, and the intent is then
  // worked out from the settings.
  if (kzr_oem_conn_read_temp_status() != 0) {
    int32_t mode = ci->dynamic_roaming_connect_mode.load();
    // An is_roaming of 1 is read as being at home, as kzr_oem_connection_roaming_rules reads it.
    // With roaming mode 0 and connect mode 1, the value 1 gives intent 1 and the value 0 gives
    // intent 0.
    bool allowed = mode == 1 || (mode == 2 && s.usim_mcc_match == 1) || s.is_roaming == 1;
    // A first start without a file decides again at the next start if this write fails.
    (void)kzr_oem_conn_set_intend_connect(ci->conn_conf.connect_mode == 1 && allowed ? 1 : 0);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "first start velmond! conn_status->intend_connect:%d",
                s.intend_connect);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "not first start velmond! conn_status->intend_connect:%d,"
                "conn_status->disconnected_for_no_client:%d",
                s.intend_connect, s.disconnected_for_no_client);
  }
  // The mobile AP may have come up before the module listened, in which case no up report would
  // follow.
  if (kzr_judge_mobile_ap_ready()) s.mobile_ap_ready = 1;
}

void kzr_oem_connection_roaming_rules(int32_t was_roaming_ind, const kzr_conn_status& now,
                                      bool mcc_equal) {
  kzr_conn_info* ci = info();
  kzr_conn_status& s = st();
  // The rules act on a change between home and away, and change the intent rather than the call
  // itself. Coming home restores the intent only in connect mode 1 and when user_act is not 1.
  bool was_home = was_roaming_ind == 1, home = now.is_roaming == 1;
  int32_t mode = ci->dynamic_roaming_connect_mode.load();
  if (was_home && !home && (mode == 0 || (mode == 2 && mcc_equal))) {
    // The roaming rules decide again at every registration, so a file that cannot follow (the
    // writer logs it) is set right by the next one.
    if (s.intend_connect == 1) {
      (void)kzr_oem_conn_set_intend_connect(0);
    } else if (s.disconnected_for_no_client) {
      {
        // The intent is already off here, so just the no-client mark is cleared. The lock is
        // released before the file is written.
        std::lock_guard<std::mutex> lock(ci->lock);
        s.disconnected_for_no_client = 0;
      }
      (void)kzr_oem_conn_write_temp_status();
    }
  } else if (!was_home && home && ci->conn_conf.connect_mode == 1 && s.user_act != 1 &&
             s.intend_connect != 1) {
    (void)kzr_oem_conn_set_intend_connect(1);
  }
}
