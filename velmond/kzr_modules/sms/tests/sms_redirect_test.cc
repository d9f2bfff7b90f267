// Automatic redirection in process: the pending list joins parts of one sender's message, bounds
// itself, and each trigger hands one whole message to the send machine (no send thread here: the
// job it prepares is read back and cleared).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_decode_proc.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"
#include "sms_module_fixture.h"

namespace {

class SmsRedirect : public SmsModule {
 protected:
  void SetUp() override {
    SmsModule::SetUp();
    g_sms_data.user_data.usim_ready = 1;
    std::snprintf(g_sms_data.cfg_data.redirect_number, KZR_SMS_REDIRECT_NUMBER_SIZE, "+3369999");
    kzr_sms_redirect_list_clear();
  }
  void TearDown() override {
    kzr_sms_redirect_list_clear();
    TakeJob();
    SmsModule::TearDown();
  }
  // Files a received part (total 0: a single message).
  static int File(const char* sender, uint16_t ref, uint8_t total, uint8_t index, const char* text,
                  uint32_t time = 1000) {
    kzr_sms_msg_node n = {};
    std::snprintf(n.node.number, sizeof n.node.number, "%s", sender);
    std::snprintf(n.node.content, sizeof n.node.content, "%s", text);
    n.node.content_len = static_cast<uint16_t>(std::strlen(text));
    n.node.sms_ref = ref;
    n.node.sms_total = total;
    n.node.index = index;
    n.node.time = time;
    return sms_add_new_to_auto_redirect_list(&n);
  }
  static int Trigger() {
    ind_data ind = {MODULE_SMS, KZR_SMS_AUTO_REDIRECT_IND, nullptr, 0};
    return kzr_oem_sms_auto_redirect_ind_handler(&ind, nullptr);
  }
  // The job a forward prepared: its text (GSM-7 septets of plain letters read as ASCII), number
  // and time; the job is then dropped so the next forward may start. "" without a job.
  struct Job {
    std::string text, number;
    uint32_t time = 0;
  };
  static Job TakeJob() {
    std::lock_guard<std::mutex> hold(g_sms_job.mu);
    Job job;
    for (kzr_sms_msg_node* n = g_sms_job.first; n; n = n->next) {
      job.text.append(n->node.content, n->node.content_len);
      job.number = n->node.number;
      job.time = n->node.time;
    }
    kzr_sms_free_msg_node_chain(g_sms_job.first);
    g_sms_job.first = g_sms_job.cursor = nullptr;
    g_sms_job.status = E_SMS_IDLE;
    return job;
  }
};

TEST_F(SmsRedirect, PartsOfOneSenderAreJoinedInOrderAndForwardedOnce) {
  EXPECT_EQ(File("+33611", 7, 3, 2, "bbb"), 0);
  EXPECT_EQ(File("+33611", 7, 3, 3, "cc"), 0);
  EXPECT_EQ(File("+33611", 7, 3, 2, "BBB"), -1);  // a repeated part is dropped
  // Another sender picked the same reference: a message of its own.
  EXPECT_EQ(File("+33622", 7, 3, 1, "zzz"), 0);
  EXPECT_EQ(File("+33611", 7, 3, 11, "x"), -1);
  EXPECT_EQ(File("+33611", 7, 3, 0, "x"), -1);
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 2);
  EXPECT_EQ(Trigger(), -1);  // nothing whole yet
  EXPECT_TRUE(TakeJob().text.empty());

  EXPECT_EQ(File("+33611", 7, 3, 1, "aaaa", 4242), 0);
  EXPECT_EQ(Trigger(), 0);
  Job job = TakeJob();
  EXPECT_EQ(job.text, "aaaabbbcc");
  EXPECT_EQ(job.number, "+3369999");
  // The time of the message's first-filed part, as its stored copy reads it back.
  EXPECT_EQ(job.time, sms_stored_time(1000u));
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 1);
  EXPECT_EQ(Trigger(), -1);  // the other sender's message is still incomplete
}

TEST_F(SmsRedirect, ForwardsWaitForARunningJobAndForSpace) {
  ASSERT_EQ(File("+33611", 0, 0, 0, "first", 11), 0);
  ASSERT_EQ(File("+33622", 0, 0, 0, "second", 22), 0);
  {
    std::lock_guard<std::mutex> hold(g_sms_job.mu);
    g_sms_job.status = E_SMS_RSP_WAIT;  // a web send runs
  }
  EXPECT_EQ(Trigger(), 0);
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 2);
  EXPECT_EQ(sms_take_web_send_result(), E_SMS_WEB_SEND_BUSY);
  TakeJob();
  EXPECT_EQ(Trigger(), 0);
  EXPECT_EQ(TakeJob().text, "first");
  // No room: the forward keeps its place until a trigger finds room.
  kzr_sms_capacity_info full = {30, 0, 100, 0, 1};
  sms_set_capacity(full);
  EXPECT_EQ(Trigger(), 0);
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 1);
  EXPECT_TRUE(TakeJob().text.empty());
  full.nv_free = full.uim_free = 5;
  sms_set_capacity(full);
  EXPECT_EQ(Trigger(), 0);
  Job job = TakeJob();
  EXPECT_EQ(job.text, "second");
  EXPECT_EQ(job.time, sms_stored_time(22u));
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 0);
}

TEST_F(SmsRedirect, TheListIsBoundedAndIncompleteMessagesAge) {
  g_sms_data.cfg_data.redirect_list_max = 3;
  ASSERT_EQ(File("+33611", 1, 2, 1, "p"), 0);
  ASSERT_EQ(File("+33611", 2, 2, 1, "q"), 0);
  ASSERT_EQ(File("+33611", 0, 0, 0, "w1"), 0);
  // Full: the oldest incomplete message makes room.
  ASSERT_EQ(File("+33622", 0, 0, 0, "w2"), 0);
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 3);
  EXPECT_EQ(File("+33611", 2, 2, 2, "q2"), 0);  // completes ref 2 without taking room
  // Three whole messages: a fourth is refused rather than one of them lost.
  EXPECT_EQ(File("+33633", 0, 0, 0, "w3"), -1);
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 3);
  EXPECT_EQ(Trigger(), 0);
  EXPECT_EQ(TakeJob().text, "qq2");
  EXPECT_EQ(File("+33633", 0, 0, 0, "w3"), 0);

  kzr_sms_redirect_list_clear();
  g_sms_data.cfg_data.redirect_part_age = 1;
  ASSERT_EQ(File("+33611", 5, 3, 1, "old"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(File("+33611", 0, 0, 0, "new"), 0);
  EXPECT_EQ(kzr_sms_redirect_pending_count(), 1);
  EXPECT_EQ(Trigger(), 0);
  EXPECT_EQ(TakeJob().text, "new");
}

}  // namespace
