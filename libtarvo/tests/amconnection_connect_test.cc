// Connecting to the update masters: which master is tried, time-outs, pauses and giving up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "filelog.h"
#include "master_test_util.h"
#include "socket_test_util.h"
#include "tcpsocket.h"
#include "tinyproxy.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time. The cast cuts off fractions, so
// 899.9 ms counts as 899.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts lines, not occurrences: a line holding the text twice adds 1.
int CountLines(const std::string& path, const std::string& text) {
  std::istringstream lines(ReadWholeFile(path));
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) n += line.find(text) != std::string::npos;
  return n;
}

class ConnectTest : public ::testing::Test {
 protected:
  // The directory of files the masters offer: one small file, so a check succeeds.
  std::string Files() {
    std::string files = dir_.file("files");
    // The result is ignored, so an existing directory does no harm and the file is simply written
    // again.
    mkdir(files.c_str(), 0755);
    WriteWholeFile(files + "/a.bin", "content");
    return files;
  }

  ScratchDir dir_;
  // Declared after dir_ because its path lies in that directory. The tests' masters are local
  // variables and so are gone before the log they write to.
  FileLog log_{dir_.file("tarvo.log")};
  fwx_device_info device_ = MakeDevice("dev1");
};

// Both checks must reach the second address: the first shows where a list of two starts, the
// second that a master which answered is kept.
TEST_F(ConnectTest, WithTwoMastersTheSecondIsTriedFirst) {
  ShortWaits waits(5000, 5000, 100);
  StandInMasters masters(dir_, 2, {"--files", Files()});
  ASSERT_TRUE(masters.ready());
  RunningMaster master(StandInMasters::Addresses(2), masters.port(), eHTTP);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(master.Check(&device_));
    EXPECT_EQ(master.notifiable.statuses().back(), eOS_Ok);
  }
  EXPECT_TRUE(masters.requests(1).empty());
  auto requests = masters.requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // The header holds the address alone, without the port.
  EXPECT_EQ(requests[0].header("HOST"), "127.0.0.2");
}

// The waits are set so that the elapsed time tells the two kinds of delay apart: a connect
// time-out takes 300 ms, a pause 20 s.
TEST_F(ConnectTest, ThreeSilentMastersCostThreeTimeOutsAndNoPause) {
  ShortWaits waits(30000, 300, 20000);
  StandInMasters masters(dir_, 3, {"--silent"});
  ASSERT_TRUE(masters.ready());
  RunningMaster master(StandInMasters::Addresses(3), masters.port(), eHTTP, &log_);
  auto start = Clock::now();
  ASSERT_TRUE(master.Check(&device_, 30));
  long long took = MillisecondsSince(start);
  EXPECT_EQ(master.notifiable.statuses().back(), eOS_ConnectionFailedError);
  EXPECT_EQ(master.connection->Status(), eOS_ConnectionFailedError);
  EXPECT_EQ(master.notifiable.terminations(), 1);
  EXPECT_EQ(CountLines(dir_.file("tarvo.log"), "failed because of timeout."), 3);
  // Three time-outs of 300 ms make at least 900 ms.
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 20000);  // a pause would have cost 20 s
}

// The reverse of the silent case: a refusal comes back at once, so the time is spent in the
// pauses, now 300 ms, while a time-out would take 20 s.
TEST_F(ConnectTest, ThreeRefusingMastersCostTwoPauses) {
  ShortWaits waits(30000, 20000, 300);
  RefusingPort refusing(3);
  ASSERT_GT(refusing.port(), 0);
  RunningMaster master(StandInMasters::Addresses(3), refusing.port(), eHTTP, &log_);
  auto start = Clock::now();
  ASSERT_TRUE(master.Check(&device_, 30));
  long long took = MillisecondsSince(start);
  EXPECT_EQ(master.notifiable.statuses().back(), eOS_ConnectionFailedError);
  EXPECT_EQ(master.notifiable.terminations(), 1);
  // The quote before the word closes the address in the log line, so other lines that mention a
  // failure are not counted.
  EXPECT_EQ(CountLines(dir_.file("tarvo.log"), "' failed"), 3);
  EXPECT_EQ(CountLines(dir_.file("tarvo.log"), "No more sumaster to try"), 1);
  // Pauses lie between attempts: three attempts have two gaps, 2 x 300 = 600 ms.
  EXPECT_GE(took, 600);
  EXPECT_LT(took, 20000);  // a connect time-out would have cost 20 s
}

// The current master is tried first and, being first in the list, once more; the next one that
// answers stays current.
TEST_F(ConnectTest, AFailedMasterIsTriedTwiceThenTheNextOneStaysCurrent) {
  ShortWaits waits(5000, 5000, 100);
  StandInMasters masters(dir_, 3, {"--files", Files()});
  ASSERT_TRUE(masters.ready());
  RunningMaster master(StandInMasters::Addresses(3), masters.port(), eHTTP, &log_);
  // Gives the lowest-numbered master with a logged request, or 0 for none. The test finds out
  // which master comes first instead of assuming it.
  auto served_by = [&] {
    for (int n = 1; n <= 3; ++n) {
      if (!masters.requests(n).empty()) return n;
    }
    return 0;
  };
  ASSERT_TRUE(master.Check(&device_));
  int first = served_by();
  ASSERT_NE(first, 0);
  masters.Stop(first);
  // Removed after the stop, when the server can no longer write to it. With the old log in place
  // served_by could name the stopped master again.
  std::remove(masters.log(first).c_str());

  ASSERT_TRUE(master.Check(&device_));
  EXPECT_EQ(master.notifiable.statuses().back(), eOS_Ok);
  int second = served_by();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(CountLines(dir_.file("tarvo.log"),
                       "Connection to '" + StandInMasters::Address(first) + "' failed"),
            2);

  ASSERT_TRUE(master.Check(&device_));
  // One request from the check that moved to this master and one from the check after it.
  EXPECT_EQ(masters.requests(second).size(), 2u);
}

// Through a proxy the request names the master in an absolute target; a device whose
// connect_type is not "1" turns proxy use off for the rest of the object's life.
TEST_F(ConnectTest, ProxyUseEndsWithTheFirstDeviceNotAskingForIt) {
  ShortWaits waits(5000, 5000, 100);
  StandInServer proxy(dir_, {"--files", Files(), "--request-log", dir_.file("proxied")});
  ASSERT_GT(proxy.port(), 0);
  // Nothing listens on the master itself.
  RefusingPort refusing(9);
  RunningMaster master({"127.0.0.9"}, refusing.port(), eHTTP, nullptr, {"127.0.0.1"}, proxy.port());
  fwx_report_info by_proxy[] = {{"connect_type", "1"}, {nullptr, nullptr}};
  fwx_report_info direct[] = {{"connect_type", "2"}, {nullptr, nullptr}};
  fwx_device_info through = MakeDevice("dev1", by_proxy);
  fwx_device_info not_through = MakeDevice("dev1", direct);
  fwx_device_info no_item = MakeDevice("dev1");
  // The order is the test. A device without the item leaves the proxy in use; the one with "2"
  // ends that, and the direct attempt fails because nothing listens there. The last step repeats
  // the first device and must now fail as well.
  const struct {
    fwx_device_info* device;
    tFWXStatus ends;
  } steps[] = {{&through, eOS_Ok},
               {&no_item, eOS_Ok},
               {&not_through, eOS_ConnectionFailedError},
               {&through, eOS_ConnectionFailedError}};
  for (const auto& step : steps) {
    ASSERT_TRUE(master.Check(step.device));
    EXPECT_EQ(master.notifiable.statuses().back(), step.ends);
  }
  auto requests = ReadRequestLog(dir_.file("proxied"));
  // The first two steps reached the proxy; the later two went past it.
  ASSERT_EQ(requests.size(), 2u);
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(requests[0].line.rfind("GET http://127.0.0.9/check.php?id=dev1&", 0), 0u)
      << requests[0].line;
  EXPECT_EQ(requests[0].header("HOST"), "127.0.0.9");
}

// HTTPS through a proxy: the proxy only relays a tunnel, and TLS is made with the master itself,
// which is asked with its own path.
TEST_F(ConnectTest, HttpsThroughAProxyTunnelsToTheMaster) {
  TinyProxy proxy(dir_);
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(proxy.ready());
  ShortWaits waits(5000, 5000, 100);
  MakeTestPki(dir_);
  TlsSettings settings;
  settings.ca_file = dir_.file("ca.pem");
  // Set through a static call and not on one connection, so the defaults are put back at the end
  // for the tests that follow.
  TcpSocket::set_tls_settings(settings);
  StandInServer good(dir_, {"--files", Files(), "--tls-cert", dir_.file("good.pem"), "--tls-key",
                            dir_.file("good.key"), "--request-log", dir_.file("requests")});
  ASSERT_GT(good.port(), 0);
  {
    RunningMaster master({"localhost"}, good.port(), eHTTPS, nullptr, {"127.0.0.1"}, proxy.port());
    fwx_report_info by_proxy[] = {{"connect_type", "1"}, {nullptr, nullptr}};
    fwx_device_info through = MakeDevice("dev1", by_proxy);
    ASSERT_TRUE(master.Check(&through));
    EXPECT_EQ(master.notifiable.statuses().back(), eOS_Ok);
  }
  auto requests = ReadRequestLog(dir_.file("requests"));
  ASSERT_EQ(requests.size(), 1u);
  // The target is a plain path, where the request through a proxy without TLS carries the full
  // address.
  EXPECT_EQ(requests[0].line.rfind("GET /check.php?id=dev1&", 0), 0u) << requests[0].line;
  TcpSocket::set_tls_settings(TlsSettings());
}

TEST_F(ConnectTest, AMasterFromAnUnknownCaIsReportedAndTheNextIsTried) {
  ShortWaits waits(5000, 5000, 100);
  MakeTestPki(dir_);
  TlsSettings settings;
  settings.ca_file = dir_.file("ca.pem");
  TcpSocket::set_tls_settings(settings);
  // Two masters: the second (rogue) one is tried first.
  StandInServer good(
      dir_, {"--files", Files(), "--bind", "127.0.0.1", "--tls-cert", dir_.file("good.pem"),
             "--tls-key", dir_.file("good.key"), "--request-log", dir_.file("requests.1")});
  ASSERT_GT(good.port(), 0);
  // A master list has a single port for its addresses, so both servers must share it and differ in
  // the address they bind to. The good one starts first because its port is passed on here.
  StandInServer rogue(dir_,
                      {"--bind", "127.0.0.2", "--port", std::to_string(good.port()), "--tls-cert",
                       dir_.file("rogue.pem"), "--tls-key", dir_.file("rogue.key")});
  ASSERT_EQ(rogue.port(), good.port());
  {
    RunningMaster master(StandInMasters::Addresses(2), good.port(), eHTTPS);
    testing::internal::CaptureStdout();
    // The result is kept and asserted later: a fatal assertion at this point would leave the test
    // with standard output still captured.
    bool ended = master.Check(&device_);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(master.notifiable.statuses().back(), eOS_Ok);
    EXPECT_NE(out.find(": Connection to '127.0.0.2' failed with reason -10,   Failed to verify "
                       "certificate!.\n"),
              std::string::npos)
        << out;
    // The good master got a single request, so the check went on to it once after the refused
    // certificate.
    EXPECT_EQ(ReadRequestLog(dir_.file("requests.1")).size(), 1u);
  }
  TcpSocket::set_tls_settings(TlsSettings());
}

}  // namespace
