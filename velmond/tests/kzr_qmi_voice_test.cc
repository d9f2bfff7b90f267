/*
 * Runs the voice client against a simulated modem, which takes JSON commands to send indications,
 * refuse requests or fail the transport, and checks what the callbacks see and which bytes go out.
 * CbA and CbB hand each indication to Record, which copies it into the Seen that g_seen points to,
 * so a test sets g_seen before it starts the client. The callbacks run on another thread, so one
 * mutex guards what Seen holds and a test blocks in WaitFor until enough has arrived.
 */
#include "kzr_qmi/kzr_qmi_voice.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modem_test.h"

namespace {

class Voice : public ModemTest {
 protected:
  void TearDown() override {
    (void)kzr_qmi_voice_exit();  // a test that started no client has none to stop
    // The callback list is global to the process, so it is emptied here rather than left for the
    // next test to inherit.
    kzr_qmi_msg_list_clear(&kzr_qmi_voice_msg_list);
    ModemTest::TearDown();
  }
};

// What one callback saw of one indication.
struct Ind {
  // 1 for CbA and 2 for CbB, which lets a test check the order in which the callbacks ran.
  int cb;
  int32_t msg_id;
  int32_t len;
  uint32_t notification_type;
  std::string text;
};

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Ind> inds;
  std::vector<std::thread::id> threads;

  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    // The count is tested before the first wait, so indications that came in earlier are not
    // missed. After five seconds the result is false, which fails the test instead of hanging it.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return inds.size() >= n; });
  }
};
Seen* g_seen;

void Record(int cb, int32_t msg_id, void* ind, int32_t len) {
  Ind seen = {cb, msg_id, len, 0, ""};
  if (ind) {
    // A payload is read as a USSD indication whatever msg_id says, so these callbacks suit tests
    // in which no other kind carries one.
    const auto* u = static_cast<const voice_ussd_ind_msg_v02*>(ind);
    seen.notification_type = u->notification_type;
    // The text is copied by its length, as the field need not end in a zero byte.
    if (u->uss_info_valid) {
      seen.text.assign(reinterpret_cast<const char*>(u->uss_info.uss_data),
                       u->uss_info.uss_data_len);
    }
  }
  std::lock_guard<std::mutex> lock(g_seen->mu);
  g_seen->inds.push_back(seen);
  g_seen->threads.push_back(std::this_thread::get_id());
  g_seen->cv.notify_all();
}
void CbA(int32_t msg_id, void* ind, int32_t len) { Record(1, msg_id, ind, len); }
void CbB(int32_t msg_id, void* ind, int32_t len) { Record(2, msg_id, ind, len); }

TEST_F(Voice, UssdIndicationsReachTheCallbacksOnTheFrameworkThread) {
  Seen seen;
  g_seen = &seen;
  ASSERT_EQ(kzr_qmi_voice_init(), 0);
  ASSERT_EQ(kzr_qmi_voice_msg_register(CbA), 0);
  ASSERT_EQ(kzr_qmi_voice_msg_register(CbB), 0);
  // A malformed USSD indication and one of an unknown id reach nobody.
  Sim(R"({"cmd":"ind","service":"voice","msg_id":62,"hex":"01","exact":true})");
  kzr_qmi_voice_ind_cb(kzr_qmi_voice_info->client_handle, 63, nullptr, 0, nullptr);
  ASSERT_EQ(SimSocket(R"({"cmd":"ussd","text":"Reply 1 or 2","action_required":true})"),
            R"({"ok":true})");
  ASSERT_EQ(SimSocket(R"({"cmd":"ussd_release"})"), R"({"ok":true})");
  // Two indications times two callbacks make four. The two bad ones went out first, so one that
  // slipped through would shift the entries or raise the count.
  ASSERT_TRUE(seen.WaitFor(4));
  std::lock_guard<std::mutex> lock(seen.mu);
  ASSERT_EQ(seen.inds.size(), 4u);
  for (int i = 0; i < 2; i++) {
    // Entries 0 and 1 are the text as seen by CbA and CbB, 2 and 3 the release: an indication goes
    // to the callbacks in the order they registered.
    const Ind& u = seen.inds[i];
    EXPECT_EQ(u.cb, i + 1);
    EXPECT_EQ(u.msg_id, QMI_VOICE_USSD_IND_V02);
    EXPECT_EQ(u.len, 572);
    EXPECT_EQ(u.notification_type, USSD_NOTIFICATION_TYPE_ACTION_REQUIRED_V02);
    EXPECT_EQ(u.text, "Reply 1 or 2");
    const Ind& r = seen.inds[2 + i];
    EXPECT_EQ(r.msg_id, QMI_VOICE_USSD_RELEASE_IND_V02);
    EXPECT_EQ(r.len, 0);
    EXPECT_EQ(r.text, "");
  }
  for (auto id : seen.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(Voice, AStringIsTakenThenAnswered) {
  Seen seen;
  g_seen = &seen;
  ASSERT_EQ(kzr_qmi_voice_init(), 0);
  ASSERT_EQ(kzr_qmi_voice_msg_register(CbA), 0);
  // Requests() also empties the record, so the count below covers just the USSD request.
  Requests();
  ASSERT_EQ(kzr_qmi_voice_orig_ussd_no_wait("*100#", 5), 0);
  ASSERT_TRUE(seen.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    EXPECT_EQ(seen.inds[0].msg_id, QMI_VOICE_ORIG_USSD_NO_WAIT_IND_V02);
    EXPECT_EQ(seen.inds[0].len, 0);  // only its id is handed on
    EXPECT_EQ(seen.inds[1].msg_id, QMI_VOICE_USSD_IND_V02);
    EXPECT_FALSE(seen.inds[1].text.empty());
  }
  // The request carries the text as it is, marked as ASCII.
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].msg_id, QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02);
  // Read in little-endian order: 01000000 is the marker, 05000000 the length 5, and 2a 31 30 30 23
  // the characters of *100#.
  EXPECT_EQ(reqs[0].hex.substr(0, 26), "01000000050000002a31303023");
  EXPECT_EQ(kzr_qmi_voice_cancel_ussd(), 0);
}

TEST_F(Voice, ARefusalByTheModemIsAFailure) {
  ASSERT_EQ(kzr_qmi_voice_init(), 0);
  Sim(R"({"cmd":"fail","service":"voice","msg_id":67,"error":3})");
  EXPECT_EQ(kzr_qmi_voice_orig_ussd_no_wait("*100#", 5), -1);
  EXPECT_EQ(kzr_qmi_voice_answer_ussd("1", 1), -1);  // nothing asked for an answer
  Sim(R"({"cmd":"fail","service":"voice","msg_id":60,"error":3})");
  EXPECT_EQ(kzr_qmi_voice_cancel_ussd(), -1);
  Sim(R"({"cmd":"fail","service":"voice","transport":true})");
  EXPECT_EQ(kzr_qmi_voice_cancel_ussd(), -1);
  // A fail command without a count spoils one request, so this one goes through and shows that the
  // client survives a transport failure.
  EXPECT_EQ(kzr_qmi_voice_cancel_ussd(), 0);
}

TEST_F(Voice, TextsThatDoNotFitAreRefusedWithoutSending) {
  EXPECT_EQ(kzr_qmi_voice_exit(), -1);                         // nothing to stop
  EXPECT_EQ(kzr_qmi_voice_orig_ussd_no_wait("*100#", 5), -1);  // not started
  EXPECT_EQ(kzr_qmi_voice_cancel_ussd(), -1);
  ASSERT_EQ(kzr_qmi_voice_init(), 0);
  // The modem now waits for a reply, without which the full-length answer further down would be
  // refused too.
  Sim(R"({"cmd":"ussd","text":"Reply","action_required":true})");
  Requests();
  std::string text(QMI_VOICE_USS_DATA_MAX_V02 + 1, '1');
  EXPECT_EQ(kzr_qmi_voice_orig_ussd_no_wait(text.c_str(), static_cast<uint32_t>(text.size())), -1);
  EXPECT_EQ(kzr_qmi_voice_answer_ussd(text.c_str(), static_cast<uint32_t>(text.size())), -1);
  EXPECT_EQ(kzr_qmi_voice_answer_ussd(nullptr, 0), -1);
  EXPECT_TRUE(Requests().empty());
  // The whole field, and an empty text, are sent.
  EXPECT_EQ(kzr_qmi_voice_answer_ussd(text.c_str(), QMI_VOICE_USS_DATA_MAX_V02), 0);
  EXPECT_EQ(kzr_qmi_voice_orig_ussd_no_wait("", 0), 0);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // b6 is 182, the largest length, so the text of 183 above was one byte too long.
  EXPECT_EQ(reqs[0].hex.substr(0, 16), "01000000b6000000");
  std::string ones;
  for (uint32_t i = 0; i < QMI_VOICE_USS_DATA_MAX_V02; i++) ones += "31";
  EXPECT_EQ(reqs[0].hex.substr(16, ones.size()), ones);
  EXPECT_EQ(reqs[1].hex.substr(0, 16), "0100000000000000");
}

}  // namespace
