// Status notifications on the report-server connection against the stand-in update master.
#include "amreportserver.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "master_test_util.h"

namespace {

// Lists the keys of a form body in the order sent, repeats included, so a test can compare the
// layout of the body. A key starts at the beginning or after "&" and must be followed by "=":
// "a=1&b=2" gives a and b, while a piece without "=" is left out.
std::vector<std::string> Keys(const std::string& body) {
  std::vector<std::string> keys;
  std::regex item("(?:^|&)([^=&]+)=");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator();
       ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// Returns the first value sent under the key. A missing key and an empty value both give "", so
// use Keys() to tell them apart. The key goes into the regex unescaped and must be a plain name.
// Anchoring at the start or at "&" keeps a key from matching the tail of a longer one.
std::string Value(const std::string& body, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(body, m, std::regex("(?:^|&)" + key + "=([^&]*)"))) return "";
  return m[1];
}

// Fixture for notifications posted to /notify.php. The last constructor argument of RunningMaster,
// true, is what the version check fixture leaves out; the tests here drive the connection through
// Notify() and report(). As there, the declaration order makes report_ go first and the scratch
// directory outlive the server.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<StandInServer>(
        dir_, std::vector<std::string>{"--request-log", dir_.file("requests"), "--scenario",
                                       dir_.file("scenario"), "--validation-constant",
                                       DefaultValidationConstant()});
    ASSERT_GT(server_->port(), 0);
    report_ =
        std::make_unique<RunningMaster>(std::vector<std::string>{"127.0.0.1"}, server_->port(),
                                        eHTTP, nullptr, std::vector<std::string>{}, 0, true);
  }
  void Scenario(const std::string& name) {
    WriteWholeFile(dir_.file("scenario"), "{\"/notify.php\": \"" + name + "\"}");
  }
  // Gives an empty request when nothing was logged, so a missing notification shows up as failed
  // comparisons and not as a back() on an empty vector.
  LoggedRequest LastRequest() {
    auto requests = ReadRequestLog(dir_.file("requests"));
    return requests.empty() ? LoggedRequest{} : requests.back();
  }
  int AmStatus() { return report_->report().am_status(); }

  ShortWaits waits_{5000, 5000, 100};
  ScratchDir dir_;
  fwx_device_info device_ = MakeDevice("dev 1");
  std::unique_ptr<StandInServer> server_;
  std::unique_ptr<RunningMaster> report_;
};

// Without a session, tv and type carry the filler "No-use-field" while the id still comes from the
// device. The speed is divided by 1024 and rounded up, so 1024 gives 1 and 1025 gives 2; zero
// leaves the spdl item out entirely. eOS_Ok is sent as status 999.
TEST_F(ReportTest, BodyWithoutASessionAndItsSpeed) {
  const struct {
    unsigned value;
    const char* spdl;  // null: no spdl item
  } cases[] = {{0, nullptr}, {1024, "1"}, {1025, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(report_->Notify(3, eOS_Ok, c.value, nullptr, 0, nullptr, &device_));
    EXPECT_EQ(report_->connection->Status(), eOS_Ok);
    LoggedRequest r = LastRequest();
    EXPECT_EQ(r.line, "POST /notify.php HTTP/1.1");
    std::vector<std::string> keys = {"id",   "salt", "vomex", "vk", "fv",    "tv",
                                     "mode", "cltp", "type",  "op", "status"};
    if (c.spdl) keys.push_back("spdl");
    keys.push_back("cktd");
    EXPECT_EQ(Keys(r.body), keys);
    EXPECT_EQ(Value(r.body, "id"), "dev1");
    EXPECT_EQ(Value(r.body, "tv"), "No-use-field");
    EXPECT_EQ(Value(r.body, "type"), "No-use-field");
    EXPECT_EQ(Value(r.body, "op"), "3");
    EXPECT_EQ(Value(r.body, "status"), "999");
    EXPECT_EQ(Value(r.body, "spdl"), c.spdl ? c.spdl : "");
    // "&vk=" is 4 characters long, so this holds exactly when the vk value has 40 characters and
    // fv follows it directly.
    EXPECT_EQ(r.body.find("&vk=") + 4 + 40, r.body.find("&fv="));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("Cache-ontrol"), "max-age=3600");
  }
  // The report connection never calls the core.
  EXPECT_TRUE(report_->notifiable.statuses().empty());
  EXPECT_EQ(report_->notifiable.terminations(), 0);
}

// With a session, tv comes from its file set and type from the model of its own device, even
// though device_ is passed as well. The value 1 is rounded up to spdl=1.
TEST_F(ReportTest, SessionAndStatisticsEndTheBody) {
  fwx_device_info session_device = MakeDevice("dev1");
  snprintf(session_device.model, sizeof(session_device.model), "%s", "SESS");
  session_info* session = report_->manager.create_session_info(1);
  session->device_info = &session_device;
  snprintf(session->file_set_info->to_version, 31, "%s", "3.1");
  // The length of 4 passed below includes the closing zero of "a b". The body ends in "ab", so
  // neither the space nor the zero is sent.
  const char stats[] = "a b";
  ASSERT_TRUE(report_->Notify(5, eOS_TimeOutError, 1, session, 4, stats, &device_));
  EXPECT_EQ(report_->connection->Status(), eOS_Ok);
  LoggedRequest r = LastRequest();
  EXPECT_EQ(Value(r.body, "tv"), "3.1");
  EXPECT_EQ(Value(r.body, "type"), "SESS");
  EXPECT_EQ(Value(r.body, "status"), "1001");
  // The tail is 27 characters: 7 for spdl, 7 for cktd, 11 for "&stat_data=" and 2 for the data.
  // The statistics must come last.
  EXPECT_EQ(r.body.substr(r.body.size() - 27), "&spdl=1&cktd=0&stat_data=ab");
}

// Each answer sets two results, the connection's status and the am_status kept beside it. Notify()
// returns true for the error answers too, so the outcome has to be read from those two.
TEST_F(ReportTest, AnswersByScenario) {
  const struct {
    const char* scenario;
    tFWXStatus status;
    int am_status;
  } cases[] = {
      {"notify_xml", eOS_Ok, AMConnection::eAMS_Idle},
      {"404", eOS_ClientNotRegisteredError, AMConnection::eAMS_NotRegistered},
      {"503", eOS_MiddlewareError, AMConnection::eAMS_MiddlewareError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario(c.scenario);
    // Ending in any way frees the way for the next notification.
    ASSERT_TRUE(report_->Notify(1, eOS_Ok, 0, nullptr, 0, nullptr, &device_));
    EXPECT_EQ(report_->connection->Status(), c.status);
    EXPECT_EQ(AmStatus(), c.am_status);
  }
  EXPECT_TRUE(report_->notifiable.statuses().empty());
}

TEST(Report, MuteMasterTimesOut) {
  // The first wait is cut from the fixture's 5000 to 400 so that the timeout comes quickly.
  ShortWaits waits(400, 5000, 100);
  ScratchDir dir;
  StandInServer server(dir, {"--mute"});
  ASSERT_GT(server.port(), 0);
  RunningMaster report({"127.0.0.1"}, server.port(), eHTTP, nullptr, {}, 0, true);
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(report.Notify(1, eOS_Ok, 0, nullptr, 0, nullptr, &device));
  EXPECT_EQ(report.connection->Status(), eOS_TimeOutError);
  // The timeout appears in Status() while getRequestStatus() stays eOS_Ok, so the two cannot stand
  // in for each other.
  EXPECT_EQ(report.report().getRequestStatus(), eOS_Ok);
  EXPECT_EQ(report.notifiable.terminations(), 0);
}

// No server is started here: the null device has to be refused by the call itself, through its
// return value.
TEST(Report, ANotificationNeedsADevice) {
  FakeNotifiable notifiable;
  std::string key;
  AMreportServer report({"127.0.0.1"}, 80, {}, 0, {}, key, &notifiable,
                        SmartPointer<tFWXDllEncryptInfo>(), nullptr, eHTTP, false);
  EXPECT_EQ(report.NotifyServer(1, eOS_Ok, 0, nullptr, 0, nullptr, nullptr),
            eOS_FunctionParameterError);
}

// Both connections shuffle the same master list on their own.
TEST(Report, TwoConnectionsTryTheMastersInIndependentOrders) {
  // Inherits the constructors and opens up the protected _current_sumaster, so the chosen master
  // can be read without connecting.
  class Current : public AMreportServer {
   public:
    using AMreportServer::AMreportServer;
    std::string current() { return _current_sumaster; }
  };
  // If each connection picks evenly among 8 masters, a pair agrees by chance one time in 8, and 20
  // pairs in a row about once in 8 to the power of 20. A shared order would make the two names
  // equal in every pair.
  std::vector<std::string> masters;
  for (int i = 1; i <= 8; ++i) masters.push_back("m" + std::to_string(i));
  FakeNotifiable notifiable;
  std::string key;
  std::set<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 20; ++i) {
    Current a(masters, 80, {}, 0, {}, key, &notifiable, SmartPointer<tFWXDllEncryptInfo>(), nullptr,
              eHTTP, false);
    Current b(masters, 80, {}, 0, {}, key, &notifiable, SmartPointer<tFWXDllEncryptInfo>(), nullptr,
              eHTTP, false);
    pairs.insert({a.current(), b.current()});
  }
  bool differ = false;
  // One differing pair is enough, so it does no harm that the set merges equal pairs.
  for (const auto& p : pairs) differ |= p.first != p.second;
  EXPECT_TRUE(differ);
}

}  // namespace
