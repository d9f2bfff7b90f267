/*
 * Exercises the QMI client calls against the modem simulator: service objects, service lists,
 * synchronous and asynchronous sends, indications and release. Most tests open clients through the
 * SimRoot fixture, which keeps them in clients_ and releases them in TearDown, so a test that
 * releases one itself has to take it off that list. Simulator state is changed with JSON commands,
 * sent over the control socket or directly in the process. Answers and indications arrive on the
 * framework's thread, so the data they touch is shared under a mutex and waited for with a
 * condition variable.
 */
#include <algorithm>
#include <atomic>

#include "dms_v01.h"
#include "kzrsys_v01.h"
#include "nas_v01.h"
#include "qcmap_msgr_v01.h"
#include "qmi_fixture.h"
#include "sar_v01.h"
#include "uim_v01.h"
#include "voice_v02.h"
#include "wds_v01.h"
#include "wms_v01.h"

namespace {

using Getter = qmi_idl_service_object_type (*)(int32_t, int32_t, int32_t);

// The name is also compared with the one in the service object, so it has to match that spelling
// exactly.
struct StartUpService {
  const char* name;
  Getter get;
  int32_t major, minor;
};
// Every service the daemon's start-up registers with, at the versions its clients are built for.
const StartUpService kStartUp[] = {
    {"uim", uim_get_service_object_internal_v01, 1, 54},
    {"voice", voice_get_service_object_internal_v02, 2, 75},
    {"nas", nas_get_service_object_internal_v01, 1, 158},
    {"wds", wds_get_service_object_internal_v01, 1, 110},
    {"qcmap", qcmap_msgr_get_service_object_internal_v01, 1, 40},
    {"dms", dms_get_service_object_internal_v01, 1, 55},
    {"wms", wms_get_service_object_internal_v01, 1, 24},
    {"sar", sar_get_service_object_internal_v01, 1, 3},
};

TEST(QmiServiceObjects, GettersAnswerOnlyTheVersionsTheyServe) {
  for (const auto& s : kStartUp) {
    SCOPED_TRACE(s.name);
    qmi_idl_service_object_type obj = s.get(s.major, s.minor, 6);
    ASSERT_NE(obj, nullptr);
    EXPECT_STREQ(obj->name, s.name);
    // The very same object comes back for a lower minor version, not one made for that version.
    EXPECT_EQ(s.get(s.major, s.minor - 1, 6), obj);  // an older client of the same major
    EXPECT_EQ(s.get(s.major + 1, s.minor, 6), nullptr);
    EXPECT_EQ(s.get(s.major, s.minor + 1, 6), nullptr);
    // The third argument has to match too: 6 is served and 5 is not.
    EXPECT_EQ(s.get(s.major, s.minor, 5), nullptr);
  }
  qmi_idl_service_object_type maker = kzrsys_get_service_object_internal_v01(1, 1, 6);
  ASSERT_NE(maker, nullptr);
  EXPECT_EQ(maker->service_id, 0x55u);
  EXPECT_EQ(maker->max_msg_len, 2108u);
  // Unlike the services in the table, this one is refused for a lower minor version as well as for
  // a higher one.
  EXPECT_EQ(kzrsys_get_service_object_internal_v01(1, 2, 6), nullptr);
  EXPECT_EQ(kzrsys_get_service_object_internal_v01(1, 0, 6), nullptr);
  qmi_idl_service_object_type diag = qmi_oem_get_service_object_internal_v02(2, 1, 6);
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(diag->service_id, 0x56u);
  EXPECT_EQ(qmi_oem_get_service_object_internal_v02(1, 1, 6), nullptr);
}

TEST_F(SimRoot, StartUpRegistersWithEveryServiceWithoutWaiting) {
  for (const auto& s : kStartUp) {
    SCOPED_TRACE(s.name);
    qmi_client_type c = Open(s.get(s.major, s.minor, 6));
    ASSERT_NE(c, nullptr);
  }
  // A message the service does not know is sent on and refused by it.
  qmi_client_type wms = Open(wms_get_service_object_internal_v01(1, 24, 6));
  qmi_response_type_v01 resp = {};
  // The send and the service's verdict are separate results: the call returns QMI_NO_ERR because
  // an answer came back, and the refusal is inside that answer.
  ASSERT_EQ(qmi_client_send_msg_sync(wms, 0x77, nullptr, 0, &resp, sizeof resp, 5000), QMI_NO_ERR);
  EXPECT_EQ(resp.result, QMI_RESULT_FAILURE_V01);
  EXPECT_EQ(resp.error, QMI_ERR_NOT_SUPPORTED_V01);
}

TEST_F(SimRoot, AServiceListedLaterWakesTheWaitingClient) {
  // The state is written before the simulator starts, so that sar is unlisted from the beginning.
  WriteState(R"({"services": {"sar": false}})");
  ASSERT_EQ(modem_sim_start(), 0);
  qmi_idl_service_object_type sar = sar_get_service_object_internal_v01(1, 3, 6);
  // A start value other than 0 shows that the failing call still writes the count.
  unsigned count = 7;
  EXPECT_EQ(qmi_client_get_service_list(sar, nullptr, nullptr, &count), QMI_SERVICE_ERR);
  EXPECT_EQ(count, 0u);
  qmi_service_info info;
  qmi_client_type c = nullptr;
  EXPECT_EQ(qmi_client_init(&info, sar, nullptr, nullptr, nullptr, &c), QMI_CLIENT_PARAM_ERR);

  qmi_client_os_params sig;
  qmi_client_os_signal_init(&sig);
  qmi_client_type notifier = nullptr;
  // A notifier can be set up for a service that is not listed yet; that is what lets a client wait
  // for it.
  ASSERT_EQ(qmi_client_notifier_init(sar, &sig, &notifier), QMI_NO_ERR);
  EXPECT_EQ(qmi_client_os_signal_wait(&sig, 100), -1);  // not listed: no signal
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    woke = qmi_client_os_signal_wait(&sig, 0) == 0;  // no time-out, as start-up waits
  });
  // Gives the waiter time to block. If it is slow to start, the check below still holds, so the
  // delay cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke);
  EXPECT_EQ(Ctl(R"({"cmd":"set","state":{"services":{"sar":true}}})"), R"({"ok":true})");
  // The waiter has no time-out, so the join returns only once the listing has raised the signal.
  waiter.join();
  EXPECT_TRUE(woke);
  // On entry this is the capacity of the array, on return the number of entries filled in.
  unsigned entries = 1;
  ASSERT_EQ(qmi_client_get_service_list(sar, &info, &entries, &count), QMI_NO_ERR);
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(info.service_id, sar->service_id);
  // The notifier was given the signal's address, so it is released before the signal is torn down.
  EXPECT_EQ(qmi_client_release(notifier), QMI_NO_ERR);
  qmi_client_os_signal_deinit(&sig);
}

TEST_F(SimRoot, ServiceListHonoursTheCapacityGiven) {
  qmi_idl_service_object_type uim = uim_get_service_object_internal_v01(1, 54, 6);
  qmi_service_info info[2] = {};
  unsigned entries = 0, count = 0;
  // count reports how many entries exist whatever the capacity, so a caller can ask for the size
  // first.
  ASSERT_EQ(qmi_client_get_service_list(uim, info, &entries, &count), QMI_NO_ERR);
  EXPECT_EQ(entries, 0u);  // nothing written into a zero-capacity array
  EXPECT_EQ(count, 1u);
  // With room for two and one service listed, entries comes down from 2 to 1.
  entries = 2;
  ASSERT_EQ(qmi_client_get_service_list(uim, info, &entries, &count), QMI_NO_ERR);
  EXPECT_EQ(entries, 1u);
}

TEST_F(SimRoot, SyncSendsRefuseBadHandlesAndSizes) {
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  ASSERT_NE(sar, nullptr);
  sar_rf_set_state_req_msg_v01 req = {};
  sar_rf_set_state_resp_msg_v01 resp = {};
  req.sar_rf_state = 2;
  // Sizes must match the message's C structure: one byte short is refused, for the request here
  // and for the response further down.
  EXPECT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req - 1, &resp,
                                     sizeof resp, 5000),
            QMI_CLIENT_PARAM_ERR);
  EXPECT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req, nullptr,
                                     0, 5000),
            QMI_CLIENT_PARAM_ERR);
  sar_rf_get_state_resp_msg_v01 state;
  EXPECT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_GET_STATE_REQ_V01, nullptr, 0, &state,
                                     sizeof state - 1, 5000),
            QMI_CLIENT_PARAM_ERR);
  EXPECT_EQ(qmi_client_send_msg_sync(nullptr, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req, &resp,
                                     sizeof resp, 5000),
            QMI_CLIENT_INVALID_CLNT);
  // The refused calls leave the client usable: the same handle now sends the same request
  // successfully.
  ASSERT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req, &resp,
                                     sizeof resp, 5000),
            QMI_NO_ERR);
  EXPECT_EQ(resp.resp.result, QMI_RESULT_SUCCESS_V01);
  // A stale answer never survives: the framework clears the response before it is filled.
  std::memset(&state, 0xAB, sizeof state);
  ASSERT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_GET_STATE_REQ_V01, nullptr, 0, &state,
                                     sizeof state, 5000),
            QMI_NO_ERR);
  EXPECT_EQ(state.sar_rf_state_valid, 1);
  EXPECT_EQ(state.sar_rf_state, 2u);
  // This byte was 0xAB too, so the clearing covers more than the fields that carry the answer.
  EXPECT_EQ(state.pad[0], 0);

  // TearDown expects every listed release to succeed, so the handle must be off the list before it
  // is released here. It is the only client this test opened.
  clients_.clear();
  EXPECT_EQ(qmi_client_release(sar), QMI_NO_ERR);
  // A released handle is recognised and refused, not released twice.
  EXPECT_EQ(qmi_client_release(sar), QMI_CLIENT_INVALID_CLNT);
}

// Carries one asynchronous answer from the framework thread to the test. The fields are guarded by
// mu, and the object has to live until done has been seen under that lock. err starts at a value
// that no successful answer leaves behind.
struct AsyncAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  unsigned msg_id = 0;
  qmi_client_error_type err = -99;
  std::thread::id thread;
};

void OnAnswer(qmi_client_type, unsigned msg_id, void*, unsigned, void* data,
              qmi_client_error_type err) {
  auto* a = static_cast<AsyncAnswer*>(data);
  // Notifying with the lock held keeps the waiter from returning, and destroying a stack-held
  // AsyncAnswer, before notify_all has finished.
  std::lock_guard<std::mutex> lock(a->mu);
  a->done = true;
  a->msg_id = msg_id;
  a->err = err;
  a->thread = std::this_thread::get_id();
  a->cv.notify_all();
}

TEST_F(SimRoot, AsyncAnswersArriveOnTheFrameworkThread) {
  IndLog log;
  qmi_client_type voice = Open(voice_get_service_object_internal_v02(2, 75, 6), &log);
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  // Gives the model a value other than 0, so that a response merely cleared cannot pass for the
  // answer.
  ASSERT_EQ(modem_sim_command(R"({"cmd":"set","state":{"sar":{"rf_state":4}}})"), R"({"ok":true})");
  static sar_rf_get_state_resp_msg_v01 resp;  // must outlive the call, as the framework requires
  AsyncAnswer a;
  qmi_txn_handle txn = nullptr;
  ASSERT_EQ(qmi_client_send_msg_async(sar, QMI_SAR_RF_GET_STATE_REQ_V01, nullptr, 0, &resp,
                                      sizeof resp, OnAnswer, &a, &txn),
            QMI_NO_ERR);
  {
    std::unique_lock<std::mutex> lock(a.mu);
    // The predicate covers an answer that came before the wait began as well as a spurious
    // wake-up.
    ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(5), [&] { return a.done; }));
  }
  EXPECT_EQ(a.msg_id, QMI_SAR_RF_GET_STATE_REQ_V01);
  EXPECT_EQ(a.err, QMI_NO_ERR);
  EXPECT_NE(a.thread, std::this_thread::get_id());
  // Reading resp without a lock is sound here: it was filled before the callback ran, and seeing
  // done under the mutex orders that write before this read.
  EXPECT_EQ(resp.sar_rf_state, 4u);
  // Indications come from the same thread.
  ASSERT_EQ(modem_sim_command(R"({"cmd":"ussd_release"})"), R"({"ok":true})");
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.inds[0].thread, a.thread);
  // An asynchronous send without a callback is refused at the call.
  EXPECT_EQ(qmi_client_send_msg_async(voice, 59, nullptr, 0, &resp, sizeof resp, nullptr, nullptr,
                                      nullptr),
            QMI_CLIENT_PARAM_ERR);
}

// The k-th request sent from `fail_at` on, synchronous or asynchronous, is refused as the modem
// refuses (result 1, internal error) and leaves the model as it was; the others are served, and
// `counted` says how many were sent since.
TEST_F(SimRoot, TheArmedRequestIsRefusedWhicheverWayItIsSent) {
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  struct Step {
    bool async;
    int set;  // the RF state to set, or -1: a get
  };
  // Sets and gets alternate between both ways of sending, so a count kept for one way alone would
  // refuse the wrong step.
  const Step kSteps[] = {{false, 1}, {true, -1}, {false, 2}, {true, 3}, {false, -1}};
  constexpr int64_t kSent = std::size(kSteps);
  static sar_rf_get_state_resp_msg_v01 resp;  // outlives an asynchronous send
  // The last round arms k = 6 while 5 requests are sent, so none is refused.
  for (int64_t k = 1; k <= kSent + 1; k++) {
    SCOPED_TRACE(k);
    // Each round starts from RF state 0, which is also where the local copy of the state starts.
    ASSERT_EQ(Ctl(R"({"cmd":"set","state":{"sar":{"rf_state":0}}})"), R"({"ok":true})");
    ASSERT_EQ(Ctl(R"({"cmd":"fail_at","k":)" + std::to_string(k) + "}"), R"({"ok":true})");
    // What the model should hold after the steps served so far. With k = 3 the set to 2 is
    // refused, so it goes 1, 1, 1, 3 and the last get expects 3; with k = 4 the set to 3 is
    // refused and that get expects 2.
    uint32_t state = 0;
    for (int64_t i = 1; i <= kSent; i++) {
      const Step& s = kSteps[i - 1];
      sar_rf_set_state_req_msg_v01 req = {};
      // For a get this converts -1 to a meaningless value, but body is null then and req is not
      // sent.
      req.sar_rf_state = static_cast<uint32_t>(s.set);
      const unsigned msg_id =
          s.set < 0 ? QMI_SAR_RF_GET_STATE_REQ_V01 : QMI_SAR_RF_SET_STATE_REQ_V01;
      void* body = s.set < 0 ? nullptr : &req;
      const unsigned len = s.set < 0 ? 0 : sizeof req;
      qmi_client_error_type rc;
      if (s.async) {
        AsyncAnswer a;
        ASSERT_EQ(qmi_client_send_msg_async(sar, msg_id, body, len, &resp, sizeof resp, OnAnswer,
                                            &a, nullptr),
                  QMI_NO_ERR);
        std::unique_lock<std::mutex> lock(a.mu);
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(5), [&] { return a.done; }));
        rc = a.err;
      } else {
        rc = qmi_client_send_msg_sync(sar, msg_id, body, len, &resp, sizeof resp, 5000);
      }
      // A refused request still counts as sent and answered, so rc is QMI_NO_ERR for the armed
      // step as well.
      ASSERT_EQ(rc, QMI_NO_ERR) << i;
      EXPECT_EQ(resp.resp.result, i == k ? QMI_RESULT_FAILURE_V01 : QMI_RESULT_SUCCESS_V01) << i;
      if (i == k) {
        EXPECT_EQ(resp.resp.error, QMI_ERR_INTERNAL_V01);
      } else if (s.set >= 0) {
        // Reached only by a set that was served; the refused one must not move the expected state.
        state = static_cast<uint32_t>(s.set);
      } else {
        EXPECT_EQ(resp.sar_rf_state, state) << i;
      }
    }
    // Disarmed, the count goes on; the next arm counts afresh.
    ASSERT_EQ(Ctl(R"({"cmd":"fail_at","k":0})"), R"({"ok":true})");
    // Names the service and message of the refused request: k = 2 is a get and gives "sar 2", k =
    // 4 is a set and gives "sar 1", and k = 6 gives an empty string.
    const std::string last =
        k <= kSent ? std::string("sar ") + (kSteps[k - 1].set < 0 ? "2" : "1") : "";
    // The expected "failed" is a position, not a number of refusals: k = 2 gives 2. Rounds 5 and 6
    // both give 5, and only "last" tells them apart.
    EXPECT_EQ(Ctl(R"({"cmd":"counted"})"),
              R"({"ok":true,"count":)" + std::to_string(kSent) + R"(,"armed":0,"failed":)" +
                  std::to_string(std::min(k, kSent)) + R"(,"last":")" + last + "\"}");
    // Reads the model itself, since after a refused last get no answer has confirmed the final
    // state.
    EXPECT_NE(Ctl(R"({"cmd":"get"})").find(R"("rf_state":)" + std::to_string(state)),
              std::string::npos);
  }
}

TEST_F(SimRoot, IndicationsReachEveryClientOfTheServiceAndDecodeByTheirTables) {
  IndLog first, second, other;
  qmi_client_type a = Open(voice_get_service_object_internal_v02(2, 75, 6), &first);
  // The handle is not needed here; the fixture keeps it and releases it.
  Open(voice_get_service_object_internal_v02(2, 75, 6), &second);
  Open(dms_get_service_object_internal_v01(1, 55, 6), &other);
  ASSERT_EQ(Ctl(R"({"cmd":"ussd","text":"Reply 1 or 2","action_required":true})"),
            R"({"ok":true})");
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(first.inds[0].msg_id, QMI_VOICE_USSD_IND_V02);
  EXPECT_NE(first.inds[0].thread, std::this_thread::get_id());

  voice_ussd_ind_msg_v02 ind;
  // Refers into the log's vector, which may reallocate when another indication is appended, so it
  // is not used after the next command is sent.
  const auto& got = first.inds[0].bytes;
  ASSERT_EQ(qmi_client_message_decode(a, QMI_IDL_INDICATION, QMI_VOICE_USSD_IND_V02, got.data(),
                                      got.size(), &ind, sizeof ind),
            QMI_NO_ERR);
  EXPECT_EQ(ind.notification_type, USSD_NOTIFICATION_TYPE_ACTION_REQUIRED_V02);
  EXPECT_EQ(ind.uss_info_valid, 1);
  EXPECT_EQ(ind.uss_info.uss_dcs, USS_DCS_ASCII_V02);
  // The text is taken by its length field and not as a terminated string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ind.uss_info.uss_data), ind.uss_info.uss_data_len),
            "Reply 1 or 2");
  // Too small a structure, a wrong length, an unknown message: refused.
  EXPECT_NE(qmi_client_message_decode(a, QMI_IDL_INDICATION, QMI_VOICE_USSD_IND_V02, got.data(),
                                      got.size(), &ind, sizeof ind - 1),
            QMI_NO_ERR);
  EXPECT_NE(qmi_client_message_decode(a, QMI_IDL_INDICATION, QMI_VOICE_USSD_IND_V02, got.data(),
                                      got.size() - 1, &ind, sizeof ind),
            QMI_NO_ERR);
  EXPECT_NE(qmi_client_message_decode(a, QMI_IDL_INDICATION, 99, got.data(), got.size(), &ind,
                                      sizeof ind),
            QMI_NO_ERR);
  // A malformed indication is still delivered; it is the client's decode that refuses it.
  ASSERT_EQ(Ctl(R"({"cmd":"ind","service":"voice","msg_id":62,"hex":"01","exact":true})"),
            R"({"ok":true})");
  ASSERT_TRUE(first.WaitFor(2));
  // One byte is shorter than a QMI TLV header, which takes one byte of type and two of length.
  const auto& bad = first.inds[1].bytes;
  EXPECT_NE(qmi_client_message_decode(a, QMI_IDL_INDICATION, QMI_VOICE_USSD_IND_V02, bad.data(),
                                      bad.size(), &ind, sizeof ind),
            QMI_NO_ERR);
  // The release carries nothing and decodes as nothing.
  ASSERT_EQ(Ctl(R"({"cmd":"ussd_release"})"), R"({"ok":true})");
  ASSERT_TRUE(first.WaitFor(3));
  EXPECT_EQ(first.inds[2].msg_id, QMI_VOICE_USSD_RELEASE_IND_V02);
  EXPECT_TRUE(first.inds[2].bytes.empty());
  EXPECT_EQ(qmi_client_message_decode(a, QMI_IDL_INDICATION, QMI_VOICE_USSD_RELEASE_IND_V02,
                                      nullptr, 0, nullptr, 0),
            QMI_NO_ERR);
  // Checked last, after three voice indications have come through, so the dms client had its
  // chance to be sent one wrongly.
  EXPECT_EQ(other.Count(), 0u);
}

TEST_F(SimRoot, SeveralThreadsShareOneClient) {
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  ASSERT_NE(sar, nullptr);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        sar_rf_set_state_req_msg_v01 req = {};
        req.sar_rf_state = t;
        sar_rf_set_state_resp_msg_v01 resp;
        // The threads only count successes, and the total is checked once they have been joined: 4
        // threads of 50 sends make 200.
        if (qmi_client_send_msg_sync(sar, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req, &resp,
                                     sizeof resp, 5000) == QMI_NO_ERR &&
            resp.resp.result == QMI_RESULT_SUCCESS_V01) {
          good++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 200);
}

TEST_F(SimRoot, AReleasedClientGetsNothingMoreThatWasQueuedForIt) {
  IndLog old_log, new_log;
  qmi_idl_service_object_type voice = voice_get_service_object_internal_v02(2, 75, 6);
  qmi_client_type old_client = Open(voice, &old_log);
  // Indications queued for the old client, then the client released before they are delivered:
  // the framework thread is held up by a slow answer first.
  static sar_rf_get_state_resp_msg_v01 resp;
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  std::mutex gate;
  // Locked before the send, or the callback could run through before anything has been queued
  // behind it.
  gate.lock();
  struct Hold {
    static void Cb(qmi_client_type, unsigned, void*, unsigned, void* data, qmi_client_error_type) {
      // Blocks the framework thread until the test unlocks the gate.
      std::lock_guard<std::mutex> wait(*static_cast<std::mutex*>(data));
    }
  };
  ASSERT_EQ(qmi_client_send_msg_async(sar, QMI_SAR_RF_GET_STATE_REQ_V01, nullptr, 0, &resp,
                                      sizeof resp, Hold::Cb, &gate, nullptr),
            QMI_NO_ERR);
  // Queued for the old client, since the framework thread cannot get past the held callback.
  ASSERT_EQ(modem_sim_command(R"({"cmd":"ussd_release"})"), R"({"ok":true})");
  clients_.erase(std::find(clients_.begin(), clients_.end(), old_client));
  // Has to return while the framework thread is still blocked; a release that waited for that
  // thread would hang here, as the gate opens only further down.
  EXPECT_EQ(qmi_client_release(old_client), QMI_NO_ERR);
  Open(voice, &new_log);  // may well reuse the address
  gate.unlock();
  // Sent after the new client opened, so this is the one indication it is due.
  ASSERT_EQ(modem_sim_command(R"({"cmd":"ussd_release"})"), R"({"ok":true})");
  ASSERT_TRUE(new_log.WaitFor(1));
  // Leaves time for a stray indication to turn up. A count of 2 would mean that the one queued for
  // the old client reached the new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(new_log.Count(), 1u);
  EXPECT_EQ(old_log.Count(), 0u);
}

}  // namespace
