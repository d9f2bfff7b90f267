/*
 * Wraps the modem's messaging-service requests in plain functions for the SMS module. qmi_wms_init
 * waits for the service and registers the one client together with the callback that receives its
 * indications. The setting functions each fill a request, pass it to kzr_wms_send_sync and return
 * its rc, using the result's service flag to tell an error reported by the service from a failure
 * of the call itself. The only state kept between calls is the client handle and a small cache of
 * the service-centre address, which a successful set or an explicit reset marks stale.
 */
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms_qmi_internal.h"

// Null until qmi_client_init fills it in qmi_wms_init; nothing here releases it afterwards.
qmi_client_type kzr_wms_handle = nullptr;

namespace {

// -1 nothing fetched yet, 0 stale, 1 valid; changed on the SMS thread only.
int32_t kzr_cache_smsc_flag = -1;
// Counts the characters without a NUL; readers go by this length and terminate their own copy.
uint32_t kzr_cache_smsc_len = 0;
char kzr_cache_smsc[32];

// One less than the 21 characters an address may have, which leaves room for the "+" that
// qmi_set_smsc_address may add.
constexpr uint32_t kSmscMaxChars = 20;

// Ties the signal to a scope, so that the early return in qmi_wms_init also frees it. The notifier
// uses the signal, so the signal has to outlive it: the notifier is released before the function's
// end destroys this object.
struct Signal {
  Signal() { qmi_client_os_signal_init(&sig); }
  ~Signal() { qmi_client_os_signal_deinit(&sig); }
  qmi_client_os_params sig;
};

}  // namespace

int qmi_wms_init() {
  qmi_idl_service_object_type obj = wms_get_service_object_internal_v01(1, 24, 6);
  if (!obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# wms_get_service_object_v01 err.");
    return -1;
  }
  Signal signal;
  qmi_client_type notifier = nullptr;
  int rc = qmi_client_notifier_init(obj, &signal.sig, &notifier);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_client_notifier_init ERR = %d\n", rc);
    return rc;
  }
  // Start-up waits here until the modem lists the service; the notifier wakes the wait.
  unsigned count = 0;
  while (qmi_client_get_service_list(obj, nullptr, nullptr, &count) != QMI_NO_ERR) {
    (void)qmi_client_os_signal_wait(&signal.sig, 0);  // woken or not, the list is asked again
  }
  qmi_service_info info[1];
  // Goes in as the room in info and comes back as the number filled, so only one service instance
  // is taken even if count is larger.
  unsigned entries = 1;
  rc = qmi_client_get_service_list(obj, info, &entries, &count);
  if (rc != QMI_NO_ERR || entries == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# uim: qmi_client_get_service_list ERR = %d\n", rc);
    // A successful call that lists nothing would otherwise return 0 with no client registered.
    if (rc == QMI_NO_ERR) rc = QMI_SERVICE_ERR;
  } else {
    // From here on indications can arrive on the framework's thread, even before this function has
    // returned.
    rc = qmi_client_init(&info[0], obj, kzr_oem_sms_qmi_ind_handler, nullptr, nullptr,
                         &kzr_wms_handle);
    if (rc != QMI_NO_ERR) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_client_init ERR = %d\n", rc);
  }
  int released = qmi_client_release(notifier);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr# qmi_wms_init complete! returned rc = %d\n", released);
  // The caller learns whether the client runs, not whether the notifier went away.
  return rc;
}

int qmi_set_event_report() {
  wms_set_event_report_req_msg_v01 req = {};
  wms_set_event_report_resp_msg_v01 resp;
  // Optional QMI fields are sent only when their _valid flag is set; the value alone would be left
  // out of the request.
  req.report_mt_message_valid = 1;
  req.report_mt_message = 1;
  return kzr_wms_send_sync(QMI_WMS_SET_EVENT_REPORT_REQ_V01, &req, &resp).rc;
}

int qmi_get_routes(int32_t* storage) {
  if (!storage) return -1;
  wms_get_routes_resp_msg_v01 resp;
  kzr_wms_result r =
      kzr_wms_send_sync(QMI_WMS_GET_ROUTES_REQ_V01, static_cast<char*>(nullptr), &resp);
  if (r.rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_get_routes fail! returned rc = %d\n", r.rc);
    return r.rc;
  }
  // Entry 1 is where qmi_set_routes puts class 1, the first class that is stored; entry 0 is class
  // 0, which has no storage. A list of one entry still returns 0, so the caller should set
  // *storage beforehand.
  if (resp.route_list_len >= 2 && resp.route_list_len <= WMS_ROUTE_TUPLE_MAX_V01) {
    *storage = resp.route_list[1].route_storage;
  }
  return 0;
}

int qmi_set_routes(int32_t storage) {
  if (storage != WMS_STORAGE_TYPE_UIM_V01 && storage != WMS_STORAGE_TYPE_NV_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_set_routes >>>>>>>>>storage type ERR<<<<<<<<<<<!");
    return -1;
  }
  wms_set_routes_req_msg_v01 req = {};
  wms_set_routes_resp_msg_v01 resp;
  // Class 0 is shown, not kept: handed over in the event and acknowledged by the modem.
  req.route_list_tuple[0] = {WMS_MESSAGE_TYPE_POINT_TO_POINT_V01, 0, WMS_STORAGE_TYPE_NONE_V01,
                             WMS_ACTION_TRANSFER_AND_ACK_V01};
  // Runs over classes 1 to 3 and then "no class", so the class number is also the index of its
  // entry.
  for (uint32_t cls = 1; cls <= WMS_MESSAGE_CLASS_NONE_V01; cls++) {
    req.route_list_tuple[cls] = {WMS_MESSAGE_TYPE_POINT_TO_POINT_V01, cls, storage,
                                 WMS_ACTION_STORE_AND_NOTIFY_V01};
  }
  // Entry 0 plus the four filled by the loop; the length must change along with them.
  req.route_list_tuple_len = 5;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_SET_ROUTES_REQ_V01, &req, &resp);
  if (r.rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_set_routes fail! returned rc = %d\n", r.rc);
  return r.rc;
}

// Both results are zeroed first, so a failed request leaves 0 and 0. If the modem gives a size of
// 50 but no free count, the result is 50, 0 and -1: only the return code tells that from a full
// store.
int qmi_get_storage_state(int32_t storage, int32_t* max, int32_t* free_slots) {
  if (!max || !free_slots) return -1;
  *max = 0;
  *free_slots = 0;
  wms_get_store_max_size_req_msg_v01 req = {};
  wms_get_store_max_size_resp_msg_v01 resp;
  req.storage_type = storage;
  req.message_mode_valid = 1;
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_GET_STORE_MAX_SIZE_REQ_V01, &req, &resp);
  if (r.rc != 0) {
    if (!r.service)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_get_storage_state err, rc = %d\n", r.rc);
    return r.rc;
  }
  *max = static_cast<int32_t>(resp.mem_store_max_size);
  if (!resp.free_slots_valid) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# free_slots_valid err");
    return -1;
  }
  *free_slots = static_cast<int32_t>(resp.free_slots);
  return 0;
}

// Only a flag of 1 lets the cache answer, so the old text and length can stay in place.
void qmi_reset_smsc_cache() { kzr_cache_smsc_flag = 0; }

int qmi_get_smsc_address(char* out, size_t size) {
  // The full size is demanded however short the address is, because the cached copy below is made
  // without another check against size.
  if (!out || size < KZR_SMSC_ADDRESS_SIZE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# address is NULL when get smsc!\n");
    return -1;
  }
  if (kzr_cache_smsc_flag == 1) {
    // An empty address is cached with length 0 but never answered from here: each call asks the
    // modem again.
    if (kzr_cache_smsc_len != 0) {
      std::memcpy(out, kzr_cache_smsc, kzr_cache_smsc_len);
      out[kzr_cache_smsc_len] = '\0';
      return 0;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# Get smsc cache:kzr_cache_smsc_len is NULL!");
  }
  wms_get_smsc_address_resp_msg_v01 resp;
  kzr_wms_result r =
      kzr_wms_send_sync(QMI_WMS_GET_SMSC_ADDRESS_REQ_V01, static_cast<char*>(nullptr), &resp);
  if (r.rc != 0) {
    if (r.service)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_get_smsc_address failed, resp.error = %d\n", r.rc);
    return r.rc;
  }
  uint32_t n = resp.smsc_address.smsc_address_digits_len;
  // Checked before anything is copied, so a refused length leaves both out and the cache as they
  // were.
  if (n > WMS_ADDRESS_DIGIT_MAX_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "smsc address of %u characters refused\n", n);
    return -1;
  }
  std::memset(kzr_cache_smsc, 0, sizeof kzr_cache_smsc);
  if (n > 0) {
    std::memcpy(out, resp.smsc_address.smsc_address_digits, n);
    out[n] = '\0';
    std::memcpy(kzr_cache_smsc, resp.smsc_address.smsc_address_digits, n);
  }
  kzr_cache_smsc_len = n;
  kzr_cache_smsc_flag = 1;
  return 0;
}

int qmi_set_smsc_address(const char* address) {
  if (!address) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# address is NULL when set smsc!");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr# address is :%s\n", address);
  // Looks at no more than 21 characters, enough to tell that an address is over the limit.
  size_t len = strnlen(address, kSmscMaxChars + 1);
  if (len > kSmscMaxChars) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "#kzr# address is too long when set smsc!KZR_STRLEN(address) =%d,max is %d\n",
                static_cast<int>(std::strlen(address)), static_cast<int>(kSmscMaxChars));
    return -1;
  }
  wms_set_smsc_address_req_msg_v01 req = {};
  wms_set_smsc_address_resp_msg_v01 resp;
  size_t at = 0;
  // "12345" goes out as "+12345": the sign takes position 0 and the digits are copied from
  // position 1. With 20 digits the result is 21 characters long.
  if (address[0] != '+') req.smsc_address_digits[at++] = '+';
  std::memcpy(req.smsc_address_digits + at, address, len);
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_SET_SMSC_ADDRESS_REQ_V01, &req, &resp);
  if (r.rc != 0) {
    if (r.service) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_set_smsc_address failed, resp.error = %d\n", r.rc);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_set_smsc_address failed, rc = %d\n", r.rc);
    }
    return r.rc;
  }
  // The new text is not cached; the next get fetches the address as the modem holds it. After a
  // failed set the cache stays in use.
  kzr_cache_smsc_flag = 0;
  return 0;
}

int qmi_get_sms_parameters(wms_get_sms_parameters_resp_msg_v01* answer) {
  if (!answer) return -1;
  wms_get_sms_parameters_req_msg_v01 req = {};
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_GET_SMS_PARAMETERS_REQ_V01, &req, answer);
  // Only an error from the service is logged here; a failure of the call shows in the return code
  // alone.
  if (r.service) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# get_sms_parameters resp err = %d\n", r.rc);
  return r.rc;
}

int qmi_sms_get_validity_period(uint8_t* vp) {
  if (!vp) return -1;
  wms_get_sms_parameters_req_msg_v01 req = {};
  wms_get_sms_parameters_resp_msg_v01 resp = {};
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_GET_SMS_PARAMETERS_REQ_V01, &req, &resp);
  if (r.rc != 0) {
    if (r.service) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# QMI_WMS_GET_SMS_PARAMETERS_REQ_V01 resp err = %d\n",
                  r.rc);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_sms_get_validity_period failed, rc = %d\n", r.rc);
    }
    return r.rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "validity_valid = %d,validity=%d\n", resp.params.validity_valid,
              resp.params.validity);
  // The request can succeed without a validity period in the answer; that gives -1 and leaves *vp
  // unwritten.
  if (!resp.params.validity_valid) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_sms_get_validity_period failed, validity not valid");
    return -1;
  }
  *vp = resp.params.validity;
  return 0;
}

int qmi_sms_set_validity_period(uint8_t vp) {
  wms_set_sms_parameters_req_msg_v01 req = {};
  wms_set_sms_parameters_resp_msg_v01 resp;
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  // The request starts zeroed, so validity is the only parameter marked as present.
  req.params.validity_valid = 1;
  req.params.validity = vp;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_SET_SMS_PARAMETERS_REQ_V01, &req, &resp);
  if (r.rc != 0) {
    if (r.service) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# QMI_WMS_SET_SMS_PARAMETERS_REQ_V01 resp err = %d\n",
                  r.rc);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_sms_set_validity_period failed, rc = %d\n", r.rc);
    }
  }
  return r.rc;
}
