// What the data connection module offers the rest of the daemon: its indications as their
// subscribers read them (the connection status {MODULE_CONNECTION, KZR_CONN_STATUS_IND} and the
// change-profile request), start-up and the roaming connect mode the diagnostics read.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

enum kzr_wwan_status : int32_t {
  E_WWAN_DISCONNECTED = 0,
  E_WWAN_CONNECTING = 1,
  E_WWAN_CONNECTED = 2,
  E_WWAN_DISCONNECTING = 3,
};
// One past the last status: a status added above is one the writer walk must name.
constexpr int32_t E_WWAN_STATUS_COUNT = 4;

enum kzr_conn_ind : int32_t {
  KZR_CONN_STATUS_IND = 0,            // payload kzr_conn_status_ind_data
  KZR_CONN_CHANGE_PROFILE_IND = 1,    // no payload: the call wants the next profile
  KZR_CONN_WWAN_STATUS_IND = 2,       // payload kzr_conn_wwan_status_ind_data; to itself only
  KZR_CONN_MOBILE_AP_STATUS_IND = 3,  // payload one byte, 1 the mobile AP is up; to itself only
  KZR_CONN_IND_COUNT
};

// conn_type of a status: the first connected report after a drop nobody asked for.
constexpr int32_t KZR_CONN_TYPE_RECONNECTED = 2;

// 12 bytes, copied to every subscriber; the publisher leaves the last word unset.
struct kzr_conn_status_ind_data {
  int32_t conn_status;  // a kzr_wwan_status
  int32_t conn_type;
  int32_t reserved;
};
static_assert(sizeof(kzr_conn_status_ind_data) == 12);

// Start-up.
[[nodiscard]] int kzr_oem_connection_early_init();
[[nodiscard]] int kzr_oem_connection_init();
const kzr_oem_module* kzr_connection_module_record();

// Read from any thread.
[[nodiscard]] int32_t kzr_oem_connection_get_dynamic_roaming_connect_mode();

// A connect mode ("ConnMode") or roaming connect mode its setter takes: 0 to 2.
[[nodiscard]] bool kzr_conn_mode_ok(int64_t mode);
// The Connection row as the setters store it.
extern const kzr_settings_rule kzr_conn_config_rule;
