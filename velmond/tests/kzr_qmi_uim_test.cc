/*
 * Covers the shared client code, meaning registration with a service and the callback lists,
 * together with the SIM card calls built on it. Card events travel from the simulated modem
 * through the indication callback to the listed callbacks on the framework's thread, where Record
 * notes them under a mutex for the waiting test. The other tests queue faults or prepared answers
 * and check the return value, the untouched outputs and how many requests were sent. Tests that
 * need a special modem write its settings before starting it.
 */
#include "kzr_qmi/kzr_qmi_uim.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kzr_qmi/kzr_qmi_common.h"
#include "modem_test.h"
#include "sar_v01.h"

namespace {

class QmiClient : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    // Failed record reads are repeated after this pause; 0 lets the retry tests run without
    // waiting. TearDown puts back 1000, since the variable is global.
    kzr_qmi_uim_read_retry_ms = 0;
  }
  void TearDown() override {
    (void)kzr_qmi_uim_exit();  // a test that started no client has none to stop
    kzr_qmi_uim_read_retry_ms = 1000;
    ModemTest::TearDown();
  }
};

// Filled on the framework's thread and read by the test, so the mutex guards it wherever both may
// be active. card_states holds the state of the first card from each full status indication.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, int32_t>> calls;  // (callback, message id)
  std::vector<uint32_t> card_states;
  std::thread::id thread;
};
// The callbacks have no user pointer, so they find the recorder here. A test has to set it before
// a callback can run, because it points at that test's local variable.
Seen* g_seen;

void Record(int which, int32_t msg_id, void* ind, int32_t len) {
  std::lock_guard<std::mutex> lock(g_seen->mu);
  g_seen->calls.push_back({which, msg_id});
  g_seen->thread = std::this_thread::get_id();
  // The buffer is read as a card status only when its length is exactly that of the structure; the
  // list test passes a null pointer and length 0.
  if (ind && len == sizeof(uim_status_change_ind_msg_v01)) {
    g_seen->card_states.push_back(
        static_cast<uim_status_change_ind_msg_v01*>(ind)->card_status.card_info[0].card_state);
  }
  g_seen->cv.notify_all();
}
void CbA(int32_t msg_id, void* ind, int32_t len) { Record(1, msg_id, ind, len); }
void CbB(int32_t msg_id, void* ind, int32_t len) { Record(2, msg_id, ind, len); }

TEST_F(QmiClient, RegistrationWaitsUntilTheServiceIsListed) {
  // An info without a service object cannot name what to connect to and is refused at once instead
  // of waiting.
  kzr_qmi_info none = {};
  EXPECT_EQ(kzr_qmi_register(nullptr), -1);
  EXPECT_EQ(kzr_qmi_register(&none), -1);

  Write("/etc/modem-sim.json", R"({"services":{"sar":false}})");
  ASSERT_EQ(modem_sim_start(), 0);
  kzr_qmi_info sar = {};
  sar.service_object = sar_get_service_object_internal_v01(1, 3, 6);
  // 99 means that the call has not returned. Registration runs on its own thread because it blocks
  // until the service is listed.
  std::atomic<int> rc{99};
  std::thread starter([&] { rc = kzr_qmi_register(&sar); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rc, 99);  // still blocked
  Sim(R"({"cmd":"set","state":{"services":{"sar":true}}})");
  starter.join();
  EXPECT_EQ(rc, 0);
  ASSERT_NE(sar.client_handle, nullptr);
  EXPECT_EQ(sar.inited, 0u);  // the caller's to set
  // Release sets the handle to null, and that is what makes the second release below harmless.
  kzr_qmi_release(&sar);
  EXPECT_EQ(sar.client_handle, nullptr);
  kzr_qmi_release(&sar);  // nothing left to release
}

// A callback registered twice is called twice. With A, B, A in the list, removing A takes out the
// first one and leaves B, A, so each registration needs its own removal.
TEST_F(QmiClient, CallbackListsKeepOrderAndDuplicates) {
  Seen seen;
  g_seen = &seen;
  kzr_qmi_msg_list list;
  EXPECT_EQ(kzr_qmi_msg_list_register(&list, nullptr), -1);
  EXPECT_EQ(kzr_qmi_msg_list_unregister(&list, nullptr), -1);
  ASSERT_EQ(kzr_qmi_msg_list_register(&list, CbA), 0);
  ASSERT_EQ(kzr_qmi_msg_list_register(&list, CbB), 0);
  ASSERT_EQ(kzr_qmi_msg_list_register(&list, CbA), 0);
  kzr_qmi_msg_list_call(&list, 61, nullptr, 0);
  EXPECT_EQ(seen.calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 61}, {2, 61}, {1, 61}}));
  EXPECT_EQ(kzr_qmi_msg_list_unregister(&list, CbA), 0);  // the first only
  seen.calls.clear();
  kzr_qmi_msg_list_call(&list, 67, nullptr, 0);
  EXPECT_EQ(seen.calls, (std::vector<std::pair<int32_t, int32_t>>{{2, 67}, {1, 67}}));
  EXPECT_EQ(kzr_qmi_msg_list_unregister(&list, CbB), 0);
  EXPECT_EQ(kzr_qmi_msg_list_unregister(&list, CbA), 0);
  EXPECT_EQ(kzr_qmi_msg_list_unregister(&list, CbA), 0);  // not there: fine
  EXPECT_EQ(list.count, 0u);
  // Head and tail both have to be null in an empty list. A tail left on a freed node would be
  // written to by the next registration.
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  ASSERT_EQ(kzr_qmi_msg_list_register(&list, CbB), 0);  // an emptied list takes nodes again
  kzr_qmi_msg_list_clear(&list);
  EXPECT_EQ(list.count, 0u);
}

TEST_F(QmiClient, CardEventsReachTheCallbacksOnTheFrameworkThread) {
  Seen seen;
  g_seen = &seen;
  ASSERT_EQ(kzr_qmi_uim_init(), 0);
  EXPECT_EQ(kzr_qmi_uim_info->inited, 1u);
  kzr_qmi_info* first = kzr_qmi_uim_info;
  ASSERT_EQ(kzr_qmi_uim_init(), 0);
  EXPECT_EQ(kzr_qmi_uim_info, first);
  // The callbacks are listed before the events are asked for, so the first event already finds
  // them.
  ASSERT_EQ(kzr_qmi_uim_msg_register(CbA), 0);
  ASSERT_EQ(kzr_qmi_uim_msg_register(CbB), 0);
  ASSERT_EQ(kzr_qmi_uim_event_register(QMI_UIM_EVENT_CARD_STATUS_BIT_V01), 0);
  // A malformed indication and one of another id reach nobody; the card event after them does.
  Sim(R"({"cmd":"ind","service":"uim","msg_id":50,"hex":"01","exact":true})");
  kzr_qmi_uim_ind_cb(kzr_qmi_uim_info->client_handle, 51, nullptr, 0, nullptr);
  Sim(R"({"cmd":"set","state":{"uim":{"card":"absent"}}})");
  // The recorder is read under its own mutex. wait_for gives the mutex up while it waits, which
  // lets Record run on the other thread.
  std::unique_lock<std::mutex> lock(seen.mu);
  ASSERT_TRUE(
      seen.cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.calls.size() >= 2; }));
  EXPECT_EQ(seen.calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 50}, {2, 50}}));
  EXPECT_EQ(seen.card_states, (std::vector<uint32_t>{0, 0}));
  EXPECT_NE(seen.thread, std::this_thread::get_id());
}

TEST_F(QmiClient, CardStatusIsCopiedOnlyFromAGoodAnswer) {
  ASSERT_EQ(kzr_qmi_uim_init(), 0);
  uim_card_status_type_v01 cs;
  // Filled with a pattern so that a failed call that wrote to the buffer would show.
  std::memset(&cs, 0x5A, sizeof cs);
  EXPECT_EQ(kzr_qmi_uim_get_card_status(nullptr), -1);
  // Result good, status absent: fails and leaves the buffer as it was.
  Sim(R"({"cmd":"answer","service":"uim","msg_id":47,"hex":"0000000000000000"})");
  EXPECT_EQ(kzr_qmi_uim_get_card_status(&cs), -1);
  EXPECT_EQ(cs.card_info_len, 0x5A5A5A5Au);
  // The modem refuses this one, whereas the answer before was good but had no status in it. Both
  // give -1, and the next call finds the fault used up.
  Sim(R"({"cmd":"fail","service":"uim","msg_id":47,"error":3})");
  EXPECT_EQ(kzr_qmi_uim_get_card_status(&cs), -1);
  ASSERT_EQ(kzr_qmi_uim_get_card_status(&cs), 0);
  EXPECT_EQ(cs.card_info[0].card_state, UIM_CARD_STATE_PRESENT_V01);
  EXPECT_EQ(cs.card_info[0].app_info[0].app_state, UIM_APP_STATE_READY_V01);
}

// The wrong tries come from three different calls but use up one counter of three. After that even
// the right PIN is refused, until the PUK sets a new one and the counters are back at 3 and 10.
TEST_F(QmiClient, PinOperationsReportTheRetriesLeft) {
  Write("/etc/modem-sim.json", R"({"uim":{"pin1":{"value":"1234","puk":"11112222",
                                   "enabled":true,"verified":false}}})");
  ASSERT_EQ(modem_sim_start(), 0);
  // Both counters share one number, the PIN's in the low byte and the PUK's in the high byte: 3
  // and 10 make 0x0A03.
  auto pin = [](uint16_t r) { return r & 0xFF; };
  auto puk = [](uint16_t r) { return r >> 8; };
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, "0000", 4), -1);
  uint16_t retries = 0xFFFF;
  EXPECT_EQ(kzr_qmi_uim_set_pin_protection(1, 0, "0000", 4, &retries), -1);
  EXPECT_EQ(retries, 0xFFFF);  // a refusal leaves the output alone
  EXPECT_EQ(kzr_qmi_uim_change_pin(1, "5678", 4, "0000", 4), -1);  // third wrong PIN: blocked
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, "1234", 4), -1);
  // The new PIN comes before the PUK, just as change_pin takes the new PIN before the old one.
  // This wrong PUK costs one try, which the success below restores.
  EXPECT_EQ(kzr_qmi_uim_unblock_pin(1, "4321", 4, "00000000", 8, &retries), -1);
  ASSERT_EQ(kzr_qmi_uim_unblock_pin(1, "4321", 4, "11112222", 8, &retries), 0);
  EXPECT_EQ(pin(retries), 3);
  EXPECT_EQ(puk(retries), 10);
  EXPECT_EQ(kzr_qmi_uim_change_pin(1, "5678", 4, "4321", 4), 0);
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, "0000", 4), -1);
  ASSERT_EQ(kzr_qmi_uim_set_pin_protection(1, 0, "5678", 4, &retries), 0);
  // The wrong PIN just before took one try; the accepted one brings the counter back to 3.
  EXPECT_EQ(pin(retries), 3);
  EXPECT_EQ(kzr_qmi_uim_set_pin_protection(1, 1, "5678", 4, nullptr), 0);
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, "5678", 4), 0);
}

TEST_F(QmiClient, TextsLongerThanTheirFieldsAreRefusedWithoutAsking) {
  ASSERT_EQ(kzr_qmi_uim_init(), 0);
  Requests();
  uint16_t retries = 0;
  // The fields hold eight characters, so nine are refused before anything is sent. Both texts of a
  // change are checked, and no try on the card is lost.
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, "123456789", 9), -1);
  EXPECT_EQ(kzr_qmi_uim_set_pin_protection(1, 1, "123456789", 9, &retries), -1);
  EXPECT_EQ(kzr_qmi_uim_change_pin(1, "123456789", 9, "1234", 4), -1);
  EXPECT_EQ(kzr_qmi_uim_change_pin(1, "1234", 4, "123456789", 9), -1);
  EXPECT_EQ(kzr_qmi_uim_unblock_pin(1, "1234", 4, "123456789", 9, &retries), -1);
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, nullptr, 0), -1);
  EXPECT_EQ(Requests().size(), 0u);
  EXPECT_EQ(kzr_qmi_uim_verify_pin(1, "12345678", 8), -1);  // fits: the card says no
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(QmiClient, RecordReadsRetryAsLongAsTheErrorAllows) {
  ASSERT_EQ(kzr_qmi_uim_init(), 0);
  uim_file_id_type_v01 iccid = {};
  // 0x2FE2 is the ICCID file below the master file 0x3F00. The path is stored low byte first, so
  // path[0] stays 0 and path[1] is 0x3F.
  iccid.file_id = 0x2FE2;
  iccid.path_len = 2;
  iccid.path[1] = 0x3F;
  // The request count tells a retry from an immediate failure, which the result alone cannot do.
  struct Case {
    const char* setup;  // faults queued before the read
    int result;
    size_t requests;
  };
  // At most three requests are made. With error 52 twice the third read succeeds; with it three
  // times the read fails after the third. Errors 82 and 3 end it at once, while a transport
  // failure or an absent record is tried again. In the last case the length 2c010000 reads as 300
  // and is refused without a retry.
  const Case cases[] = {
      {"", 0, 1},
      {R"({"cmd":"fail","service":"uim","msg_id":33,"error":52,"count":2})", 0, 3},
      {R"({"cmd":"fail","service":"uim","msg_id":33,"error":52,"count":3})", -1, 3},
      {R"({"cmd":"fail","service":"uim","msg_id":33,"error":82})", -1, 1},
      {R"({"cmd":"fail","service":"uim","msg_id":33,"error":3})", -1, 1},
      {R"({"cmd":"fail","service":"uim","msg_id":33,"transport":true,"count":2})", 0, 3},
      // A good answer without the record is a failure like any other.
      {R"({"cmd":"answer","service":"uim","msg_id":33,"hex":"00"})", 0, 2},
      // A content length beyond what the answer holds: refused, nothing copied.
      {R"({"cmd":"answer","service":"uim","msg_id":33,)"
       R"("hex":"000000000000000000000000010000002c010000ff"})",
       -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    Requests();
    if (*c.setup) Sim(c.setup);
    uint8_t out[QMI_UIM_CONTENT_RECORD_MAX_V01 + 1] = {};
    // A value no read gives here, so finding it again proves that a failure left the length alone.
    uint32_t len = 0xDEAD;
    EXPECT_EQ(kzr_qmi_uim_read_record(&iccid, out, &len), c.result);
    EXPECT_EQ(Requests().size(), c.requests);
    if (c.result == 0) {
      EXPECT_EQ(len, 10u);
      EXPECT_EQ(out[0], 0x98);
    } else {
      EXPECT_EQ(len, 0xDEADu);
      EXPECT_EQ(out[0], 0);
    }
  }
  // No buffer: only the length.
  uint32_t len = 0;
  EXPECT_EQ(kzr_qmi_uim_read_record(&iccid, nullptr, &len), 0);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(kzr_qmi_uim_read_record(nullptr, nullptr, &len), -1);
}

// The return value covers only the sending: a refusal by the modem still gives 0, and only a
// transport failure gives -1. A caller cannot learn from it that the events were turned down.
TEST_F(QmiClient, EventRegistrationLooksOnlyAtTheSend) {
  ASSERT_EQ(kzr_qmi_uim_init(), 0);
  Sim(R"({"cmd":"fail","service":"uim","msg_id":46,"error":3})");
  EXPECT_EQ(kzr_qmi_uim_event_register(1), 0);
  Sim(R"({"cmd":"fail","service":"uim","msg_id":46,"transport":true})");
  EXPECT_EQ(kzr_qmi_uim_event_register(1), -1);
}

TEST_F(QmiClient, ARequestStartsTheClientWhenTheStartFailed) {
  EXPECT_EQ(kzr_qmi_uim_exit(), -1);  // nothing to stop
  EXPECT_EQ(kzr_qmi_uim_info, nullptr);
  uim_card_status_type_v01 cs;
  // No init was called; the request itself creates the client, and exit then has one to stop.
  ASSERT_EQ(kzr_qmi_uim_get_card_status(&cs), 0);
  ASSERT_NE(kzr_qmi_uim_info, nullptr);
  EXPECT_EQ(kzr_qmi_uim_info->inited, 1u);
  EXPECT_EQ(kzr_qmi_uim_exit(), 0);
  EXPECT_EQ(kzr_qmi_uim_info, nullptr);
}

}  // namespace
