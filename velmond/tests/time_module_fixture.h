// The real time module on its own thread, the data connection's publisher list for its status
// indication, and a usage module stand-in that counts the sync-ready indications.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_main/kzr_oem_time.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_timer.h"
#include "test_module.h"
#include "test_root.h"

inline std::atomic<int> time_ready_inds{0};
inline int time_test_on_ready(ind_data*, test_module_ctx*) {
  time_ready_inds++;
  return 0;
}

class TimeModule : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    StartTimeModule();
  }

  void StartTimeModule() {
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    static const kzr_module_ind ready_rows[] = {
        KZR_IND(MODULE_TIME, KZR_TIME_SYNC_READY_IND, time_test_on_ready)};
    static const kzr_ind_cb_row ready_row = {MODULE_TIME, KZR_TIME_SYNC_READY_IND, nullptr};
    KZR_IND_LIST(conn_publishers, MODULE_CONNECTION, KZR_CONN_IND_COUNT);
    ASSERT_EQ(kzr_oem_register_ind(&conn_publishers), 0);
    ASSERT_EQ(kzr_oem_time_early_init(), 0);
    ASSERT_EQ(kzr_oem_time_init(), 0);
    test_module_register(MODULE_USAGE, {.inds = ready_rows});
    ASSERT_EQ(kzr_oem_register_ind_cb(&ready_row, MODULE_USAGE), 0);
    // The module thread is serving once it answers: the NTP client's state is set up by then.
    ASSERT_EQ(Request(1).error_code, KZR_ERR_TIME_NO_ACT);
  }

  struct Answer {
    int32_t type;
    int32_t error_code;
    bool on_other_thread;
  };
  // Sends a request to the time module and waits for its answer.
  static Answer Request(int32_t act) {
    struct Waiter {
      std::atomic<bool> done{false};
      Answer answer{};
      pthread_t sender = pthread_self();
    } w;
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    item->src_m_id = MODULE_MAIN;
    item->dest_m_id = MODULE_TIME;
    item->act_id = act;
    auto* data = static_cast<cmd_data*>(item->data);
    data->error_code = 12345;
    data->user_data = &w;
    data->cb = [](cmd_q_data* it, void* user) {
      auto* w = static_cast<Waiter*>(user);
      w->answer = {it->type, static_cast<cmd_data*>(it->data)->error_code,
                   !pthread_equal(pthread_self(), w->sender)};
      w->done = true;
    };
    kzr_oem_send_cmd(item);
    EXPECT_TRUE(eventually([&w] { return w.done.load(); }));
    kzr_free_cmd_q_data(item);
    return w.answer;
  }

  // Hands the module a connection-status-shaped indication; publish = through the hub.
  static void Status(int32_t status, int32_t source = MODULE_CONNECTION, int32_t id = 0,
                     uint32_t len = sizeof(kzr_conn_status_ind_data), bool publish = false) {
    kzr_conn_status_ind_data payload = {status, 1, 0};
    ind_data ind = {source, id, &payload, len};
    if (publish)
      kzr_oem_ind(&ind);
    else
      ASSERT_EQ(kzr_oem_ind_notify(&ind, MODULE_TIME), 0);
  }
  static void Connected() { Status(E_WWAN_CONNECTED, MODULE_CONNECTION, 0, 12, true); }
};
