// The station-event listener on a real System V queue: the test sends as the access point does.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "wifi_hub.h"

namespace {

using Ids = std::vector<int32_t>;

class WifiStaListen : public WifiHub {
 protected:
  void SetUp() override {
    WifiHub::SetUp();
    // A key of this process's own: tests run side by side.
    key_ = static_cast<key_t>(0x4b000000 | (getpid() & 0xffffff));
    kzr_wifi_config_get_wifi_config_data()->StaEventMsgKey = key_;
    strcpy(wifi_mod_name, "wlan");
    kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
    info->ap[0].APStatus = info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
    strcpy(info->ap[0].SSID, "Home");  // an AP without a name has no WPS daemon's file
  }
  void TearDown() override {
    WifiHub::TearDown();
    int q = msgget(key_, 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
  }
  // Starts the listener with hostapd running and waits until it opened the queue.
  void Listen() {
    Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
    ASSERT_EQ(kzr_wifi_sta_event_listen_thread(), 0);
    ASSERT_TRUE(QueueAppears());
  }
  bool QueueAppears() {
    for (int i = 0; i < 3000; i++) {
      if (msgget(key_, 0) >= 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Send(long event, size_t text_len = KZR_WIFI_STA_MSG_TEXT_SIZE) {
    struct {
      long mtype;
      uint8_t mtext[64];
    } msg = {event, {0x02, 0, 0, 0, 0, static_cast<uint8_t>(event)}};
    ASSERT_EQ(msgsnd(msgget(key_, 0), &msg, text_len, 0), 0);
  }
  // Sends a WPS completion and returns once the listener has served it whole. Events are served
  // one at a time in order, so an event of no meaning sent after it leaving the queue empty means
  // the completion's handling has ended, including the exchange's end that follows its WPS state:
  // a state change the test makes next cannot meet a late end. It ends an exchange only while one
  // runs (`ends`): then the count follows its WPS state.
  void Settle(bool ends) {
    size_t states = 0, counts = 0;
    {
      std::lock_guard<std::mutex> lock(wifi_pubs_mu);
      for (const auto& p : wifi_pubs) {
        states += p.id == KZR_WIFI_WPS_IND;
        counts += p.id == KZR_WIFI_STA_NUM_IND;
      }
    }
    Send(14);
    Send(kNoMeaning);
    ASSERT_TRUE(Until([this] {
      msqid_ds stat{};
      return msgctl(msgget(key_, 0), IPC_STAT, &stat) == 0 && stat.msg_qnum == 0;
    }));
    ASSERT_TRUE(WaitCount(KZR_WIFI_WPS_IND, states + 1));
    if (ends) {
      ASSERT_TRUE(WaitCount(KZR_WIFI_STA_NUM_IND, counts + 1));
    }
  }
  // Polls for up to 30 s.
  static bool Until(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000; i++) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  static void Status(uint32_t s) { kzr_wifi_config_get_wifi_info()->ap[0].APStatus = s; }
  static constexpr long kNoMeaning = 100;  // an access-point event the listener ignores
  key_t key_ = 0;
};

TEST_F(WifiStaListen, OpensTheQueueOnlyOnceHostapdRuns) {
  ASSERT_EQ(kzr_wifi_sta_event_listen_thread(), 0);
  EXPECT_LT(msgget(key_, 0), 0);  // no hostapd in the root's process list: no queue
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  ASSERT_TRUE(QueueAppears());
  Send(KZR_WIFI_STA_EVENT_CONNECT);
  ASSERT_TRUE(WaitFor(KZR_WIFI_STA_NUM_IND));
  EXPECT_EQ(kzr_wifi_sta_count.load(), 1);
}

TEST_F(WifiStaListen, CountStaysBetweenZeroAndThirtyTwo) {
  Listen();
  for (int i = 0; i < 33; i++) Send(KZR_WIFI_STA_EVENT_CONNECT);
  ASSERT_TRUE(WaitCount(KZR_WIFI_STA_NUM_IND, 33));
  auto pubs = Pubs();
  ASSERT_EQ(pubs.size(), 33u);
  EXPECT_EQ(pubs[31].data.sta_num, 32);
  EXPECT_EQ(pubs[32].data.sta_num, 32);  // the 33rd: still 32, told again
  EXPECT_EQ(kzr_wifi_sta_count.load(), 32);

  kzr_wifi_sta_count = 0;
  Send(KZR_WIFI_STA_EVENT_DISCONNECT);
  ASSERT_TRUE(WaitCount(KZR_WIFI_STA_NUM_IND, 1));
  pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STA_NUM_IND});
  EXPECT_EQ(pubs[0].data.sta_num, 0);
  EXPECT_EQ(kzr_wifi_sta_count.load(), 0);
}

TEST_F(WifiStaListen, NoCountIsToldWhileWifiIsOffOrInWps) {
  Listen();
  for (uint32_t s : {E_KZR_WIFI_STATUS_OFF, E_KZR_WIFI_STATUS_WPS}) {
    SCOPED_TRACE(s);
    kzr_wifi_sta_count = 3;
    Status(s);
    Send(KZR_WIFI_STA_EVENT_CONNECT);
    Send(KZR_WIFI_STA_EVENT_CONNECT);
    Send(KZR_WIFI_STA_EVENT_DISCONNECT);
    bool wps = s == E_KZR_WIFI_STATUS_WPS;
    Settle(wps);
    // Only the completion's own: the WPS state, then (ending the exchange) the count the events
    // left.
    auto pubs = Pubs();
    EXPECT_EQ(kzr_wifi_sta_count.load(), 4);
    if (!wps) {
      EXPECT_EQ(IdsOf(pubs), Ids{KZR_WIFI_WPS_IND});
      continue;
    }
    ASSERT_EQ(IdsOf(pubs), (Ids{KZR_WIFI_WPS_IND, KZR_WIFI_STA_NUM_IND}));
    EXPECT_EQ(pubs[1].data.sta_num, 4);
  }
}

TEST_F(WifiStaListen, WpsEventsEndTheExchange) {
  Listen();
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Completion (2 or 14) ends it whatever runs, the time-out included.
  for (long event : {2L, 14L}) {
    SCOPED_TRACE(event);
    ASSERT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
    ASSERT_EQ(kzr_timer_is_already_start(&wps_overtime_timer), 1);
    Pubs();
    info->RealStatus = 0;
    Send(event);
    ASSERT_TRUE(WaitFor(KZR_WIFI_STA_NUM_IND));
    // The status, then the timer, follow the count.
    EXPECT_TRUE(Until([] { return kzr_timer_is_already_start(&wps_overtime_timer) == 0; }));
    auto pubs = Pubs();
    ASSERT_EQ(IdsOf(pubs), (Ids{KZR_WIFI_WPS_IND, KZR_WIFI_STA_NUM_IND}));
    EXPECT_EQ(pubs[0].data.wps_status, 1);
    EXPECT_EQ(info->ap[0].APStatus, 1u);
    EXPECT_EQ(info->RealStatus, 1);
  }
  // Other access-point events end only a running exchange.
  for (long event : {1L, 3L, 4L, 5L}) {
    SCOPED_TRACE(event);
    Status(E_KZR_WIFI_STATUS_WPS);
    Send(event);
    ASSERT_TRUE(WaitFor(KZR_WIFI_STA_NUM_IND));
    EXPECT_TRUE(Until([info] { return info->ap[0].APStatus == 1; }));
    auto pubs = Pubs();
    ASSERT_EQ(IdsOf(pubs), (Ids{KZR_WIFI_WPS_IND, KZR_WIFI_STA_NUM_IND}));
    EXPECT_EQ(pubs[0].data.wps_status, 2);
  }
  // Status 1 now: the others end nothing, and 6 to 13 and above 16 nothing at all; a completion
  // without an exchange tells its state and changes nothing.
  for (long event : {1L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 17L, 100L}) Send(event);
  kzr_wifi_sta_count = 5;
  info->RealStatus = 0;
  Settle(false);
  EXPECT_EQ(IdsOf(Pubs()), Ids{KZR_WIFI_WPS_IND});
  EXPECT_EQ(info->RealStatus, 0);
  EXPECT_EQ(kzr_wifi_sta_count.load(), 5);
}

// A completion the access point queued before the user switched Wi-Fi off finds the exchange
// ended: the statuses stay as the user left them.
TEST_F(WifiStaListen, ACompletionAfterTheUserEndedTheExchangeRestoresNothing) {
  Listen();
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  ASSERT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
  ASSERT_EQ(kzr_wifi_config_wlan_turn_off(1), 0);
  EXPECT_EQ(kzr_timer_is_already_start(&wps_overtime_timer), 0);
  Pubs();
  Settle(false);
  EXPECT_EQ(IdsOf(Pubs()), Ids{KZR_WIFI_WPS_IND});
  for (const auto& ap : info->ap) EXPECT_EQ(ap.APStatus, E_KZR_WIFI_STATUS_OFF);
}

TEST_F(WifiStaListen, LongerMessagesAreDropped) {
  Listen();
  Send(KZR_WIFI_STA_EVENT_CONNECT, KZR_WIFI_STA_MSG_TEXT_SIZE + 4);
  Send(KZR_WIFI_STA_EVENT_CONNECT, 6);  // a short one is served
  ASSERT_TRUE(WaitFor(KZR_WIFI_STA_NUM_IND));
  Settle(false);
  EXPECT_EQ(kzr_wifi_sta_count.load(), 1);
}

}  // namespace
