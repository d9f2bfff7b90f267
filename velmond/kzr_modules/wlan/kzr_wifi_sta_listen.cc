// The station-event listener of the hostapd chips: station joins and leaves and the end of a WPS
// exchange arrive on a System V message queue and become the station counter and indications.
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_time.h"

namespace {

constexpr int32_t kDefaultKey = 1024;
constexpr uint32_t kHostapdPollMs = 2000;
constexpr uint32_t kReceiveBackOffMs = 1000;

// A message as the sender puts it on the queue. The device's header is a 32-bit type; here it is
// the host's long, as msgsnd and msgrcv take it. The room past the text lets a longer message be
// recognised (and dropped) instead of being cut silently.
struct sta_msg {
  long mtype;
  uint8_t mtext[KZR_WIFI_STA_MSG_TEXT_SIZE + 1];
};

std::atomic<int> sta_msg_qid{-1};
std::atomic<bool> listener_stop{false};
pthread_t listener;
bool listener_started;

void log_mac(const char* what, const uint8_t* mac) {
  char text[KZR_WIFI_MAC_TEXT_SIZE];
  kzr_wifi_util_mac_to_text(mac, text);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wlan event listen: a sta %s its mac address is %s\n", what, text);
}

// Station joins and leaves change the counter (0 to 32); the count is told only while Wi-Fi is
// plainly on.
void count_station(int32_t delta) {
  int32_t n = kzr_wifi_sta_count.load() + delta;
  n = n < 0 ? 0 : n > KZR_WIFI_STA_MAX ? KZR_WIFI_STA_MAX : n;
  kzr_wifi_sta_count.store(n);
  if (kzr_wifi_config_get_wifi_status() == E_KZR_WIFI_STATUS_ON)
    kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, n);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wlan event listen: a sta %s, number of sta is %d \n",
              delta > 0 ? "connected" : "disconnected", n);
}

void end_wps(int32_t wps_status) {
  kzr_wifi_ind_send(KZR_WIFI_WPS_IND, wps_status);
  kzr_wifi_sta_wps_finish();
}

[[nodiscard]] int open_queue() {
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  key_t key = c->StaEventMsgKey > 0 ? c->StaEventMsgKey : kDefaultKey;
  int qid = msgget(key, IPC_EXCL);
  if (qid >= 0) return qid;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wlan event listen: there is no such message queue, create one\n");
  qid = msgget(key, IPC_CREAT | 0666);
  if (qid < 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wlan event listen: create message queue failed\n");
  return qid;
}

void* rcv_msg_thread(void*) {
  while (kzr_wifi_util_check_app_running("hostapd") != 1) {
    if (listener_stop.load()) return nullptr;
    kzr_time_sleep_ms(kHostapdPollMs);
  }
  int qid = open_queue();
  if (qid < 0) return nullptr;
  sta_msg_qid.store(qid);
  sta_msg msg;
  while (!listener_stop.load()) {
    ssize_t n = msgrcv(qid, &msg, sizeof msg.mtext, 0, MSG_NOERROR);
    if (n < 0) {
      if (errno == EINTR) continue;
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wlan event listen: recieve msg failed\n");
      // A queue that was removed never comes back under this id.
      if (errno == EIDRM || errno == EINVAL) break;
      kzr_time_sleep_ms(kReceiveBackOffMs);
      continue;
    }
    if (n > KZR_WIFI_STA_MSG_TEXT_SIZE) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wlan event listen: message of %zd bytes dropped\n", n);
      continue;
    }
    kzr_wifi_sta_event_handle(msg.mtype, msg.mtext);
  }
  return nullptr;
}

}  // namespace

void kzr_wifi_sta_event_handle(long event, const uint8_t mac[6]) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wlan event listen: msg_id=%ld\n", event);
  switch (static_cast<unsigned long>(event)) {
    case KZR_WIFI_STA_EVENT_CONNECT:
      log_mac("connecting", mac);
      count_station(1);
      break;
    case KZR_WIFI_STA_EVENT_DISCONNECT:
      log_mac("disconnecting", mac);
      count_station(-1);
      break;
    case 2:
    case 14:
      end_wps(1);  // the exchange completed
      break;
    case 1:
    case 3:
    case 4:
    case 5:
      // Another access-point event ends a running exchange.
      if (kzr_wifi_config_get_wifi_status() == E_KZR_WIFI_STATUS_WPS) end_wps(2);
      break;
    default:
      break;
  }
}

void kzr_wifi_sta_wps_finish() {
  // An event queued before the user ended the exchange finds nothing left to end.
  if (kzr_wifi_wps_end(0)) kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, kzr_wifi_sta_count.load());
}

int kzr_wifi_sta_event_listen_thread() {
  listener_stop.store(false);
  if (pthread_create(&listener, nullptr, rcv_msg_thread, nullptr) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create pthread error!\n");
    return -1;
  }
  listener_started = true;
  return 0;
}

bool kzr_wifi_sta_event_listen_test_stop() {
  if (!listener_started) return false;
  listener_stop.store(true);
  int qid = sta_msg_qid.exchange(-1);
  if (qid >= 0) msgctl(qid, IPC_RMID, nullptr);
  pthread_join(listener, nullptr);
  listener_started = false;
  return true;
}
