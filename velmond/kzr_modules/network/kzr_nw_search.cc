// Manual network scan and registration: the web acts, the two asynchronous modem requests, their
// answers (on the modem's callback thread, published to the network thread as indications), the
// scan and registration guard timers and the handlers that store the outcome in the cache.
#include <algorithm>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_qmi/kzr_qmi_nas.h"

namespace {

constexpr uint32_t kScanTimeoutSec = 120;
constexpr uint32_t kRegistTimeoutSec = 60;
// The framework's code of an answer that arrived with its result, as a success.
constexpr qmi_client_error_type kAnswerWithResult = -11;

int32_t g_last_scan_mode = -1;  // network thread only

void publish(int32_t ind_id, void* data, uint32_t len) {
  const ind_data ind = {MODULE_NETWORK, ind_id, data, len};
  kzr_oem_ind(&ind);
}

[[nodiscard]] int scan_timeout_cb(void*) {
  publish(KZR_NW_SEARCH_TIMEOUT_IND, nullptr, 0);
  return 0;
}
[[nodiscard]] int regist_timeout_cb(void*) {
  publish(KZR_NW_REGIST_TIMEOUT_IND, nullptr, 0);
  return 0;
}

[[nodiscard]] bool answer_arrived(qmi_client_error_type err) {
  if (err == QMI_NO_ERR || err == kAnswerWithResult) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Transport ERROR CODE:%d\n", err);
  return false;
}

template <size_t N>
void set_text(char (&field)[N], const char* text) {
  memset(field, 0, N);
  strncpy(field, text, N - 1);
}

}  // namespace

void kzr_nw_scan_entry_names(const char* desc, size_t size, kzr_nw_scan_entry* e) {
  memset(e->name, 0, sizeof e->name);
  memset(e->short_name, 0, sizeof e->short_name);
  size_t len = strnlen(desc, size);
  e->name_len = static_cast<uint8_t>(std::min<size_t>(len, 255));
  if (size == 0) return;
  size_t l1 = std::min<size_t>(static_cast<uint8_t>(desc[0]), size - 1);
  memcpy(e->name, desc + 1, std::min(l1, sizeof e->name - 1));
  size_t at = 1 + l1;
  if (at >= size) return;
  size_t l2 = std::min<size_t>(static_cast<uint8_t>(desc[at]), size - at - 1);
  memcpy(e->short_name, desc + at + 1, std::min(l2, sizeof e->short_name - 1));
}

int kzr_search_network(int32_t nw_mode) {
  nas_perform_network_scan_req_msg_v01 req = {};
  req.network_type_valid = 1;
  req.network_type = kzr_nw_convert_to_nas_nw_type(nw_mode);
  if (kzr_qmi_nas_search_network(&req) != 0) return -1;
  // The scan begins here, on the network thread, before its answer can be handled: a published
  // begin could be queued behind a fast answer and mark a finished scan as searching again. So
  // the begin indication is never published and has no subscription.
  // A scan without its guard has been given up there: it failed.
  return kzr_nw_handle_begin_search_ind(nullptr, kzr_nw_get_local_cache()) == 0 ? 0 : -1;
}

int kzr_regist_nw(kzr_nw_scan_entry e) {
  nas_initiate_network_register_req_msg_v01 req = {};
  req.register_action = NAS_MANUAL_REGISTER_V01;
  req.manual_network_register_info_valid = 1;
  req.manual_network_register_info.mobile_country_code = e.mcc;
  req.manual_network_register_info.mobile_network_code = e.mnc;
  int32_t rat = e.rat;
  if (rat != NW_RAT_GSM && rat != NW_RAT_UMTS && rat != NW_RAT_LTE && rat != NW_RAT_TDSCDMA) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "radio_if_mode is not set");
    rat = -1;
  }
  req.manual_network_register_info.radio_access_technology = static_cast<uint32_t>(rat);
  if (e.mnc_pcs_flag) {
    req.mnc_includes_pcs_digit_valid = 1;
    req.mnc_includes_pcs_digit = e.mnc_pcs_flag;
  }
  if (kzr_qmi_nas_regist_nw(&req) != 0) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " Send regist QMI msg success ");
  return 0;
}

int kzr_nw_manual_scan_nw() {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  int32_t mode = c->nw_setting_param.nw_mode;
  // One awaited scan at a time: the list belongs to that scan. One its guard gave up no longer
  // counts; its answer, if it comes, is dropped.
  if ((mode == g_last_scan_mode && c->search_state == 1) || kzr_qmi_nas_scan_outstanding()) {
    return 6;
  }
  if (mode == KZR_NW_UNSET) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " Invalid network mode : return false ");
    return 3;
  }
  g_last_scan_mode = mode;
  memset(c->nw_list, 0, sizeof c->nw_list);
  c->nw_list_len = 0;
  if (kzr_search_network(mode) != 0) c->search_state = 3;
  return 0;
}

int kzr_nw_register(int32_t index) {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  if (index < 0 || index >= c->nw_list_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " invalid regist index:%d ", index);
    return -1;
  }
  if (kzr_qmi_nas_regist_outstanding()) return NW_ERR_CODE_REGISTER;
  if (kzr_regist_nw(c->nw_list[index]) != 0) {
    c->regist_index = -1;
    return NW_ERR_CODE_REGISTER;
  }
  c->sys_info.regist_status = 2;
  c->regist_state = 0;
  c->regist_index = index;
  c->regist_timer = {kRegistTimeoutSec, 0, 0, 0, regist_timeout_cb, nullptr};
  int rc = kzr_timer_start(&c->regist_timer);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start nw regist timer(%dS, %dnS), rc=%d\n",
                kRegistTimeoutSec, 0, rc);
  }
  return 0;
}

int kzr_nw_manual_scan_ext(cmd_data* req, kzr_nw_cache*) {
  req->error_code = kzr_nw_manual_scan_nw() == 0 ? 0 : NW_ERR_CODE_SCAN;
  return req->error_code == 0 ? 0 : -1;
}

// A registration that was not started is answered as failed: the web would otherwise poll the
// state of an earlier attempt.
int kzr_nw_register_ext(cmd_data* req, kzr_nw_cache*) {
  int32_t index = -1;
  int rc = kzr_web_req_int(req, MODULE_NETWORK, NW_PARAM_REGIST_INDEX, &index);
  if (rc != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Get regist parameter failed, ret1:%d\n", rc);
    req->error_code = NW_ERR_CODE_REGISTER;
    return -1;
  }
  req->error_code = kzr_nw_register(index) == 0 ? 0 : NW_ERR_CODE_REGISTER;
  return req->error_code == 0 ? 0 : -1;
}

void kzr_qmi_nas_search_result_cb(qmi_client_type, unsigned msg_id, void* resp, unsigned len, void*,
                                  qmi_client_error_type err) {
  if (!answer_arrived(err)) return;
  if (msg_id != QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Unknown msg_id %d\n", msg_id);
    return;
  }
  auto rec = std::make_unique<kzr_nw_search_result_ind_data>();
  const auto* r = static_cast<const nas_perform_network_scan_resp_msg_v01*>(resp);
  if (!r || len < sizeof *r || r->resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " The response is fail, result = %d\n", r ? r->resp.result : 0);
  } else if (!r->nas_3gpp_network_info_valid) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " Nas_3gpp_network_info_valid is invalid");
  } else {
    uint32_t count = std::min<uint32_t>(r->nas_3gpp_network_info_len, KZR_NW_LIST_MAX);
    // The technology and PCS lists go by position; one that is absent or short gives 0.
    uint32_t rats = r->nas_network_radio_access_technology_valid
                        ? r->nas_network_radio_access_technology_len
                        : 0;
    uint32_t pcs = r->mnc_includes_pcs_digit_valid ? r->mnc_includes_pcs_digit_len : 0;
    for (uint32_t i = 0; i < count; i++) {
      const nas_3gpp_network_info_type_v01& n = r->nas_3gpp_network_info[i];
      kzr_nw_scan_entry& e = rec->entries[i];
      e.mcc = n.mobile_country_code;
      e.mnc = n.mobile_network_code;
      e.status = kzr_nw_convert_nw_status(n.network_status);
      e.mnc_pcs_flag = i < pcs ? r->mnc_includes_pcs_digit[i].mnc_includes_pcs_digit : 0;
      e.rat = i < rats ? r->nas_network_radio_access_technology[i].rat : 0;
      kzr_nw_scan_entry_names(n.network_description, sizeof n.network_description, &e);
    }
    rec->count = static_cast<int32_t>(count);
  }
  rec->status = rec->count >= 1 ? 2 : 3;
  if (rec->count == 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " Network scan failed, no nw scaned");
  publish(KZR_NW_SEARCH_RESULT_IND, rec.get(), sizeof *rec);
}

void kzr_qmi_nas_regist_cb(qmi_client_type, unsigned msg_id, void* resp, unsigned, void*,
                           qmi_client_error_type err) {
  if (!answer_arrived(err) || msg_id != QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01) return;
  const auto* r = static_cast<const qmi_response_type_v01*>(resp);
  int32_t status = r && r->result == QMI_RESULT_SUCCESS_V01 ? 2 : 3;
  if (status == 3) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Regist qmi resp failed!!!");
  publish(KZR_NW_REGIST_RESULT_IND, &status, sizeof status);
}

int kzr_nw_handle_begin_search_ind(ind_data*, kzr_nw_cache* c) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " : Begin searching");
  c->search_state = 1;
  c->regist_index = -1;
  c->scan_timer = {kScanTimeoutSec, 0, 0, 0, scan_timeout_cb, nullptr};
  if (kzr_timer_start(&c->scan_timer) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " Start network scan timer fail");
    // Without its guard nothing would end the wait: the scan is given up at once.
    c->search_state = 3;
    kzr_qmi_nas_scan_abandon();
    return 1;
  }
  return 0;
}

int kzr_nw_handle_search_result_ind(ind_data* ind, kzr_nw_cache* c) {
  auto rec = std::make_unique<kzr_nw_search_result_ind_data>();
  if (!kzr_nw_ind_payload(ind, rec.get())) return -1;
  int32_t count = std::clamp(rec->count, 0, KZR_NW_LIST_MAX);
  int32_t sim_plmn = kzr_nw_plmn_key(c->sim_mcc, c->sim_mnc);
  for (int32_t i = 0; i < count; i++) {
    kzr_nw_scan_entry& e = rec->entries[i];
    // The configured names, applied here on the network thread that owns their lists.
    int32_t plmn = kzr_nw_plmn_number(e.mcc, e.mnc);
    kzr_nw_custom_nw_name("", plmn, e.short_name);
    kzr_nw_custom_nw_name("", plmn, e.name);
    if (c->sim_spn[0]) {
      kzr_nw_custom_nw_name(c->sim_spn, plmn, e.short_name);
      kzr_nw_custom_nw_name(c->sim_spn, plmn, e.name);
    }
    bool cdma_or_umts = e.rat == NW_RAT_CDMA_1X || e.rat == NW_RAT_HRPD || e.rat == NW_RAT_UMTS ||
                        e.rat == NW_RAT_TDSCDMA;
    if (cdma_or_umts &&
        kzr_network_compare_simplmn_netplmn(sim_plmn, kzr_nw_plmn_key(e.mcc, e.mnc))) {
      set_text(e.name, "Ovra");
      set_text(e.short_name, "Ovra");
      e.name_len = 9;
    }
  }
  c->nw_list_len = count;
  c->search_state = rec->status;
  memcpy(c->nw_list, rec->entries, sizeof(kzr_nw_scan_entry) * static_cast<size_t>(count));
  kzr_timer_stop(&c->scan_timer);
  return 0;
}

int kzr_nw_handle_search_timout_ind(ind_data*, kzr_nw_cache* c) {
  if (c->search_state == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Search timeout!!!");
    c->search_state = 3;
    kzr_qmi_nas_scan_abandon();
  }
  kzr_timer_stop(&c->scan_timer);
  return 0;
}

int kzr_nw_handle_regist_result_ind(ind_data* ind, kzr_nw_cache* c) {
  int32_t value = 0;
  if (!kzr_nw_ind_payload(ind, &value)) {
    c->sys_info.regist_status = 3;
    c->regist_state = 2;
    kzr_timer_stop(&c->regist_timer);
    return -1;
  }
  c->sys_info.regist_status = value;
  if (value != 3) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Regist failed, set auto %d", c->settings.registrestore);
  c->regist_state = 2;
  if (c->settings.registrestore == 0) kzr_nw_apply_set_auto();
  kzr_timer_stop(&c->regist_timer);
  return 0;
}

int kzr_nw_handle_regist_timout_ind(ind_data*, kzr_nw_cache* c) {
  if (c->sys_info.regist_status == 1) {
    c->regist_state = 1;
  } else {
    c->regist_state = 2;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Regist failed, set auto %d", c->settings.registrestore);
    if (c->settings.registrestore == 0) kzr_nw_apply_set_auto();
  }
  kzr_nw_end_regist_wait(c);
  return 0;
}

void kzr_nw_end_regist_wait(kzr_nw_cache* c) {
  kzr_timer_stop(&c->regist_timer);
  kzr_qmi_nas_regist_abandon();
}
