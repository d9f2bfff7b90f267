// The combined call status, its publication as {4,0} and its push to the web clients, and the
// two callbacks that carry the modem's status indications onto the module's queue.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/sock_srv.h"
#include "kzr_modules/connection/kzr_connection.h"

namespace {

constexpr uint32_t kWebIndConnStatus = 1;

// Dual stack: up as soon as either family is up, connecting while either is, disconnecting only
// when neither is coming up and one is going down. Rows v4_status, columns v6_status.
constexpr kzr_wwan_status kCombine[4][4] = {
    {E_WWAN_DISCONNECTED, E_WWAN_CONNECTING, E_WWAN_CONNECTED, E_WWAN_DISCONNECTING},
    {E_WWAN_CONNECTING, E_WWAN_CONNECTING, E_WWAN_CONNECTED, E_WWAN_CONNECTING},
    {E_WWAN_CONNECTED, E_WWAN_CONNECTED, E_WWAN_CONNECTED, E_WWAN_CONNECTED},
    {E_WWAN_DISCONNECTING, E_WWAN_CONNECTING, E_WWAN_CONNECTED, E_WWAN_DISCONNECTING},
};

void publish(int32_t ind_id, const void* payload, uint32_t len) {
  // The framework copies the payload for each subscriber and never writes it.
  const ind_data ind = {MODULE_CONNECTION, ind_id, const_cast<void*>(payload), len};
  kzr_oem_ind(&ind);
}

}  // namespace

void kzr_oem_update_wwan_status() {
  kzr_conn_info* info = kzr_oem_connection_get_info();
  kzr_conn_status& s = info->conn_status;
  switch (info->conn_conf.wwan_conn_ip_type) {
    case KZR_CONN_IP_V4: {
      std::lock_guard<std::mutex> lock(info->lock);
      s.wwan_status = s.v4_status;
      return;
    }
    case KZR_CONN_IP_V6: {
      std::lock_guard<std::mutex> lock(info->lock);
      s.wwan_status = s.v6_status;
      return;
    }
    case KZR_CONN_IP_V4V6: {
      auto v4 = static_cast<uint32_t>(s.v4_status), v6 = static_cast<uint32_t>(s.v6_status);
      if (v4 > 3 || v6 > 3) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                    "conn status error!!! wwan_conn_ip_type:%d, conn_status->v4_status:%d, "
                    "conn_status->v6_status:%d(0-disconnected,1-connecting,2-connected,"
                    "3-disconnecting)",
                    KZR_CONN_IP_V4V6, s.v4_status, s.v6_status);
        return;
      }
      std::lock_guard<std::mutex> lock(info->lock);
      s.wwan_status = kCombine[v4][v6];
      return;
    }
  }
}

void kzr_oem_conn_status_ind(int32_t conn_type) {
  kzr_wwan_status status = kzr_oem_connection_get_info()->conn_status.wwan_status;
  kzr_redirect_rules_proc(status);
  const kzr_conn_status_ind_data data = {status, conn_type, 0};
  publish(KZR_CONN_STATUS_IND, &data, sizeof data);
}

void kzr_redirect_rules_proc(int32_t status) {
  kzr_conn_info* info = kzr_oem_connection_get_info();
  if (status == info->last_pushed_status) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "error same status has been set, status: %d", status);
    return;
  }
  info->last_pushed_status = status;
  if (status != E_WWAN_DISCONNECTED && status != E_WWAN_CONNECTED) return;
  if (ind_msg_to_clients(kWebIndConnStatus, &status, sizeof status) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "connection status %d not pushed to the web clients", status);
}

void kzr_conn_status_ext_ind_cb(const kzr_conn_wwan_status_ind_data* status) {
  publish(KZR_CONN_WWAN_STATUS_IND, status, sizeof *status);
}

void kzr_mobile_ap_status_ext_ind_cb(uint8_t up) {
  publish(KZR_CONN_MOBILE_AP_STATUS_IND, &up, sizeof up);
}
