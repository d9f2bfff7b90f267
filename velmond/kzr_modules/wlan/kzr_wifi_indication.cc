// The Wi-Fi indications: the one payload record and its sender, and the module's subscriptions
// (its own restart, the SIM's country code, the data connection's status).
#include <atomic>
#include <cstring>
#include <mutex>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

kzr_wifi_ind_data wifi_ind_data;
// Senders run on the module's thread, the station-event thread and timer callbacks: the store and
// the hub's copies happen together, so each copy holds the value its own id was sent with.
std::mutex wifi_ind_lock;
std::atomic<int32_t> last_conn_status{E_WWAN_DISCONNECTED};

constexpr int kCountryRows = 20;
}  // namespace

void kzr_wifi_ind_send(int id, int value) {
  std::lock_guard<std::mutex> guard(wifi_ind_lock);
  switch (id) {
    case KZR_WIFI_STATUS_IND:
      wifi_ind_data.wifi_status = value;
      break;
    case KZR_WIFI_WPS_IND:
      wifi_ind_data.wps_status = value;
      break;
    case KZR_WIFI_STA_NUM_IND:
      wifi_ind_data.sta_num = static_cast<uint8_t>(value & 0xff);
      break;
    case KZR_WIFI_NO_CLIENT_OVERTIME_IND:
    case KZR_WIFI_CLIENT_BACK_IND:
      wifi_ind_data.no_client_overtime = value;
      break;
    case KZR_WIFI_MODEM_LPM_IND:
      wifi_ind_data.modem_lpm = value != 0 ? 1 : 0;
      break;
    case KZR_WIFI_LED_STANDBY_IND:
      wifi_ind_data.led_standby = static_cast<uint8_t>(value & 0xff);
      break;
    case KZR_WIFI_RESTART_IND:
      break;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_ind_send invalid id %d\n", id);
      return;
  }
  const ind_data ind = {MODULE_WIFI, id, &wifi_ind_data, sizeof wifi_ind_data};
  kzr_oem_ind(&ind);
}

int kzr_wifi_ind_usim_chg_countrycode_ind_handler(ind_data* ind) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  if (!ind || !ind->data || ind->len < sizeof(int32_t)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter\n", __func__);
    return -1;
  }
  char rows[kCountryRows][KZR_SPLIT_ROW_SIZE] = {};
  int count = 0;
  if (kzr_string_split_and_skip_space(c->CountryCodeList, ',', rows, kCountryRows, &count) != 0)
    count = 0;
  int32_t index;
  memcpy(&index, ind->data, sizeof index);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "(wifi_config_data->country_list=%s dest_str0=%s\n",
              c->CountryCodeList, rows[0]);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "iccid_chg_countrycode_id=%d\n", index);
  if (index < 0 || count <= 0 || index >= count) return 0;
  const char* code = rows[index];
  // The APs take the entry's first two letters, as a code they can write.
  char kept[3];
  if (!kzr_wifi_country_code(std::string_view(code, strnlen(code, 2)), kept)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "country list entry %d is no country code\n", index);
    return 0;
  }
  for (int32_t ap_id = 0; ap_id < KZR_WIFI_AP_COUNT; ap_id++) {
    memcpy(info->ap[ap_id].CountryCode, kept, sizeof kept);
    // The column keeps the code the AP takes, the one the column's check accepts.
    int32_t col =
        WIFI_INFO_COL_AP_FIRST + ap_id * WIFI_INFO_COLS_PER_AP + WIFI_INFO_AP_POS_COUNTRY_CODE;
    for (const auto& column : kzr_wifi_info_table.columns) {
      if (column.id == col && kzr_settings_put_value(kzr_wifi_info_table.table, column.name, kept,
                                                     KZR_DB_TYPE_STRING) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "country code of AP %d cannot be stored\n", ap_id);
    }
  }
  return 0;
}

int kzr_wifi_ind_config_restart_wifi_ind_handler(ind_data* ind) {
  if (!ind || !ind->data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter\n", __func__);
    return -1;
  }
  if (ind->ind_id != KZR_WIFI_RESTART_IND) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s ind->ind_id = 0x%x Invalid parameter\n", __func__,
                ind->ind_id);
    return 0;
  }
  // A restart that fails is reported off where it fails.
  return kzr_wifi_config_do_restart();
}

int kzr_wifi_ind_conn_status_ind_handler(ind_data* ind) {
  if (!ind || !ind->data || ind->len < sizeof(int32_t)) return -1;
  int32_t status;
  memcpy(&status, ind->data, sizeof status);
  last_conn_status.store(status);
  return 0;
}

int kzr_wifi_ind_get_conn_status() { return last_conn_status.load() == E_WWAN_CONNECTED ? 1 : 0; }
