// The update-master thread loop: idle time-out, reset, shutdown and channel failures.
#include <gtest/gtest.h>

#include "master_test_util.h"

namespace {

// Reaches the loop's channel-result handling without a thread.
class ExposedMaster : public AMConnection {
 public:
  explicit ExposedMaster(Notifiable* notifiable)
      : AMConnection({"127.0.0.1"}, 80, {}, 0, {}, _key, notifiable,
                     SmartPointer<tFWXDllEncryptInfo>(), nullptr, eHTTP, false) {}
  using AMConnection::HandleChannelResult;

 private:
  // Static so that it exists before the base class constructor receives it.
  static inline std::string _key;
};

// The returned flag says whether the loop goes on to its normal step. It does not follow from
// reporting: the last three rows end the request with eOS_InternalError and still return true.
// Some codes are translated on the way, such as eOS_KeyNotFoundError to eOS_UpgradeRequiredError.
TEST(MasterLoop, ChannelResultsEndTheRequestWithTheirCodes) {
  const struct {
    tFWXStatus result;
    tFWXStatus reported;  // eOS_Unknown: nothing reported
    bool step_runs;
  } cases[] = {
      {eOS_Ok, eOS_Unknown, true},
      {eOS_Sending, eOS_Unknown, true},
      {eOS_ReceivedNothing, eOS_Unknown, true},
      {eOS_MessageInQueue, eOS_Unknown, true},
      {eOS_PeerDisconnectedError, eOS_PeerDisconnectedError, false},
      {eOS_MalformedStartTagError, eOS_MalformedStartTagError, false},
      {eOS_BadHeaderError, eOS_MalformedStartTagError, false},
      {eOS_PayloadTooBigError, eOS_PayloadTooBigError, false},
      {eOS_BadTailError, eOS_BadTailError, false},
      {eOS_KeyNotFoundError, eOS_UpgradeRequiredError, false},
      {eOS_KeyChangedError, eOS_KeyChangedError, false},
      {eOS_ApplicationLogicError, eOS_InternalError, true},
      {eOS_InQueue_Full_Error, eOS_InternalError, true},
      {eOS_MessageTooBigError, eOS_InternalError, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // New objects for each row, so the status list holds this row's report alone and Status()
    // starts from eOS_Initialized.
    FakeNotifiable notifiable;
    ExposedMaster master(&notifiable);
    EXPECT_EQ(master.HandleChannelResult(c.result), c.step_runs);
    if (c.reported == eOS_Unknown) {
      EXPECT_TRUE(notifiable.statuses().empty());
      EXPECT_EQ(master.Status(), eOS_Initialized);
    } else {
      EXPECT_EQ(notifiable.statuses(), std::vector<tFWXStatus>{c.reported});
      EXPECT_EQ(notifiable.terminations(), 1);
      EXPECT_EQ(master.Status(), c.reported);
    }
  }
}

class MuteMasterTest : public ::testing::Test {
 protected:
  // The server takes the request but gives no answer, which keeps a request pending for as long as
  // a test needs.
  void SetUp() override {
    server_ = std::make_unique<StandInServer>(dir_, std::vector<std::string>{"--mute"});
    ASSERT_GT(server_->port(), 0);
  }
  ScratchDir dir_;
  std::unique_ptr<StandInServer> server_;
  fwx_device_info device_ = MakeDevice("dev1");
};

TEST_F(MuteMasterTest, IdleTimeOutEndsTheRequest) {
  // The 400 ms idle limit is far below the connect time-out, so it is the one that ends the
  // request.
  ShortWaits waits(400, 5000, 100);
  RunningMaster master({"127.0.0.1"}, server_->port(), eHTTP);
  ASSERT_TRUE(master.Check(&device_));
  EXPECT_EQ(master.notifiable.statuses().back(), eOS_TimeOutError);
  EXPECT_EQ(master.connection->Status(), eOS_TimeOutError);
  EXPECT_EQ(master.notifiable.terminations(), 1);
  // The time-out must also remove the session, not just report the error.
  EXPECT_TRUE(master.manager.sessions().empty());
}

TEST_F(MuteMasterTest, ResetDropsTheRequestWithoutReporting) {
  // A long idle limit keeps the time-out from ending the request before the reset does.
  ShortWaits waits(30000, 5000, 100);
  RunningMaster master({"127.0.0.1"}, server_->port(), eHTTP);
  // Called on the connection itself, since Check would wait for an end that does not come.
  ASSERT_EQ(master.connection->SWVersionRequest(&device_), eOS_Ok);
  // Sent and awaiting the answer: 70, 10, 20, 30, 30, 40, 40.
  ASSERT_TRUE(WaitFor([&] { return master.notifiable.statuses().size() == 7; }));
  master.connection->Reset();
  // The reset is carried out by the master's thread, so the test polls for the result. The status
  // changes to eOS_ResetDone without being reported: the list stays at 7 entries.
  ASSERT_TRUE(WaitFor([&] { return master.connection->Status() == eOS_ResetDone; }));
  EXPECT_EQ(master.notifiable.statuses().size(), 7u);
  EXPECT_EQ(master.notifiable.terminations(), 0);
  // The object takes the next request as usual.
  EXPECT_EQ(master.connection->SWVersionRequest(&device_), eOS_Ok);
}

TEST_F(MuteMasterTest, ShutdownEndsTheThreadWithStatusZero) {
  ShortWaits waits(30000, 5000, 100);
  RunningMaster master({"127.0.0.1"}, server_->port(), eHTTP);
  ASSERT_EQ(master.connection->SWVersionRequest(&device_), eOS_Ok);
  // Waiting for the seventh status makes sure that the shutdown meets a request under way and not
  // an idle thread.
  ASSERT_TRUE(WaitFor([&] { return master.notifiable.statuses().size() == 7; }));
  master.Stop();
  // Read straight after Stop without polling, so Stop must not return before the thread has ended.
  EXPECT_EQ(master.connection->state(), eTS_Terminated);
  EXPECT_EQ(master.connection->Status(), eOS_Unknown);
  EXPECT_EQ(master.notifiable.terminations(), 0);
}

}  // namespace
