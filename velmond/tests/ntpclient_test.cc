/*
 * Tests the NTP client from stamp arithmetic up to server selection and start. The reply tests
 * build a good packet, edit one field, pass it to rfc1305print and then read /var/host_actions
 * under the test root to see whether the clock was set. The server tests write a settings table
 * under the same kind of root and compare the names the client takes from it.
 */
#include "kzr_test_dirs.h"
#include "ntpclient/ntpclient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kzr_db.h"
#include "ntp_test_packets.h"
#include "test_root.h"

namespace {

// NTP seconds count from 1900, which is 2208988800 before the Unix epoch. Unix second 2085978496
// plus that offset is exactly 2^32, so the 32-bit field wraps to 0. The expected fractions are
// those of the integer approximation: half a second gives 2147483642, not the exact 2147483648.
TEST(NtpStamp, ConvertsFromTheSystemClock) {
  struct {
    struct timespec ts;
    ntp_stamp want;
  } cases[] = {
      {{0, 0}, {2208988800u, 0}},
      {{1, 500000000}, {2208988801u, 2147483642u}},
      {{1, 999999999}, {2208988801u, 4294962990u}},
      {{1, 999}, {2208988801u, 0}},  // below a microsecond is dropped
      {{2085978496, 0}, {0, 0}},     // the 2036 era wrap
      {{1797000000, 1000}, {4005988800u, 4294u}},
  };
  for (const auto& c : cases) {
    ntp_stamp got = ntp_stamp_from_timespec(&c.ts);
    EXPECT_EQ(got.seconds, c.want.seconds) << c.ts.tv_sec;
    EXPECT_EQ(got.fraction, c.want.fraction) << c.ts.tv_nsec;
  }
}

// The offset is subtracted modulo 2^32, so stamp second 0 becomes 2085978496 rather than a time
// before 1970. Nanoseconds come out as whole microseconds, which is why the largest fraction gives
// 999999000.
TEST(NtpStamp, ConvertsToTheSystemClock) {
  struct {
    ntp_stamp stamp;
    time_t sec;
    long nsec;
  } cases[] = {
      {{2208988800u, 0}, 0, 0},
      {{2208988801u, 0x80000000u}, 1, 500000000},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, 2085978495, 999999000},
      {{0, 0}, 2085978496, 0},  // seconds wrap in 2036 and stay after 1970
      {{4005988800u, 4294u}, 1797000000, 1000},
  };
  for (const auto& c : cases) {
    struct timespec ts = ntp_stamp_to_timespec(&c.stamp);
    EXPECT_EQ(ts.tv_sec, c.sec) << c.stamp.seconds;
    EXPECT_EQ(ts.tv_nsec, c.nsec) << c.stamp.fraction;
  }
  // The fraction-to-nanosecond step is a cheap integer approximation, good to 0.4 ms.
  for (long us : {0L, 1L, 123456L, 500000L, 999999L}) {
    struct timespec in = {1797000000, us * 1000};
    ntp_stamp s = ntp_stamp_from_timespec(&in);
    struct timespec out = ntp_stamp_to_timespec(&s);
    EXPECT_EQ(out.tv_sec, in.tv_sec);
    EXPECT_NEAR(out.tv_nsec, in.tv_nsec, 400000) << us;
  }
}

// The result is stop minus start, with the seconds difference taken modulo 2^32 and read as
// signed: from 0xFFFFFFFF to 0 is +1 second. Exactly 2^31 apart therefore counts as negative.
TEST(NtpStamp, DifferenceInMicroseconds) {
  struct {
    ntp_stamp start, stop;
    double want;
  } cases[] = {
      {{10, 0}, {12, 0x80000000u}, 2500000.0},
      {{12, 0x80000000u}, {10, 0}, -2500000.0},
      {{0xFFFFFFFFu, 0}, {0, 0}, 1000000.0},  // across the era wrap
      {{5, 100}, {5, 100}, 0.0},
      // Seconds 2^31 apart with a borrow: no overflow.
      {{0x80000000u, 1}, {0, 0}, -2147483648.0 * 1e6},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(ntp_stamp_diff_us(&c.start, &c.stop), c.want, 1.0) << c.want;
}

TEST(NtpRequest, CarriesTheClientWordsAndTheTransmitStamp) {
  uint8_t packet[NTP_PACKET_SIZE];
  // The filler makes any byte the builder leaves unwritten show up in the comparison below.
  memset(packet, 0xAA, sizeof packet);
  ntp_stamp xmit = {0x11223344, 0x55667788};
  ntp_build_request(packet, &xmit);
  // The first byte 0x1B is binary 00 011 011: leap 0, version 3, mode 3 for a client. The transmit
  // stamp fills bytes 40 to 47 in network byte order.
  const uint8_t want[NTP_PACKET_SIZE] = {
      0x1B, 0x00, 0x04, 0xFA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0,    0,   0, 0, 0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0, 0, 0,
      0,    0,    0,    0,    0,    0,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(0, memcmp(packet, want, sizeof want));
}

class NtpReply : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    ctrl_.set_clock_on = 1;
    ctrl_.probe_limit = 1;
    ctrl_.probe_interval = 10;
    ctrl_.check_reply = 1;
    // The good replies echo this stamp as their originate stamp, which ties them to the request;
    // the arrival is placed one second later.
    ntp_clock_to_stamp(&ctrl_.sent_stamp);
    arrival_ = ctrl_.sent_stamp;
    arrival_.seconds += 1;
  }
  // Returns 0 for an accepted reply and 1 for a refused one.
  int Check(const std::vector<uint8_t>& bytes) {
    return rfc1305print(bytes.data(), static_cast<uint32_t>(bytes.size()), &arrival_, &ctrl_);
  }
  ntpclient_ctrl ctrl_ = {};
  ntp_stamp arrival_;
  // Corresponds to Unix second 1781011200 and a quarter second, a fixed value that the recorded
  // clock line can be compared with.
  const ntp_stamp transmit_ = {3990000000u, 0x40000000u};
};

TEST_F(NtpReply, EveryFaultIsRejectedAndLeavesTheClockAlone) {
  for (const auto& f : ntp_test_faults()) {
    // Each fault starts from a fresh good reply, so a refusal can only come from that one edit.
    ntp_test_reply r = ntp_test_good_reply(ctrl_.sent_stamp, transmit_);
    f.edit(r);
    EXPECT_EQ(Check(ntp_test_pack(r)), 1) << f.name;
  }
  // Shorter than a packet: the words are not there to check.
  std::vector<uint8_t> good = ntp_test_pack(ntp_test_good_reply(ctrl_.sent_stamp, transmit_));
  for (size_t len : {1u, 47u})
    EXPECT_EQ(Check(std::vector<uint8_t>(good.begin(), good.begin() + len)), 1) << len;
  // Nothing removes the record between cases, so this one check covers all the faults and both
  // short packets.
  EXPECT_EQ(Slurp("/var/host_actions"), "");
}

// These cases sit just inside the limits that the fault list crosses. A root delay of 65536 is
// exactly 1 second in 16.16 format and passes, while 65537 is refused. A transmit stamp with zero
// seconds passes because its fraction is not zero; only the all-zero stamp is a fault.
TEST_F(NtpReply, AcceptedReplySetsTheClockToTheTransmitStampOnly) {
  struct {
    const char* name;
    std::function<void(ntp_test_reply&)> edit;
  } cases[] = {
      {"plain", [](ntp_test_reply&) {}},
      {"version 4", [](ntp_test_reply& r) { r.version = 4; }},
      {"root delay 1 s", [](ntp_test_reply& r) { r.root_delay = 65536; }},
      {"root delay -1 s", [](ntp_test_reply& r) { r.root_delay = -65536; }},
      {"root dispersion -1 s", [](ntp_test_reply& r) { r.root_dispersion = -65536; }},
      {"transmit seconds 0", [](ntp_test_reply& r) { r.transmit.seconds = 0; }},
      // The receive stamp and the network delay are not applied.
      {"late receive", [](ntp_test_reply& r) { r.receive.seconds -= 100; }},
  };
  for (const auto& c : cases) {
    // Clearing the record lets the check below demand exactly one line from this case.
    std::filesystem::remove(kzr_root_path("/var/host_actions"));
    ntp_test_reply r = ntp_test_good_reply(ctrl_.sent_stamp, transmit_);
    c.edit(r);
    std::vector<uint8_t> bytes = ntp_test_pack(r);
    bytes.resize(100);  // trailing bytes (extension fields) are ignored
    EXPECT_EQ(Check(bytes), 0) << c.name;
    // Only the clock: the kernel frequency is read, never set.
    EXPECT_EQ(Slurp("/var/host_actions"), ntp_test_clock_line(r.transmit) + "\n") << c.name;
  }
}

// Mode 3 is refused when checking is on, so acceptance here shows that check_reply turns the
// checks off. With set_clock_on also off the reply still returns 0, but no clock action is
// recorded.
TEST_F(NtpReply, ClockAndCheckSwitches) {
  ntp_test_reply r = ntp_test_good_reply(ctrl_.sent_stamp, transmit_);
  r.mode = 3;
  ctrl_.check_reply = 0;
  EXPECT_EQ(Check(ntp_test_pack(r)), 0);
  EXPECT_EQ(Slurp("/var/host_actions"), ntp_test_clock_line(transmit_) + "\n");
  std::filesystem::remove(kzr_root_path("/var/host_actions"));
  ctrl_.set_clock_on = 0;
  EXPECT_EQ(Check(ntp_test_pack(r)), 0);
  EXPECT_FALSE(Exists("/var/host_actions"));
}

class NtpServers : public TestRoot {
 protected:
  void SetTable(const std::string& text) {
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/sqlite3/default"));
    Write("/kzr-resource/resource/sqlite3/default/time_config.tbl", text);
  }
  std::vector<std::string> Names() {
    // The client fills fixed-size rows and returns how many it used; only those rows are turned
    // into strings.
    char names[NTP_SERVER_COUNT][NTP_SERVER_NAME_SIZE];
    int n = ntpclient_server_names(names);
    return std::vector<std::string>(names, names + n);
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    TestRoot::TearDown();
  }
  const std::vector<std::string> pool_ = {"0.pool.ntp.org", "1.pool.ntp.org", "2.pool.ntp.org",
                                          "3.pool.ntp.org"};
};

TEST_F(NtpServers, ThePublicPoolWithoutASetting) { EXPECT_EQ(Names(), pool_); }

// The table shipped in the source tree must give the same names as having no setting at all, so
// the two defaults cannot drift apart.
TEST_F(NtpServers, ThePublicPoolIsTheShippedDefault) {
  std::ifstream in(kzr_test_source_dir() + "/resources/db/time_config.tbl");
  std::stringstream text;
  text << in.rdbuf();
  SetTable(text.str());
  EXPECT_EQ(Names(), pool_);
}

TEST_F(NtpServers, TheSettingNamesAtMostFourServers) {
  std::string too_long(NTP_SERVER_NAME_SIZE, 'a');
  SetTable("ntp_servers text 127.0.0.1, 127.0.0.2 " + too_long +
           "\t127.0.0.3,127.0.0.4 127.0.0.5\n");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  // A setting that is present but empty means no servers, unlike a missing one, which falls back
  // to the pool.
  ASSERT_EQ(kzr_db_update_value("time_config", "ntp_servers", "", KZR_DB_TYPE_STRING), 0);
  EXPECT_TRUE(Names().empty());
}

TEST(NtpClient, StartDoesNothingOnceTheClockIsSet) {
  ntpclient_init();
  // Marking the clock as set before the start makes the start return 0 without leaving a client
  // running.
  ntpclient_set_synced(1);
  EXPECT_EQ(ntpclient_start(), 0);
  EXPECT_EQ(ntpclient_is_running(), 0);
}

}  // namespace
