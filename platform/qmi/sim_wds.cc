// The data service: binding, the event report with its traffic counters every period, call
// duration, rates, statistics, dormancy and the 3GPP profiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "kzr_timer.h"
#include "qmi_fw.h"
#include "sim_model.h"
#include "wds_v01.h"

namespace {

// Simulates a data call whose byte counters grow by rate times period at each timer tick, along
// with a table of numbered 3GPP profiles. handle answers the requests and passes those about
// profiles to handle_profiles, while apply and dump carry the state from and to JSON. Both the
// JSON and the tick work on SimWds, but the timer record and the call's start time live outside
// it. A new period or mask therefore takes effect on the timer only through sim_wds_report_arm,
// and connected is changed through sim_wds_call, which keeps the duration and the per-call counts
// in step.
constexpr uint8_t kFirstProfile = 1;
// Profile numbers end where the list response's array does, so a full table still fits in one
// response.
constexpr uint8_t kLastProfile = QMI_WDS_PROFILE_LIST_MAX_V01;

// The periodic traffic report. The record lives as long as the process: the timer library keeps
// its address.
kzr_timer_t& g_report = *new kzr_timer_t{};

// When the call came up: the call duration runs from here.
std::chrono::steady_clock::time_point g_call_start;

// clang-format off
#define WDS_PROFILE_FIELD_LIST(X)               \
  X(profile_name)                               \
  X(pdp_type)                                   \
  X(apn_name)                                   \
  X(primary_DNS_IPv4_address_preference)        \
  X(secondary_DNS_IPv4_address_preference)      \
  X(username)                                   \
  X(password)                                   \
  X(authentication_preference)                  \
  X(ipv4_address_preference)                    \
  X(primary_DNS_IPv6_address_preference)        \
  X(secondary_DNS_IPv6_address_preference)
// clang-format on

// Copies the settings between messages that carry them; with only_valid, only the fields the
// source sets (a modify request).
template <typename D, typename S>
void copy_settings(D* d, const S& s, bool only_valid) {
// Copies the flag together with the value, by bytes, so that arrays and numbers are handled alike;
// the field must have the same type on both sides. Without only_valid, unset fields are copied
// too, which clears the flag in the target.
#define WDS_COPY(f)                        \
  if (!only_valid || s.f##_valid) {        \
    d->f##_valid = s.f##_valid;            \
    std::memcpy(&d->f, &s.f, sizeof d->f); \
  }
  WDS_PROFILE_FIELD_LIST(WDS_COPY)
#undef WDS_COPY
  // A text field is always terminated, whatever the request held.
  d->profile_name[sizeof d->profile_name - 1] = '\0';
  d->apn_name[sizeof d->apn_name - 1] = '\0';
  d->username[sizeof d->username - 1] = '\0';
  d->password[sizeof d->password - 1] = '\0';
}

// While connected, call_duration is an offset added to the time since g_call_start: an offset of
// 60000 and 5 seconds of running give 65000. Without a call it is returned as it stands.
uint64_t duration_ms(const SimWds& w) {
  if (!w.connected) return w.call_duration;
  auto ran = std::chrono::steady_clock::now() - g_call_start;
  return w.call_duration + std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
}

void post_report(const SimWds& w) {
  // Starts zeroed, so a counter or rate that was not asked for goes out with its valid flag at 0.
  wds_event_report_ind_msg_v01 ind = {};
  if (w.stats_mask & QMI_WDS_MASK_STATS_TX_BYTES_OK_V01) {
    ind.tx_ok_bytes_count_valid = 1;
    ind.tx_ok_bytes_count = w.tx_bytes;
  }
  if (w.stats_mask & QMI_WDS_MASK_STATS_RX_BYTES_OK_V01) {
    ind.rx_ok_bytes_count_valid = 1;
    ind.rx_ok_bytes_count = w.rx_bytes;
  }
  if (w.report_channel_rate) {
    ind.channel_rate_valid = 1;
    ind.channel_rate = {w.cur_tx_rate, w.cur_rx_rate};
  }
  qmi_fw_post_ind(QMI_WDS_SERVICE_ID, QMI_WDS_EVENT_REPORT_IND_V01, &ind, sizeof ind);
}

void post_pkt_srvc(const SimWds& w) {
  wds_pkt_srvc_status_ind_msg_v01 ind = {};
  ind.status.connection_status =
      w.connected ? WDS_CONNECTION_STATUS_CONNECTED_V01 : WDS_CONNECTION_STATUS_DISCONNECTED_V01;
  qmi_fw_post_ind(QMI_WDS_SERVICE_ID, QMI_WDS_PKT_SRVC_STATUS_IND_V01, &ind, sizeof ind);
}

void report_tick(SimState& st) {
  SimWds& w = st.wds;
  // Without a period there is nothing to count or report, should a tick still arrive after it was
  // set to 0.
  if (!w.stats_period) return;
  if (w.connected) {
    // The timer's period is in seconds, so the rates are per second: a rate of 1000 with a period
    // of 5 adds 5000 at each tick. Traffic thus grows in steps, and not at all while no report is
    // armed.
    const uint64_t tx = w.tx_rate * w.stats_period, rx = w.rx_rate * w.stats_period;
    w.tx_bytes += tx;
    w.rx_bytes += rx;
    // The same amount goes into three pairs: tx_bytes and rx_bytes can be set from JSON, call_tx
    // and call_rx restart with each call, and carried_tx and carried_rx are only added to here.
    w.call_tx += tx;
    w.call_rx += rx;
    w.carried_tx += tx;
    w.carried_rx += rx;
  }
  // The report goes out without a call too, with the byte counters unchanged.
  w.reports++;
  post_report(w);
}

// The timer passes no state along, so the tick reaches it through sim_with_state.
[[nodiscard]] int report_cb(void*) {
  sim_with_state(report_tick);
  return 0;
}

// Returns the error code and fills only the payload; handle writes the result into resp
// afterwards. It also relies on handle having refused empty requests, as most cases read req at
// once. A message that matches no case ends as QMI_ERR_INVALID_ARG_V01.
uint32_t handle_profiles(SimWds& w, uint16_t msg_id, const void* req, void* resp) {
  switch (msg_id) {
    case QMI_WDS_CREATE_PROFILE_REQ_V01: {
      const auto* q = static_cast<const wds_create_profile_req_msg_v01*>(req);
      if (q->profile_type != WDS_PROFILE_TYPE_3GPP_V01) return QMI_ERR_INVALID_ARG_V01;
      // Takes the lowest free number: with 1, 2 and 4 in use the new profile becomes 3. A deleted
      // number is therefore given out again.
      for (uint8_t i = kFirstProfile; i <= kLastProfile; i++) {
        if (w.profiles.count(i)) continue;
        // Zeroed first, so settings the request does not carry are stored as not set.
        wds_profile_settings_v01 p = {};
        copy_settings(&p, *q, true);
        w.profiles[i] = p;
        auto* r = static_cast<wds_create_profile_resp_msg_v01*>(resp);
        r->profile = {WDS_PROFILE_TYPE_3GPP_V01, i};
        return QMI_ERR_NONE_V01;
      }
      return QMI_ERR_NO_FREE_PROFILE_V01;
    }
    case QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01: {
      const auto* q = static_cast<const wds_modify_profile_settings_req_msg_v01*>(req);
      auto it = w.profiles.find(q->profile.profile_index);
      if (q->profile.profile_type != WDS_PROFILE_TYPE_3GPP_V01 || it == w.profiles.end()) {
        return QMI_ERR_INVALID_PROFILE_V01;
      }
      // Settings the request does not mark as valid keep their stored values.
      copy_settings(&it->second, *q, true);
      return QMI_ERR_NONE_V01;
    }
    case QMI_WDS_DELETE_PROFILE_REQ_V01: {
      const auto* q = static_cast<const wds_delete_profile_req_msg_v01*>(req);
      // The type is tested first, so a request with another type never reaches the erase. A number
      // not in the table erases nothing and is refused too.
      if (q->profile.profile_type != WDS_PROFILE_TYPE_3GPP_V01 ||
          !w.profiles.erase(q->profile.profile_index)) {
        return QMI_ERR_INVALID_PROFILE_V01;
      }
      return QMI_ERR_NONE_V01;
    }
    case QMI_WDS_GET_PROFILE_LIST_REQ_V01: {
      const auto* q = static_cast<const wds_get_profile_list_req_msg_v01*>(req);
      // A request without a type gets the 3GPP list; another type is refused.
      if (q->profile_type_valid && q->profile_type != WDS_PROFILE_TYPE_3GPP_V01) break;
      auto* r = static_cast<wds_get_profile_list_resp_msg_v01*>(resp);
      for (const auto& [index, p] : w.profiles) {
        // The length doubles as the next free slot, so resp must arrive zeroed. The entries come
        // out in the order of the profile map.
        wds_profile_info_type_v01& e = r->profile_list[r->profile_list_len++];
        e.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
        e.profile_index = index;
        std::memcpy(e.profile_name, p.profile_name, sizeof e.profile_name);
      }
      return QMI_ERR_NONE_V01;
    }
    case QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01: {
      const auto* q = static_cast<const wds_get_profile_settings_req_msg_v01*>(req);
      auto it = w.profiles.find(q->profile.profile_index);
      if (q->profile.profile_type != WDS_PROFILE_TYPE_3GPP_V01 || it == w.profiles.end()) {
        return QMI_ERR_INVALID_PROFILE_V01;
      }
      // Copies unset settings as well, so the response shows exactly which ones the profile has.
      copy_settings(static_cast<wds_get_profile_settings_resp_msg_v01*>(resp), it->second, false);
      return QMI_ERR_NONE_V01;
    }
    case QMI_WDS_GET_DEFAULT_SETTINGS_REQ_V01: {
      auto it = w.profiles.find(w.default_profile);
      // The default number can outlive its profile: deleting a profile leaves default_profile
      // alone, and apply takes a number without looking for its profile. The request then fails
      // until that profile exists or another default is set.
      if (it == w.profiles.end()) return QMI_ERR_INVALID_PROFILE_V01;
      copy_settings(static_cast<wds_get_default_settings_resp_msg_v01*>(resp), it->second, false);
      return QMI_ERR_NONE_V01;
    }
    case QMI_WDS_GET_DEFAULT_PROFILE_NUM_REQ_V01:
      static_cast<wds_get_default_profile_num_resp_msg_v01*>(resp)->profile_index =
          w.default_profile;
      return QMI_ERR_NONE_V01;
    case QMI_WDS_SET_DEFAULT_PROFILE_NUM_REQ_V01: {
      uint8_t index = static_cast<const wds_set_default_profile_num_req_msg_v01*>(req)
                          ->profile_identifier.profile_index;
      if (!w.profiles.count(index)) return QMI_ERR_INVALID_PROFILE_V01;
      w.default_profile = index;
      return QMI_ERR_NONE_V01;
    }
    case QMI_WDS_GET_LTE_ATTACH_PARAMS_REQ_V01: {
      auto* r = static_cast<wds_get_lte_attach_params_resp_msg_v01*>(resp);
      // An empty name is reported by leaving the valid flag untouched, while the IP type is given
      // every time.
      if (!w.lte_attach_apn.empty()) {
        r->apn_string_valid = 1;
        std::memcpy(r->apn_string, w.lte_attach_apn.data(),
                    std::min<size_t>(w.lte_attach_apn.size(), QMI_WDS_APN_NAME_MAX_V01));
      }
      r->ip_type_valid = 1;
      r->ip_type = w.lte_attach_ip_type;
      return QMI_ERR_NONE_V01;
    }
  }
  return QMI_ERR_INVALID_ARG_V01;
}

void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  SimWds& w = st.wds;
  uint32_t e = QMI_ERR_NONE_V01;
  // These four requests carry no data and may come with length 0. For other messages the check
  // below runs before the switch, so an unknown message without data is answered as malformed.
  bool needs_req = msg_id != QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01 &&
                   msg_id != QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01 &&
                   msg_id != QMI_WDS_GET_CALL_DURATION_REQ_V01 &&
                   msg_id != QMI_WDS_GET_LTE_ATTACH_PARAMS_REQ_V01;
  if (needs_req && req_len == 0) {
    sim_result(resp, QMI_ERR_MALFORMED_MSG_V01);
    return;
  }
  switch (msg_id) {
    case QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01: {
      const auto* q = static_cast<const wds_bind_mux_data_port_req_msg_v01*>(req);
      w.bound = true;
      // -1 marks an endpoint the client did not give, while a missing mux_id becomes 0. Each bind
      // replaces the whole earlier binding.
      w.ep_type = q->ep_id_valid ? q->ep_id.ep_type : -1;
      w.iface_id = q->ep_id_valid ? q->ep_id.iface_id : -1;
      w.mux_id = q->mux_id_valid ? q->mux_id : 0;
      break;
    }
    case QMI_WDS_SET_EVENT_REPORT_REQ_V01: {
      const auto* q = static_cast<const wds_set_event_report_req_msg_v01*>(req);
      // The channel rate travels inside the periodic report, so this flag alone starts nothing; it
      // shows once the statistics part below has armed the timer.
      if (q->report_channel_rate_valid) w.report_channel_rate = q->report_channel_rate;
      if (q->report_stats_valid) {
        w.stats_period = q->report_stats.stats_period;
        w.stats_mask = q->report_stats.stats_mask;
        // Must follow the two assignments, because arming reads the new period and mask from st.
        sim_wds_report_arm(st);
      }
      break;
    }
    case QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01:
      static_cast<wds_get_pkt_srvc_status_resp_msg_v01*>(resp)->connection_status =
          w.connected ? WDS_CONNECTION_STATUS_CONNECTED_V01
                      : WDS_CONNECTION_STATUS_DISCONNECTED_V01;
      break;
    case QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01: {
      if (!w.connected) {
        e = QMI_ERR_OUT_OF_CALL_V01;
        break;
      }
      static_cast<wds_get_current_channel_rate_resp_msg_v01*>(resp)->rates = {
          w.cur_tx_rate, w.cur_rx_rate, w.max_tx_rate, w.max_rx_rate};
      break;
    }
    case QMI_WDS_GET_PKT_STATISTICS_REQ_V01: {
      uint32_t mask = static_cast<const wds_get_pkt_statistics_req_msg_v01*>(req)->stats_mask;
      auto* r = static_cast<wds_get_pkt_statistics_resp_msg_v01*>(resp);
      // These are the running totals, not those of the current call, and a counter not asked for
      // is returned as 0 with its flag clear.
      r->tx_ok_bytes_count_valid = (mask & QMI_WDS_MASK_STATS_TX_BYTES_OK_V01) != 0;
      r->tx_ok_bytes_count = r->tx_ok_bytes_count_valid ? w.tx_bytes : 0;
      r->rx_ok_bytes_count_valid = (mask & QMI_WDS_MASK_STATS_RX_BYTES_OK_V01) != 0;
      r->rx_ok_bytes_count = r->rx_ok_bytes_count_valid ? w.rx_bytes : 0;
      break;
    }
    case QMI_WDS_GO_DORMANT_REQ_V01: {
      const auto* q = static_cast<const wds_go_dormant_req_msg_v01*>(req);
      if (!w.connected) {
        e = QMI_ERR_OUT_OF_CALL_V01;
        break;
      }
      // A request without a timer stores 0, which also overwrites the value of an earlier request.
      w.dormancy_timer = q->dormancy_timer_valid ? q->dormancy_timer : 0;
      w.dormant_requests++;
      break;
    }
    case QMI_WDS_GET_CALL_DURATION_REQ_V01: {
      auto* r = static_cast<wds_get_call_duration_resp_msg_v01*>(resp);
      r->call_duration = duration_ms(w);
      r->call_active_duration_valid = 1;
      // Dormant time is not tracked apart, so the active duration equals the whole one, here and
      // for the last call.
      r->call_active_duration = r->call_duration;
      r->last_call_duration_valid = 1;
      r->last_call_duration = w.last_call_duration;
      r->last_call_active_duration_valid = 1;
      r->last_call_active_duration = w.last_call_duration;
      break;
    }
    default:
      e = handle_profiles(w, msg_id, req, resp);
  }
  sim_result(resp, e);
}

void put_ipv4_pref(json_object* o, const char* key, uint8_t* valid, uint32_t* field,
                   std::string* err) {
  uint32_t host = 0;
  // Does nothing once err is set, so apply_profile can call the helpers in a row and still return
  // the first error. An absent key leaves the setting as it was.
  if (!err->empty() || !sim_member(o, key, nullptr)) return;
  *err = sim_get_ipv4(o, key, &host);
  *valid = err->empty();
  *field = host;
}

// Sets one text setting of a profile, with the same handling of err and absent keys as
// put_ipv4_pref. An empty text still counts as given: the setting becomes valid and empty. The
// limit of N - 1 bytes keeps room for the terminator.
template <size_t N>
void put_text(json_object* o, const char* key, uint8_t* valid, char (&field)[N], std::string* err) {
  std::string text;
  if (!err->empty() || !sim_member(o, key, nullptr)) return;
  *err = sim_get_str(o, key, N - 1, &text);
  if (!err->empty()) return;
  *valid = 1;
  // Cleared first, so a shorter text leaves no tail of a longer one and the field stays
  // terminated.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

std::string apply_profile(json_object* o, wds_profile_settings_v01* p) {
  if (!json_object_is_type(o, json_type_object)) return "not an object";
  std::string err;
  put_text(o, "name", &p->profile_name_valid, p->profile_name, &err);
  put_text(o, "apn", &p->apn_name_valid, p->apn_name, &err);
  put_text(o, "username", &p->username_valid, p->username, &err);
  put_text(o, "password", &p->password_valid, p->password, &err);
  put_ipv4_pref(o, "dns1", &p->primary_DNS_IPv4_address_preference_valid,
                &p->primary_DNS_IPv4_address_preference, &err);
  put_ipv4_pref(o, "dns2", &p->secondary_DNS_IPv4_address_preference_valid,
                &p->secondary_DNS_IPv4_address_preference, &err);
  // -1 lies outside the accepted range of 0 to 3, so finding it afterwards means the key was
  // absent and the setting stays as it is.
  int64_t v = -1;
  if (err.empty() && (err = sim_get_int(o, "pdp_type", 0, 3, &v)).empty() && v >= 0) {
    p->pdp_type_valid = 1;
    p->pdp_type = static_cast<uint32_t>(v);
  }
  v = -1;
  if (err.empty() && (err = sim_get_int(o, "auth", 0, 3, &v)).empty() && v >= 0) {
    p->authentication_preference_valid = 1;
    p->authentication_preference = static_cast<uint8_t>(v);
  }
  return err;
}

// Changes only what the object names and stops at the first error. Fields are written as they are
// read, so those before the faulty key have already changed in st.
std::string apply(SimState& st, json_object* o) {
  SimWds& w = st.wds;
  std::string err;
  int64_t v;
  auto num = [&](const char* key, int64_t hi, auto& field) {
    // Loads the current value first, so an absent or refused key writes the same value back.
    v = static_cast<int64_t>(field);
    err = sim_get_int(o, key, 0, hi, &v);
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    return err.empty();
  };
  // Byte counts and durations stop at 2^53, up to which a double holds every whole number exactly,
  // so JSON tools that use doubles do not round them.
  constexpr int64_t kU32 = 0xFFFFFFFF, kBig = int64_t{1} << 53;
  // The chain stops at the first false, which leaves that key's message in err.
  if (!num("tx_bytes", kBig, w.tx_bytes) || !num("rx_bytes", kBig, w.rx_bytes) ||
      !num("tx_rate", kU32, w.tx_rate) || !num("rx_rate", kU32, w.rx_rate) ||
      !num("call_duration", kBig, w.call_duration) || !num("cur_tx_rate", kU32, w.cur_tx_rate) ||
      !num("cur_rx_rate", kU32, w.cur_rx_rate) || !num("max_tx_rate", kU32, w.max_tx_rate) ||
      !num("max_rx_rate", kU32, w.max_rx_rate) ||
      !num("lte_attach_ip_type", 3, w.lte_attach_ip_type) ||
      !num("default_profile", kLastProfile, w.default_profile)) {
    return err;
  }
  bool connected = w.connected;
  if (!(err = sim_get_bool(o, "connected", &connected)).empty()) return err;
  // Comes after the numbers on purpose of order: a real change of connected sets call_duration to
  // 0, even if the same object gave one. On hanging up, that given value first counts into
  // last_call_duration.
  if (connected != w.connected) sim_wds_call(st, connected);
  if (!(err = sim_get_str(o, "lte_attach_apn", QMI_WDS_APN_NAME_MAX_V01, &w.lte_attach_apn))
           .empty()) {
    return err;
  }
  json_object* profiles;
  if (!sim_member(o, "profiles", &profiles)) return "";
  if (!json_object_is_type(profiles, json_type_object)) return "profiles: not an object";
  json_object_object_foreach(profiles, key, val) {
    char* end;
    long index = std::strtol(key, &end, 10);
    // *end refuses trailing characters as in "1x", and an empty key parses as 0, which lies below
    // kFirstProfile.
    if (*end || index < kFirstProfile || index > kLastProfile) {
      return std::string("profiles: no profile ") + key;
    }
    if (json_object_is_type(val, json_type_null)) {
      w.profiles.erase(static_cast<uint8_t>(index));
      continue;
    }
    // Creates a zeroed profile if the number is free, otherwise changes the existing one setting
    // by setting; so {} is enough to make an empty profile. The reference points into the map, so
    // a faulty setting leaves the ones before it changed.
    wds_profile_settings_v01& p = w.profiles[static_cast<uint8_t>(index)];
    if (!(err = apply_profile(val, &p)).empty())
      return std::string("profiles: ") + key + ": " + err;
  }
  return "";
}

// Writes only the settings that are valid, so a missing key means not set. The ipv4, dns1_v6 and
// dns2_v6 settings come from profile requests; apply_profile reads no such keys.
json_object* dump_profile(const wds_profile_settings_v01& p) {
  json_object* o = json_object_new_object();
  auto text = [&](const char* key, uint8_t valid, const char* value) {
    if (valid) json_object_object_add(o, key, json_object_new_string(value));
  };
  text("name", p.profile_name_valid, p.profile_name);
  text("apn", p.apn_name_valid, p.apn_name);
  text("username", p.username_valid, p.username);
  text("password", p.password_valid, p.password);
  if (p.pdp_type_valid)
    json_object_object_add(o, "pdp_type", json_object_new_int(static_cast<int>(p.pdp_type)));
  if (p.authentication_preference_valid) {
    json_object_object_add(o, "auth", json_object_new_int(p.authentication_preference));
  }
  if (p.primary_DNS_IPv4_address_preference_valid) {
    // The flag is tested outside and passed as 1, so an unset address is not turned into text.
    text("dns1", 1, sim_ipv4_text(p.primary_DNS_IPv4_address_preference).c_str());
  }
  if (p.secondary_DNS_IPv4_address_preference_valid) {
    text("dns2", 1, sim_ipv4_text(p.secondary_DNS_IPv4_address_preference).c_str());
  }
  if (p.ipv4_address_preference_valid) {
    text("ipv4", 1, sim_ipv4_text(p.ipv4_address_preference).c_str());
  }
  if (p.primary_DNS_IPv6_address_preference_valid) {
    text("dns1_v6", 1, sim_ipv6_text(p.primary_DNS_IPv6_address_preference).c_str());
  }
  if (p.secondary_DNS_IPv6_address_preference_valid) {
    text("dns2_v6", 1, sim_ipv6_text(p.secondary_DNS_IPv6_address_preference).c_str());
  }
  return o;
}

// Shows what apply can set beside what only requests and ticks change, such as the binding, the
// report settings and the carried bytes.
json_object* dump(const SimState& st) {
  const SimWds& w = st.wds;
  json_object* o = json_object_new_object();
  auto add = [&](const char* key, int64_t v) {
    json_object_object_add(o, key, json_object_new_int64(v));
  };
  json_object_object_add(o, "bound", json_object_new_boolean(w.bound));
  add("ep_type", w.ep_type);
  add("iface_id", w.iface_id);
  add("mux_id", w.mux_id);
  add("stats_period", w.stats_period);
  add("stats_mask", w.stats_mask);
  json_object_object_add(o, "report_channel_rate", json_object_new_boolean(w.report_channel_rate));
  json_object_object_add(o, "connected", json_object_new_boolean(w.connected));
  add("tx_bytes", static_cast<int64_t>(w.tx_bytes));
  add("rx_bytes", static_cast<int64_t>(w.rx_bytes));
  add("call_tx", static_cast<int64_t>(w.call_tx));
  add("call_rx", static_cast<int64_t>(w.call_rx));
  add("carried_tx", static_cast<int64_t>(w.carried_tx));
  add("carried_rx", static_cast<int64_t>(w.carried_rx));
  add("reports", static_cast<int64_t>(w.reports));
  add("calls", static_cast<int64_t>(w.calls));
  add("dormancy_timer", w.dormancy_timer);
  add("dormant_requests", w.dormant_requests);
  add("default_profile", w.default_profile);
  json_object_object_add(o, "lte_attach_apn", json_object_new_string(w.lte_attach_apn.c_str()));
  json_object* profiles = json_object_new_object();
  for (const auto& [index, p] : w.profiles) {
    // The decimal number as key is the form apply parses back.
    json_object_object_add(profiles, std::to_string(index).c_str(), dump_profile(p));
  }
  json_object_object_add(o, "profiles", profiles);
  return o;
}

}  // namespace

// Compares the state before and after a change and posts the status only if the connection
// differs. sim_wds_call itself posts nothing, so the change reaches clients through here.
void sim_wds_changed(const SimWds& before, const SimWds& after) {
  if (before.connected != after.connected) post_pkt_srvc(after);
}

void sim_wds_call(SimState& st, bool connected) {
  SimWds& w = st.wds;
  // A repeated state is ignored; otherwise a second "connected" would restart the duration and
  // count another call.
  if (w.connected == connected) return;
  if (connected) {
    g_call_start = std::chrono::steady_clock::now();
    w.call_duration = 0;
    w.call_tx = w.call_rx = 0;
    w.calls++;
  } else {
    // Has to run while connected is still true and before call_duration is cleared: duration_ms
    // would otherwise leave out the time since g_call_start. For the same reason connected is
    // assigned last.
    w.last_call_duration = duration_ms(w);
    w.call_duration = 0;
  }
  w.connected = connected;
}

// Brings the timer in line with st and can be called again after any change of period or mask.
// Either of them being 0 stops the reports.
void sim_wds_report_arm(const SimState& st) {
  const SimWds& w = st.wds;
  if (!w.stats_period || !w.stats_mask) {
    kzr_timer_stop(&g_report);
    return;
  }
  // The first report comes one full period after arming, then one each period.
  g_report.expiry_sec = g_report.repeat_sec = w.stats_period;
  g_report.expiry_nsec = g_report.repeat_nsec = 0;
  g_report.cb = report_cb;
  g_report.arg = nullptr;
  // The start is tried only if the library's setup succeeds. A failure is only printed, so the
  // request that armed the report still succeeds, without periodic reports.
  if (kzr_timer_init() != 0 || kzr_timer_start(&g_report) != 0)
    fprintf(stderr, "modem simulator: the statistics report timer cannot run\n");
}

// Leaves the period and mask in the state, so sim_wds_report_arm can start the same report again.
void sim_wds_report_stop() { kzr_timer_stop(&g_report); }

const SimService kSimWds = {"wds", apply, dump, handle};
