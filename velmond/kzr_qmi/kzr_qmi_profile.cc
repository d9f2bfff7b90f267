/*
 * Reads and writes the modem's 3GPP data profiles over the data service's client, translating
 * between kzr_profile_info records and QMI messages. Writers check and convert each text or
 * address before anything is sent, so a refused field leaves the modem untouched. Readers fill the
 * caller's record or list only after a successful answer. The functions borrow the handle of the
 * wds client, which must be started first. Modifying a profile also updates the attach profile and
 * the manual name servers.
 */
#include "kzr_qmi/kzr_qmi_profile.h"

#include <arpa/inet.h>

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_util.h"
#include "kzr_qmi/kzr_qmi_wds.h"

namespace {

// Requests are synchronous, so a silent modem can hold the calling thread for up to 100 seconds.
constexpr uint32_t kTimeoutMs = 100000;
constexpr uint8_t kAttachProfile = 2;
constexpr const char* kAttachProfileName = "profile2";

// Holds no client of its own; its handle is refreshed by each call of kzr_qmi_get_profile_info.
kzr_qmi_info g_profile_info;

// Sends one profile request on the data service's client: 0, or -1 logged.
template <typename Resp>
[[nodiscard]] int send_raw(uint16_t msg_id, void* req, uint32_t req_len, Resp* resp) {
  // Fetched for each request rather than cached, so that a data service client started or stopped
  // in between is noticed.
  qmi_client_type handle = kzr_qmi_get_profile_info()->client_handle;
  if (!handle) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the data service client is not started");
    return -1;
  }
  int rc = qmi_client_send_msg_sync(handle, msg_id, req, req_len, resp, sizeof *resp, kTimeoutMs);
  if (rc != QMI_NO_ERR || resp->resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "send_error=%d, resp_result=%d, resp_error=0x%x", rc,
                resp->resp.result, resp->resp.error);
    return -1;
  }
  return 0;
}

template <typename Req, typename Resp>
[[nodiscard]] int send(uint16_t msg_id, Req* req, Resp* resp) {
  return send_raw(msg_id, req, sizeof *req, resp);
}

[[nodiscard]] int invalid() {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
  return -1;
}

// Serves both the PDP type and the authentication preference. When modifying, a value outside 0 to
// 3, such as -1, leaves the valid flag at 0, so that setting is not sent.
[[nodiscard]] bool in_range(int32_t v) { return v >= 0 && v <= 3; }

// An address text that does not parse is refused rather than written to the modem as another
// address.
[[nodiscard]] bool put_ipv4(const char* text, uint8_t* valid, uint32_t* field) {
  // An empty text is no error: the valid flag stays 0 and the address is left out of the request.
  if (!text[0]) return true;
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid IPv4 address in the profile");
    return false;
  }
  *valid = 1;
  *field = kzr_qmi_swap32(a.s_addr);
  return true;
}

[[nodiscard]] bool put_ipv6(const char* text, uint8_t* valid, uint8_t* field) {
  if (!text[0]) return true;
  // No swap here: an IPv6 address is 16 bytes in network order on both sides, so inet_pton writes
  // straight into the message field.
  if (inet_pton(AF_INET6, text, field) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid IPv6 address in the profile");
    return false;
  }
  *valid = 1;
  return true;
}

void get_ipv4(uint8_t valid, uint32_t value, char* out, size_t size) {
  if (!valid) return;
  struct in_addr a = {kzr_qmi_swap32(value)};
  inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size));
}

void get_ipv6(uint8_t valid, const uint8_t* value, char* out, size_t size) {
  if (valid) inet_ntop(AF_INET6, value, out, static_cast<socklen_t>(size));
}

// What a read answers with: a modem text longer than the record's field is shown cut.
template <size_t N>
void get_text(uint8_t valid, const char (&field)[N], char* out, size_t size) {
  // strnlen bounds the read, because a text that fills the modem's field may have no terminator.
  if (valid) kzr_str_copy_cut(out, size, std::string_view(field, strnlen(field, N)));
}

// The settings a read answers with, into a zeroed record.
template <typename Resp>
void fill_record(const Resp& r, kzr_profile_info* p, bool addresses) {
  // Fields the modem did not mark valid are skipped, so the zeroing done by the caller is what
  // makes them read as empty or 0. It does not set the id, since the caller knows the index. Both
  // answer types used here need the same member names, as the template compiles the address part
  // even where it is switched off.
  get_text(r.profile_name_valid, r.profile_name, p->name, sizeof p->name);
  get_text(r.apn_name_valid, r.apn_name, p->apn, sizeof p->apn);
  get_text(r.username_valid, r.username, p->user, sizeof p->user);
  get_text(r.password_valid, r.password, p->psw, sizeof p->psw);
  if (r.authentication_preference_valid) p->protocol = r.authentication_preference;
  if (r.pdp_type_valid) p->ip = static_cast<int32_t>(r.pdp_type);
  if (!addresses) return;
  get_ipv4(r.ipv4_address_preference_valid, r.ipv4_address_preference, p->addr, sizeof p->addr);
  get_ipv4(r.primary_DNS_IPv4_address_preference_valid, r.primary_DNS_IPv4_address_preference,
           p->pri_v4_dns, sizeof p->pri_v4_dns);
  get_ipv4(r.secondary_DNS_IPv4_address_preference_valid, r.secondary_DNS_IPv4_address_preference,
           p->sec_v4_dns, sizeof p->sec_v4_dns);
  get_ipv6(r.primary_DNS_IPv6_address_preference_valid, r.primary_DNS_IPv6_address_preference,
           p->pri_v6_dns, sizeof p->pri_v6_dns);
  get_ipv6(r.secondary_DNS_IPv6_address_preference_valid, r.secondary_DNS_IPv6_address_preference,
           p->sec_v6_dns, sizeof p->sec_v6_dns);
}

// A text the request's field cannot hold whole is refused: the modem would keep another one.
template <size_t N>
[[nodiscard]] bool put_text(const char* text, uint8_t* valid, char (&field)[N]) {
  *valid = 1;
  // An empty text still counts as valid, which sends an empty value and so clears the setting;
  // callers that want to keep the old one test for empty first. The flag is set even when the copy
  // is refused, so a false result must stop the request.
  return kzr_str_copy(field, N, text) == 0;
}

}  // namespace

kzr_qmi_info* kzr_qmi_get_profile_info() {
  g_profile_info.client_handle = wds_qmi_get_handle();
  return &g_profile_info;
}

// Swaps unconditionally, and swapping twice restores the value, which is why one function serves
// both directions.
uint32_t kzr_qmi_swap32(uint32_t value) { return __builtin_bswap32(value); }

void kzr_qmi_print_profile(const wds_modify_profile_settings_req_msg_v01* req) {
  // Nothing is formatted unless the lowest log level is on. The user name and password appear only
  // as set or empty.
  if (!req || kzr_oem_log_level.load() != KZR_OEM_LOG_LOW) return;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "type=%d, index=%d, name=%s, apn=%s", req->profile.profile_type,
              req->profile.profile_index, req->profile_name, req->apn_name);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "username=%s, password=%s, authentication=%d(valid=%d), pdp=%d",
              req->username[0] ? "***" : "", req->password[0] ? "***" : "",
              req->authentication_preference, req->authentication_preference_valid, req->pdp_type);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ipv4_addr=0x%x(valid=%d), pri_dns=0x%x, sec_dns=0x%x",
              req->ipv4_address_preference, req->ipv4_address_preference_valid,
              req->primary_DNS_IPv4_address_preference, req->secondary_DNS_IPv4_address_preference);
}

// The answer must fit whole with its terminator: with size 4, a three-character name is copied and
// a four-character one is refused. On failure the caller's buffer is not written.
int kzr_qmi_get_lte_attach_apn(char* apn, int32_t size) {
  if (!apn || size < 1) return invalid();
  wds_get_lte_attach_params_resp_msg_v01 resp = {};
  // This request has no body, hence the null pointer and zero length, which the typed send wrapper
  // cannot express.
  if (send_raw(QMI_WDS_GET_LTE_ATTACH_PARAMS_REQ_V01, nullptr, 0, &resp) != 0) {
    return -1;
  }
  size_t len = strnlen(resp.apn_string, sizeof resp.apn_string);
  if (!resp.apn_string_valid || len >= static_cast<size_t>(size)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "apn_valid=%d, apn_len=%d, apn_buffer_size=%d",
                resp.apn_string_valid, static_cast<int>(len), size);
    return -1;
  }
  std::memcpy(apn, resp.apn_string, len);
  apn[len] = '\0';
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "lte_attach_apn=%s", apn);
  return 0;
}

int kzr_qmi_create_attach_profile() {
  wds_create_profile_req_msg_v01 req = {};
  req.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  if (!put_text(kAttachProfileName, &req.profile_name_valid, req.profile_name)) return -1;
  req.pdp_type_valid = 1;
  req.pdp_type = WDS_PDP_TYPE_PDP_IPV4V6_V01;
  // The name itself stays zeroed, so the profile is created with an explicitly empty APN rather
  // than with none given.
  req.apn_name_valid = 1;
  wds_create_profile_resp_msg_v01 resp = {};
  return send(QMI_WDS_CREATE_PROFILE_REQ_V01, &req, &resp);
}

// Carries over only the PDP type and the fixed attach name. The record's APN, user, password and
// addresses are not passed on.
int kzr_qmi_modify_attach_profile(const kzr_profile_info* profile) {
  if (!profile) return invalid();
  wds_modify_profile_settings_req_msg_v01 req = {};
  req.profile = {WDS_PROFILE_TYPE_3GPP_V01, kAttachProfile};
  // The record's name only decides whether a name is sent; the text written is the fixed one, not
  // the record's.
  if (profile->name[0] && !put_text(kAttachProfileName, &req.profile_name_valid, req.profile_name))
    return -1;
  if (in_range(profile->ip)) {
    req.pdp_type_valid = 1;
    req.pdp_type = static_cast<uint32_t>(profile->ip);
  }
  kzr_qmi_print_profile(&req);
  wds_modify_profile_settings_resp_msg_v01 resp = {};
  return send(QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, &req, &resp);
}

int kzr_qmi_modify_profile(const kzr_profile_info* profile) {
  if (!profile) return invalid();
  wds_modify_profile_settings_req_msg_v01 req = {};
  // The message carries the index in one byte, so the id must lie within 0 to 255.
  req.profile = {WDS_PROFILE_TYPE_3GPP_V01, static_cast<uint8_t>(profile->id)};
  if (profile->name[0] && !put_text(profile->name, &req.profile_name_valid, req.profile_name))
    return -1;
  // APN, user and password are sent even when empty, so clearing them in the record clears them in
  // the modem. An empty name, by contrast, keeps the old one.
  if (!put_text(profile->apn, &req.apn_name_valid, req.apn_name)) return -1;
  if (!put_text(profile->user, &req.username_valid, req.username)) return -1;
  if (!put_text(profile->psw, &req.password_valid, req.password)) return -1;
  if (in_range(profile->protocol)) {
    req.authentication_preference_valid = 1;
    req.authentication_preference = static_cast<uint8_t>(profile->protocol);
  }
  if (in_range(profile->ip)) {
    req.pdp_type_valid = 1;
    req.pdp_type = static_cast<uint32_t>(profile->ip);
  }
  // The chain stops at the first text that does not parse, and the function returns before
  // sending, so no partial set of addresses reaches the modem.
  if (!put_ipv4(profile->addr, &req.ipv4_address_preference_valid, &req.ipv4_address_preference) ||
      !put_ipv4(profile->pri_v4_dns, &req.primary_DNS_IPv4_address_preference_valid,
                &req.primary_DNS_IPv4_address_preference) ||
      !put_ipv4(profile->sec_v4_dns, &req.secondary_DNS_IPv4_address_preference_valid,
                &req.secondary_DNS_IPv4_address_preference) ||
      !put_ipv6(profile->pri_v6_dns, &req.primary_DNS_IPv6_address_preference_valid,
                req.primary_DNS_IPv6_address_preference) ||
      !put_ipv6(profile->sec_v6_dns, &req.secondary_DNS_IPv6_address_preference_valid,
                req.secondary_DNS_IPv6_address_preference)) {
    return -1;
  }
  kzr_qmi_print_profile(&req);
  wds_modify_profile_settings_resp_msg_v01 resp = {};
  if (send(QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, &req, &resp) != 0) return -1;
  // The call's profile is set: the attach profile and the manual name servers follow it where
  // they can, and a failure of either is said, as the call still comes up on its profile.
  if (kzr_qmi_modify_attach_profile(profile) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "attach profile not updated");
  // Takes the record's IPv4 server texts as they are; they have passed put_ipv4 by now, so each is
  // either empty or a valid address.
  if (kzr_write_resolv_manual_conf(profile->pri_v4_dns, profile->sec_v4_dns) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "manual name servers not written");
  return 0;
}

int kzr_qmi_get_profile_setting(int32_t index, kzr_profile_info* profile) {
  if (!profile) return invalid();
  wds_get_profile_settings_req_msg_v01 req = {};
  req.profile = {WDS_PROFILE_TYPE_3GPP_V01, static_cast<uint8_t>(index)};
  // 540 bytes: off the module thread's 64 KiB stack.
  auto* resp = new wds_get_profile_settings_resp_msg_v01();
  int rc = send(QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01, &req, resp);
  if (rc == 0) {
    // Cleared only after success, so a failed read leaves the caller's record as it was.
    std::memset(profile, 0, sizeof *profile);
    profile->id = index;
    fill_record(*resp, profile, true);
  }
  delete resp;
  return rc;
}

int kzr_qmi_get_profile_list(uint32_t* count, int32_t* indexes, uint32_t capacity) {
  if (!count || !indexes || capacity == 0) return invalid();
  wds_get_profile_list_req_msg_v01 req = {};
  req.profile_type_valid = 1;
  req.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  auto* resp = new wds_get_profile_list_resp_msg_v01();
  int rc = send(QMI_WDS_GET_PROFILE_LIST_REQ_V01, &req, resp);
  if (rc == 0) {
    uint32_t n = resp->profile_list_len;
    // The length is limited first by the answer's array and then by the caller's. With 6 profiles
    // and a capacity of 4, the first 4 indexes are copied and count becomes 4, so count is what
    // was stored, not what the modem has.
    if (n > QMI_WDS_PROFILE_LIST_MAX_V01) n = QMI_WDS_PROFILE_LIST_MAX_V01;
    if (n > capacity) n = capacity;
    for (uint32_t i = 0; i < n; i++) indexes[i] = resp->profile_list[i].profile_index;
    *count = n;
  }
  delete resp;
  return rc;
}

int kzr_qmi_delete_profile(int32_t index) {
  wds_delete_profile_req_msg_v01 req = {};
  req.profile = {WDS_PROFILE_TYPE_3GPP_V01, static_cast<uint8_t>(index)};
  wds_delete_profile_resp_msg_v01 resp = {};
  return send(QMI_WDS_DELETE_PROFILE_REQ_V01, &req, &resp);
}

int kzr_qmi_create_profile(const kzr_profile_info* profile) {
  if (!profile) return invalid();
  wds_create_profile_req_msg_v01 req = {};
  req.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  // Unlike modifying, empty texts are left out here, as a new profile has no old value to clear.
  // The record's addresses are not sent either; setting them takes a later modify.
  if (profile->name[0] && !put_text(profile->name, &req.profile_name_valid, req.profile_name))
    return -1;
  if (profile->apn[0] && !put_text(profile->apn, &req.apn_name_valid, req.apn_name)) return -1;
  if (profile->user[0] && !put_text(profile->user, &req.username_valid, req.username)) return -1;
  if (profile->psw[0] && !put_text(profile->psw, &req.password_valid, req.password)) return -1;
  req.pdp_type_valid = 1;
  // PDP type and authentication are sent as they stand, without the range test used when
  // modifying, so the record must hold real values for both.
  req.pdp_type = static_cast<uint32_t>(profile->ip);
  req.authentication_preference_valid = 1;
  req.authentication_preference = static_cast<uint8_t>(profile->protocol);
  wds_create_profile_resp_msg_v01 resp = {};
  return send(QMI_WDS_CREATE_PROFILE_REQ_V01, &req, &resp);
}

int kzr_qmi_set_default_profile_index(int32_t index) {
  wds_set_default_profile_num_req_msg_v01 req = {};
  // The type and family pair must match the one in kzr_qmi_get_default_profile_index, or the two
  // would refer to different defaults.
  req.profile_identifier = {WDS_PROFILE_TYPE_3GPP_V01, WDS_PROFILE_FAMILY_SERIAL_V01,
                            static_cast<uint8_t>(index)};
  wds_set_default_profile_num_resp_msg_v01 resp = {};
  return send(QMI_WDS_SET_DEFAULT_PROFILE_NUM_REQ_V01, &req, &resp);
}

int kzr_qmi_get_default_profile_index(int32_t* index) {
  if (!index) return invalid();
  wds_get_default_profile_num_req_msg_v01 req = {};
  req.profile = {WDS_PROFILE_TYPE_3GPP_V01, WDS_PROFILE_FAMILY_SERIAL_V01};
  wds_get_default_profile_num_resp_msg_v01 resp = {};
  // The output is written only after this succeeds, so a failed read leaves the caller's index
  // unchanged.
  if (send(QMI_WDS_GET_DEFAULT_PROFILE_NUM_REQ_V01, &req, &resp) != 0) return -1;
  *index = resp.profile_index;
  return 0;
}

int kzr_qmi_get_default_setting(kzr_profile_info* profile) {
  if (!profile) return invalid();
  wds_get_default_settings_req_msg_v01 req = {WDS_PROFILE_TYPE_3GPP_V01};
  auto* resp = new wds_get_default_settings_resp_msg_v01();
  int rc = send(QMI_WDS_GET_DEFAULT_SETTINGS_REQ_V01, &req, resp);
  if (rc == 0) {
    std::memset(profile, 0, sizeof *profile);
    // The addresses are left out and the id stays 0 from the clearing, as these settings belong to
    // no numbered profile.
    fill_record(*resp, profile, false);
  }
  delete resp;
  return rc;
}
