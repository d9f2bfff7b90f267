// The module's web acts: connect and disconnect, the call status and WWAN addresses, the connect
// mode and roaming rule, and the roaming-prompt setting.
#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_db.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/profile/kzr_profile_api.h"

namespace {

constexpr int32_t kErrBringUpFailed = 12417;
constexpr int32_t kErrNoProfile = 12418;
constexpr int32_t kErrNotReady = 12422;

// Answers go out whatever the step's mask: no step of the module carries one.
void answer_int(cmd_data* req, int32_t id, int32_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_CONNECTION, id, &value);
}

void answer_text(cmd_data* req, int32_t id, const char* text) {
  kzr_oem_add_param_to_resp_object(req, MODULE_CONNECTION, id, const_cast<char*>(text));
}

void answer_v4(cmd_data* req, int32_t id, uint32_t addr, bool up) {
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (up && addr != 0) inet_ntop(AF_INET, &addr, text, sizeof text);
  answer_text(req, id, text);
}

void answer_v6(cmd_data* req, int32_t id, const uint8_t* addr, bool up) {
  char text[INET6_ADDRSTRLEN] = "0::0";
  if (up) inet_ntop(AF_INET6, addr, text, sizeof text);
  answer_text(req, id, text);
}

void clear_no_client(kzr_conn_info* ci) {
  std::lock_guard<std::mutex> lock(ci->lock);
  ci->conn_status.disconnected_for_no_client = 0;
}

void reset_reconnect_count(kzr_conn_info* ci) {
  std::lock_guard<std::mutex> lock(ci->lock);
  ci->conn_status.reconnect_count = 0;
}

// The user's wish for the call as a request finds it: a request the call refuses leaves it so.
struct user_wish {
  int32_t intend_connect;
  int32_t user_act;
  uint32_t reconnect_count;
  uint8_t disconnected_for_no_client;
};

user_wish take_wish(kzr_conn_info* ci) {
  std::lock_guard<std::mutex> lock(ci->lock);
  const kzr_conn_status& s = ci->conn_status;
  return {s.intend_connect, s.user_act, s.reconnect_count, s.disconnected_for_no_client};
}

void restore_wish(kzr_conn_info* ci, const user_wish& w) {
  std::lock_guard<std::mutex> lock(ci->lock);
  kzr_conn_status& s = ci->conn_status;
  s.intend_connect = w.intend_connect;
  s.user_act = w.user_act;
  s.reconnect_count = w.reconnect_count;
  s.disconnected_for_no_client = w.disconnected_for_no_client;
}

// Writes the wish in memory to its file after a refusal, a second time when the first write
// fails (a passing fault): the file must not keep the refused request's wish. 0, or -1 when it
// still does.
[[nodiscard]] int write_wish_back() {
  return kzr_oem_conn_write_temp_status() == 0 || kzr_oem_conn_write_temp_status() == 0 ? 0 : -1;
}

// Puts back the wish in memory and in its file, which the next start reads.
void put_back_wish(kzr_conn_info* ci, const user_wish& w) {
  restore_wish(ci, w);
  if (write_wish_back() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the user's wish could not be put back in its file");
}

// Takes the user's new wish in memory and in its file, or, with `staged`, beside it (the file
// takes it at the commit). A wish the file cannot keep is not taken: the next start would follow
// the old one, so the request changes nothing.
[[nodiscard]] bool take_new_wish(kzr_conn_info* ci, const user_wish& before, int32_t user_act,
                                 int32_t intend, kzr_replace_txn* staged = nullptr) {
  clear_no_client(ci);
  {
    std::lock_guard<std::mutex> lock(ci->lock);
    ci->conn_status.user_act = user_act;
    ci->conn_status.intend_connect = intend;
  }
  const int written =
      staged ? kzr_oem_conn_begin_temp_status(staged) : kzr_oem_conn_write_temp_status();
  if (written == 0) return true;
  // The file is replaced whole or not at all: it still holds the old wish.
  restore_wish(ci, before);
  return false;
}

// A refused connect's wish (no call, the user's last act a disconnect), written once: nothing of
// the request was written before it. A file that cannot take it still holds the wish of the last
// request accepted, which memory then keeps too, so no later event or start acts on the refusal.
void refuse_connect(cmd_data* req, kzr_conn_info* ci, const user_wish& before, int32_t error) {
  req->error_code = error;
  if (!take_new_wish(ci, before, 1, 0))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the refused connect's wish could not be stored");
}

// The connect mode and roaming rule in force.
struct conn_modes {
  int32_t mode, roam, dynamic;
};

conn_modes take_modes(const kzr_conn_info* ci) {
  return {ci->conn_conf.connect_mode, ci->conn_conf.roaming_connect_mode,
          ci->dynamic_roaming_connect_mode.load()};
}

void put_modes(kzr_conn_info* ci, const conn_modes& m) {
  {
    std::lock_guard<std::mutex> lock(ci->lock);
    ci->conn_conf.connect_mode = m.mode;
    ci->conn_conf.roaming_connect_mode = m.roam;
  }
  ci->dynamic_roaming_connect_mode = m.dynamic;
}

// Stores each mode in force that differs from `before`: 0, or -1.
[[nodiscard]] int save_modes(kzr_conn_info* ci, const conn_modes& before) {
  const kzr_conn_conf& c = ci->conn_conf;
  const bool saved =
      (c.connect_mode == before.mode || kzr_settings_save(ci->desc, &c, CONN_CFG_CONN_MODE) == 0) &&
      (c.roaming_connect_mode == before.roam ||
       kzr_settings_save(ci->desc, &c, CONN_CFG_ROAMING_CONN_MODE) == 0);
  return saved ? 0 : -1;
}

// Puts the modes before back in force and in the database.
void put_back_modes(kzr_conn_info* ci, const conn_modes& before) {
  const conn_modes now = take_modes(ci);
  put_modes(ci, before);
  if (save_modes(ci, now) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the connect modes put back cannot be stored");
}

// Puts both modes in force and stores them; when either cannot be stored, memory and database
// are put back to what they held.
[[nodiscard]] int store_modes(kzr_conn_info* ci, const conn_modes& before, int32_t mode,
                              int32_t roam, bool roam_asked) {
  put_modes(ci, {mode, roam, roam_asked ? roam : before.dynamic});
  if (save_modes(ci, before) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to store the connect modes(%d,%d), put back", mode, roam);
  put_back_modes(ci, before);
  return -1;
}

}  // namespace

int kzr_oem_connection_connect(cmd_data* req, kzr_conn_info* ci) {
  const user_wish before = take_wish(ci);
  // A call that cannot come up now refuses the request before any wish of it is written.
  if (kzr_oem_connection_judge_wished() == 3) {
    refuse_connect(req, ci, before, ci->conn_status.profile_ready ? kErrNotReady : kErrNoProfile);
    return 0;
  }
  // The wish goes to memory, which the bring-up follows, and is written beside its file; it takes
  // the file's place only once the modem has taken the bring-up, so a bring-up refused leaves the
  // file as it was, whatever else fails. A wish its file cannot take brings nothing up.
  kzr_replace_txn wish;
  if (!take_new_wish(ci, before, 2, 1, &wish)) {
    req->error_code = -1;
    return 0;
  }
  reset_reconnect_count(ci);
  // 0: coming up, or once the disconnection completes. 1: already coming up or up: the user's
  // wish stands, so a later drop is reconnected and a restart brings the call up again. On this
  // thread nothing changes the conditions judged above, so no 3 comes.
  if (kzr_oem_connection_judge_connect() == 4) {
    kzr_system_replace_abandon(&wish);
    refuse_connect(req, ci, before, kErrBringUpFailed);
    return 0;
  }
  req->error_code = 0;
  // The call comes up: a wish that cannot take its file's place now leaves the file with the wish
  // before, so the next start errs toward the call staying down.
  if (kzr_system_replace_commit(&wish) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the connect's wish could not be stored");
  return 0;
}

int kzr_oem_connection_disconnect(cmd_data* req, kzr_conn_info* ci) {
  const user_wish before = take_wish(ci);
  if (!take_new_wish(ci, before, 1, 0)) {
    req->error_code = -1;
    return 0;
  }
  reset_reconnect_count(ci);
  req->error_code = 0;
  if (ci->conn_status.wwan_status == E_WWAN_CONNECTED) req->error_code = kzr_oem_teardown_call();
  // A call the modem keeps up stays wished for, also by the next start.
  if (req->error_code != 0) put_back_wish(ci, before);
  return 0;
}

int kzr_oem_get_connect_status(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  auto profile_class = [](int32_t code) {
    return code == 27 || code == 29 || code == 33 || code == 1037;
  };
  int32_t v4 = s.v4_end_reason.wwan_call_end_reason_code;
  int32_t v6 = s.v6_end_reason.wwan_call_end_reason_code;
  int32_t cls = profile_class(v4) || profile_class(v6) ? 1 : (v4 == 28 || v6 == 28) ? 2 : 0;
  answer_int(req, CONN_PARAM_STATUS, s.wwan_status);
  answer_int(req, CONN_PARAM_PROFILE_ERROR, cls);
  req->error_code = 0;
  return 0;
}

int kzr_oem_get_connect_mode(cmd_data* req, kzr_conn_info* ci) {
  answer_int(req, CONN_PARAM_CONNECT_MODE, ci->conn_conf.connect_mode);
  answer_int(req, CONN_PARAM_ROAMING_CONNECT, ci->dynamic_roaming_connect_mode.load());
  req->error_code = 0;
  return 0;
}

int kzr_oem_check_connect_mode(cmd_data* req, kzr_conn_info*) {
  int32_t mode = 0, roam = 0;
  const int read_mode = kzr_web_req_int(req, MODULE_CONNECTION, CONN_PARAM_CONNECT_MODE, &mode);
  const int read_roam = kzr_web_req_int(req, MODULE_CONNECTION, CONN_PARAM_ROAMING_CONNECT, &roam);
  req->error_code = 0;
  // A mode the device cannot keep refuses the request: nothing of it applies, the other mode
  // neither.
  if (read_mode == KZR_WEB_BAD || read_roam == KZR_WEB_BAD ||
      (read_mode == 0 && !kzr_conn_mode_ok(mode)) || (read_roam == 0 && !kzr_conn_mode_ok(roam))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "connect modes refused");
    req->error_code = -1;
  } else if (read_mode != 0 && read_roam != 0) {
    // Only the form request has a profile step beside this one that sets the IP type: in a JSON
    // request the type is no value of this method, and one that carries only it has no parameter.
    const bool type_step = kzr_oem_get_web_msg_type(req) == E_TN_MSG_REQ;
    if (!type_step || !kzr_profile_ip_type_named(req)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no parameter!!!");
      req->error_code = -1;
    }
  }
  return 0;
}

// Stores the modes, and brings the call up when the new mode asks for it now: a step that cannot
// be put back, so it runs last in its request.
int kzr_oem_set_connect_mode(cmd_data* req, kzr_conn_info* ci) {
  if (kzr_oem_check_connect_mode(req, ci) != 0 || req->error_code != 0) return 0;
  const conn_modes before_modes = take_modes(ci);
  const int32_t m0 = before_modes.mode, r0 = before_modes.dynamic;
  int32_t mode, roam;
  bool has_mode = kzr_web_req_int(req, MODULE_CONNECTION, CONN_PARAM_CONNECT_MODE, &mode) == 0;
  bool has_roam = kzr_web_req_int(req, MODULE_CONNECTION, CONN_PARAM_ROAMING_CONNECT, &roam) == 0;
  // Only the IP type: that is the profile step's.
  if (!has_mode && !has_roam) return 0;
  if (!has_mode) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "##kzr_con## get req wwan_conn_mode_cfg failed!");
  if (!has_roam) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "##kzr_con## get req wwan_conn_roam_cfg failed!");
  if (store_modes(ci, before_modes, has_mode ? mode : m0, has_roam ? roam : before_modes.roam,
                  has_roam) != 0) {
    // Nothing changed: no call is brought up for a mode the device will not keep.
    req->error_code = -1;
    return 0;
  }
  int32_t m1 = ci->conn_conf.connect_mode, r1 = ci->dynamic_roaming_connect_mode.load();
  bool home = ci->conn_status.is_roaming == 1;
  if (m1 != 1 || !((m0 == 0 && home) || (r0 != 1 && r1 == 1 && !home))) return 0;
  const user_wish before = take_wish(ci);
  // A wish its file cannot keep is not taken, so no call comes up that the next start would not
  // bring up again; nor does a mode stay that shows the call as coming up by itself: the request
  // is refused whole.
  if (!take_new_wish(ci, before, 2, 1)) {
    put_back_modes(ci, before_modes);
    req->error_code = -1;
    return 0;
  }
  if (ci->conn_status.wwan_status == E_WWAN_DISCONNECTED) kzr_oem_connection_judge_connect();
  return 0;
}

int kzr_oem_get_IPv4_address(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  req->error_code = 0;
  bool up = s.v4_status == E_WWAN_CONNECTED;
  answer_v4(req, CONN_PARAM_IPV4_ADDRESS, s.ipv4_address, up);
  if (up && s.ipv4_address == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get 46 addr failed");
    req->error_code = -1;
    return -1;
  }
  return 0;
}

int kzr_oem_get_IPv6_address(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  answer_v6(req, CONN_PARAM_IPV6_ADDRESS, s.ipv6_address, s.v6_status == E_WWAN_CONNECTED);
  req->error_code = 0;
  return 0;
}

int kzr_oem_get_primary_dns(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  answer_v4(req, CONN_PARAM_IPV4_PRI_DNS, s.ipv4_primary_dns, s.v4_status == E_WWAN_CONNECTED);
  req->error_code = 0;
  return 0;
}

int kzr_oem_get_secondary_dns(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  answer_v4(req, CONN_PARAM_IPV4_SEC_DNS, s.ipv4_secondary_dns, s.v4_status == E_WWAN_CONNECTED);
  req->error_code = 0;
  return 0;
}

int kzr_oem_get_IPv6_primary_dns(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  answer_v6(req, CONN_PARAM_IPV6_PRI_DNS, s.ipv6_primary_dns, s.v6_status == E_WWAN_CONNECTED);
  req->error_code = 0;
  return 0;
}

int kzr_oem_get_IPv6_secondary_dns(cmd_data* req, kzr_conn_info* ci) {
  const kzr_conn_status& s = ci->conn_status;
  answer_v6(req, CONN_PARAM_IPV6_SEC_DNS, s.ipv6_secondary_dns, s.v6_status == E_WWAN_CONNECTED);
  req->error_code = 0;
  return 0;
}

int kzr_oem_connection_empty_act(cmd_data*, kzr_conn_info*) { return 0; }

int kzr_oem_get_roam_conn_prompt(cmd_data* req, kzr_conn_info* ci) {
  kzr_conn_conf stored = ci->conn_conf;
  stored.roam_conn_prompt = 0;
  if (kzr_settings_load(ci->desc, &stored, CONN_CFG_ROAM_CONN_PROMPT) != 0) {
    req->error_code = -1;
    return 0;
  }
  answer_int(req, CONN_PARAM_ROAM_CONN_PROMPT, stored.roam_conn_prompt);
  req->error_code = 0;
  return 0;
}

int kzr_oem_set_roam_conn_prompt(cmd_data* req, kzr_conn_info* ci) {
  kzr_conn_conf stored = ci->conn_conf;
  stored.roam_conn_prompt = 0;
  if (kzr_web_req_int(req, MODULE_CONNECTION, CONN_PARAM_ROAM_CONN_PROMPT,
                      &stored.roam_conn_prompt) == KZR_WEB_BAD) {
    req->error_code = -1;
    return -1;
  }
  // A failed write is reported, not answered as success.
  if (kzr_settings_save(ci->desc, &stored, CONN_CFG_ROAM_CONN_PROMPT) != 0) {
    req->error_code = -1;
    return -1;
  }
  return 0;
}
