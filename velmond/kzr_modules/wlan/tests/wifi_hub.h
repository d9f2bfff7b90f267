// The Wi-Fi back end on the real indication hub: the module's publisher list, its subscription
// rows served by a module thread of their own, and an observer subscribed to every {7, id}.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_timer.h"
#include "test_module.h"
#include "wifi_test_root.h"

// One indication the observer got: its id and its copy of the record.
struct WifiPub {
  int32_t id;
  kzr_wifi_ind_data data;
};

inline std::mutex wifi_pubs_mu;
inline std::condition_variable wifi_pubs_cv;
inline std::vector<WifiPub> wifi_pubs;

inline int wifi_hub_observe(ind_data* ind, test_module_ctx*) {
  WifiPub p = {ind->ind_id, {}};
  EXPECT_EQ(ind->len, sizeof p.data);
  memcpy(&p.data, ind->data, std::min<size_t>(ind->len, sizeof p.data));
  std::lock_guard<std::mutex> lock(wifi_pubs_mu);
  wifi_pubs.push_back(p);
  wifi_pubs_cv.notify_all();
  return 0;
}

template <typename Base>
class WifiHubOf : public WifiRootOf<Base> {
 protected:
  // The observer's module: one that subscribes to no Wi-Fi indication in the daemon.
  static constexpr int32_t kObserver = MODULE_DEBUG;
  static constexpr int32_t kMarkerId = KZR_WIFI_CLIENT_BACK_IND;

  void SetUp() override {
    WifiRootOf<Base>::SetUp();
    if (start_timers_) {
      ASSERT_EQ(kzr_timer_init(), 0);
    }
    kzr_thread_info_lock_init();
    KZR_IND_LIST(usim_pubs, MODULE_USIM, KZR_USIM_IND_COUNT);
    KZR_IND_LIST(conn_pubs, MODULE_CONNECTION, KZR_CONN_IND_COUNT);
    ASSERT_EQ(kzr_oem_register_ind(&usim_pubs), 0);
    ASSERT_EQ(kzr_oem_register_ind(&conn_pubs), 0);
    ASSERT_EQ(kzr_oem_wifi_early_init(), 0);
    const kzr_oem_module* wifi = kzr_wifi_module_record();
    test_module_register(MODULE_WIFI, {.inds = wifi->inds});
    for (const auto& row : wifi->inds) {
      const kzr_ind_cb_row sub = {row.module_id, row.ind_id, nullptr};
      ASSERT_EQ(kzr_oem_register_ind_cb(&sub, MODULE_WIFI), 0);
    }
    static std::vector<kzr_module_ind> rows;
    rows.clear();
    for (int32_t id = 0; id < KZR_WIFI_IND_COUNT; id++)
      rows.push_back(KZR_IND(MODULE_WIFI, id, wifi_hub_observe));
    test_module_register(kObserver, {.inds = rows});
    for (int32_t id = 0; id < KZR_WIFI_IND_COUNT; id++) {
      const kzr_ind_cb_row sub = {MODULE_WIFI, id, nullptr};
      ASSERT_EQ(kzr_oem_register_ind_cb(&sub, kObserver), 0);
    }
    // A fresh root's chip (the iwpriv family) with its driver loaded and wlan0 down.
    ASSERT_EQ(kzr_wifi_rtl_get_mod_name(), 1);
    TestRoot::Write("/var/standin/ifaces", "wlan0 down 00:e0:4c:00:00:01\n");
  }

  void TearDown() override {
    // Nothing of the module's may still run once the root is gone.
    kzr_wifi_config_test_reset();
    EXPECT_TRUE(test_module_barrier(MODULE_WIFI));
    WifiRootOf<Base>::TearDown();
  }

  // What the observer got up to a marker sent now, which is then dropped; the list is emptied.
  static std::vector<WifiPub> Pubs() {
    static int marker = 1000;
    int m = ++marker;
    kzr_wifi_ind_send(kMarkerId, m);
    std::unique_lock<std::mutex> lock(wifi_pubs_mu);
    bool seen = wifi_pubs_cv.wait_for(lock, std::chrono::seconds(30), [m] {
      for (const auto& p : wifi_pubs)
        if (p.id == kMarkerId && p.data.no_client_overtime == m) return true;
      return false;
    });
    EXPECT_TRUE(seen);
    std::vector<WifiPub> out;
    for (const auto& p : wifi_pubs)
      if (p.id != kMarkerId) out.push_back(p);
    wifi_pubs.clear();
    return out;
  }
  static std::vector<int32_t> IdsOf(const std::vector<WifiPub>& pubs) {
    std::vector<int32_t> ids;
    for (const auto& p : pubs) ids.push_back(p.id);
    return ids;
  }
  // Waits until the observer got an indication of that id; false after 30 s.
  static bool WaitFor(int32_t id) {
    std::unique_lock<std::mutex> lock(wifi_pubs_mu);
    return wifi_pubs_cv.wait_for(lock, std::chrono::seconds(30), [id] {
      for (const auto& p : wifi_pubs)
        if (p.id == id) return true;
      return false;
    });
  }
  // Waits until the observer got n indications of that id; false after 30 s.
  static bool WaitCount(int32_t id, size_t n) {
    std::unique_lock<std::mutex> lock(wifi_pubs_mu);
    return wifi_pubs_cv.wait_for(lock, std::chrono::seconds(30), [id, n] {
      size_t seen = 0;
      for (const auto& p : wifi_pubs) seen += p.id == id;
      return seen >= n;
    });
  }
  // Everything queued to the Wi-Fi module's thread so far has been served.
  static void WifiBarrier() { ASSERT_TRUE(test_module_barrier(MODULE_WIFI)); }
  static void Publish(int32_t module, int32_t id, const void* payload, uint32_t len) {
    const ind_data ind = {module, id, const_cast<void*>(payload), len};
    kzr_oem_ind(&ind);
  }

  bool start_timers_ = true;
};

using WifiHub = WifiHubOf<TestRoot>;
using WifiModemHub = WifiHubOf<ModemTest>;
