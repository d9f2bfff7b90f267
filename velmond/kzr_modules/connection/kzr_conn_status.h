// The data connection's status indication {MODULE_CONNECTION, KZR_CONN_STATUS_IND}, as its
// subscribers read it.
#pragma once

#include <cstdint>

enum kzr_wwan_status : int32_t {
  E_WWAN_DISCONNECTED = 0,
  E_WWAN_CONNECTING = 1,
  E_WWAN_CONNECTED = 2,
  E_WWAN_DISCONNECTING = 3,
};

constexpr int32_t KZR_CONN_STATUS_IND = 0;

// 12 bytes, copied to every subscriber; the publisher leaves the last word unset.
struct kzr_conn_status_ind_data {
  int32_t conn_status;  // a kzr_wwan_status
  int32_t conn_type;
  int32_t reserved;
};
static_assert(sizeof(kzr_conn_status_ind_data) == 12);
