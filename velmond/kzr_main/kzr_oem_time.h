// The time module: once the data connection is up it has the NTP client set the clock, retries
// every 5 seconds on the timer thread until it is set, then publishes the sync-ready indication.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

// {MODULE_TIME, KZR_TIME_SYNC_READY_IND}: no payload, published once per run.
constexpr int32_t KZR_TIME_SYNC_READY_IND = 0;
constexpr uint32_t KZR_TIME_SYNC_PERIOD_SEC = 5;

[[nodiscard]] int kzr_oem_time_early_init();
[[nodiscard]] int kzr_oem_time_init();
[[nodiscard]] int kzr_oem_time_ind_cb_init();
void* kzr_oem_time_thread(void* arg);
[[nodiscard]] int kzr_time_cmd_proc(cmd_q_data* item);
[[nodiscard]] int kzr_oem_time_conn_status_ind_cb(ind_data* ind);
[[nodiscard]] int kzr_oem_time_ntp_sync_time_ind_cb(void* arg);
void kzr_oem_kzr_time_sync_ready_ind();
