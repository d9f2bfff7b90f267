// The time module without a network: its answers to requests and its publishing step. What it
// does on a connection is tested against real servers in the netns tests.
#include "ntpclient/ntpclient.h"
#include "time_module_fixture.h"

namespace {

TEST_F(TimeModule, EveryRequestIsAnsweredAtOnceFromTheModuleThread) {
  for (int32_t act : {0, 1, 7, -1}) {
    Answer a = Request(act);
    EXPECT_EQ(a.type, E_KZR_CMD_RSP) << act;
    EXPECT_EQ(a.error_code, KZR_ERR_TIME_NO_ACT) << act;
    EXPECT_TRUE(a.on_other_thread) << act;
  }
}

TEST_F(TimeModule, ReadyIsPublishedOnceWhenTheClockIsSet) {
  ntpclient_set_synced(1);
  for (int i = 0; i < 3; i++) ASSERT_EQ(kzr_oem_time_ntp_sync_time_ind_cb(nullptr), 0);
  ASSERT_TRUE(eventually([] { return time_ready_inds.load() == 1; }));
  // A connection now changes nothing: no timer, no further indication.
  Connected();
  Request(1);
  ASSERT_EQ(kzr_timer_test_advance(KZR_TIME_SYNC_PERIOD_SEC, 0), 0);
  Request(1);  // the module has handled what the timer posted
  EXPECT_EQ(time_ready_inds.load(), 1);
}

}  // namespace
