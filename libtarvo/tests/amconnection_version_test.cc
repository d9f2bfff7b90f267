// The version check against the stand-in update master on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "master_test_util.h"
#include "standin_server.h"

namespace {

class VersionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string files = dir_.file("files");
    mkdir(files.c_str(), 0755);
    // The sizes sit on and just past a chunk border. With 307200-byte chunks, 614400 bytes give
    // exactly 2 chunks and 614401 bytes give 3, the last one holding a single byte.
    // GoodAnswerBuildsTheSessionRecord expects these numbers, so change both places together.
    WriteWholeFile(files + "/a.bin", std::string(2 * 307200, 'a'));
    WriteWholeFile(files + "/b.bin", std::string(2 * 307200 + 1, 'b'));
    server_ = std::make_unique<StandInServer>(
        dir_, std::vector<std::string>{"--files", files, "--request-log", dir_.file("requests"),
                                       "--scenario", dir_.file("scenario")});
    // A fatal failure here leaves SetUp before master_ exists, and gtest then skips the test body,
    // so the tests can use master_ without a null check.
    ASSERT_GT(server_->port(), 0);
    master_ = std::make_unique<RunningMaster>(std::vector<std::string>{"127.0.0.1"},
                                              server_->port(), eHTTP);
  }

  // Rewrites the whole scenario file, so one scenario is in force at a time and stays so until the
  // next call. An empty name writes "{}", which names no scenario for /check.php. The name goes
  // into the JSON unescaped and must hold no quotes or backslashes.
  void Scenario(const std::string& name) {
    WriteWholeFile(dir_.file("scenario"),
                   name.empty() ? "{}" : "{\"/check.php\": \"" + name + "\"}");
  }
  std::vector<LoggedRequest> Requests() { return ReadRequestLog(dir_.file("requests")); }

  // Declared ahead of server_ and master_ so that the waits are in place before either is built
  // and last until both are gone.
  ShortWaits waits_{5000, 5000, 100};
  ScratchDir dir_;
  std::unique_ptr<StandInServer> server_;
  std::unique_ptr<RunningMaster> master_;
};

// Compares the request line as one string, so the order of the parameters matters as much as their
// values. Each row gives the part that depends on the report items and on test_device, plus the
// cache header that goes with it.
TEST_F(VersionCheckTest, RequestIsByteExact) {
  // Known items come out in array order under their short names: root_flag as rtd, connect_type as
  // chnl, check_type as cktp. The unknown item is dropped without ending the list, since the two
  // items after it are still sent. A check_type of 1 goes with max-age=3600, while the manual
  // check with 0 gets no-cache. The entry with a null name closes the array.
  fwx_report_info auto_check[] = {{"root_flag", "0"},
                                  {"unknown_item", "5"},
                                  {"connect_type", "2"},
                                  {"check_type", "1"},
                                  {nullptr, nullptr}};
  fwx_report_info manual[] = {{"check_type", "0"}, {"sdcard_upgrade", "1"}, {nullptr, nullptr}};
  // A null value ends the list just as a null name does. The check_type of 1 behind it is not
  // sent, and the cache header stays no-cache instead of max-age=3600.
  fwx_report_info first_value_null[] = {
      {"root_flag", nullptr}, {"check_type", "1"}, {nullptr, nullptr}};
  const struct {
    const char* name;
    fwx_report_info* report;
    bool test_device;
    const char* query_tail;
    const char* cache;
  } cases[] = {
      {"no report items", nullptr, false, "&cktd=0", "no-cache"},
      {"automatic check, unknown item left out", auto_check, false, "&rtd=0&chnl=2&cktp=1&cktd=0",
       "max-age=3600"},
      {"manual check", manual, false, "&cktp=0&sdtd=1&cktd=0", "no-cache"},
      {"first report value null", first_value_null, false, "&cktd=0", "no-cache"},
      {"test device", nullptr, true, "", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed before each case so that the count of one below covers this check alone.
    std::remove(dir_.file("requests").c_str());
    fwx_device_info device = MakeDevice("dev 1", c.report);
    // For a test device the closing cktd item disappears altogether; it is not sent with another
    // value.
    device.test_device = c.test_device ? 1 : 0;
    ASSERT_TRUE(master_->Check(&device));
    EXPECT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const LoggedRequest& r = requests[0];
    // The device was made with the id "dev 1", but the line carries "dev1": the space is dropped,
    // not encoded.
    EXPECT_EQ(r.line, std::string("GET /check.php?id=dev1&vomex=VX-12&fv=1.0.3&type=HX40&mode=2"
                                  "&cltp=1006") +
                          c.query_tail + " HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    // Names are compared as an ordered list, so a header that is added, dropped, moved or
    // respelled fails here.
    EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Date", "Cache-ontrol", "Accept",
                                               "HOST", "Connection"}));
    EXPECT_EQ(r.header("User-Agent"), "PEXA Client v1.2.7 Ospelgar");
    // The date follows the clock, so its shape is checked and not its value. regex_match has to
    // cover the whole header: "2026/01/31 23:59:07 GMT+0" would pass, and a missing offset would
    // not.
    EXPECT_TRUE(std::regex_match(r.header("Date"),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d GMT[+-]\d+)")))
        << r.header("Date");
    EXPECT_EQ(r.header("Cache-ontrol"), c.cache);
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("HOST"), "127.0.0.1");
    EXPECT_EQ(r.header("Connection"), "close");
  }
}

// Encoding keeps a value inside its own parameter. The root_flag value "1&cktd=1" is sent as
// rtd=1%26cktd%3D1, so the real cktd=0 at the end remains the one cktd parameter. In the id, "%d"
// becomes "%25d", which also shows that the percent sign is not taken as a format. The two UTF-8
// bytes of the accented letter are encoded one by one, while "/" and "?" in the model pass
// unchanged.
TEST_F(VersionCheckTest, ValuesThatWouldAddParametersAreEncoded) {
  fwx_report_info report[] = {{"root_flag", "1&cktd=1"}, {nullptr, nullptr}};
  fwx_device_info device = MakeDevice("a&b=c%d+e#f", report);
  snprintf(device.model, sizeof(device.model), "%s", "caf\xc3\xa9/x?y");
  ASSERT_TRUE(master_->Check(&device));
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line,
            "GET /check.php?id=a%26b%3Dc%25d%2Be%23f&vomex=VX-12&fv=1.0.3&type=caf%C3%A9/x?y"
            "&mode=2&cltp=1006&rtd=1%26cktd%3D1&cktd=0 HTTP/1.1");
}

// The refusal comes before anything is sent or recorded: the log and the session list are still
// empty after the three ids. Check() returns true here as well, so its result does not tell
// whether the check succeeded; the status does. The ids cover a line break, a low control
// character and 0x7f.
TEST_F(VersionCheckTest, ControlCharacterInAValueIsRefused) {
  for (const char* id : {"dev\r\nX-Injected: 1", "dev\x01", "dev\x7f"}) {
    SCOPED_TRACE(id);
    fwx_device_info device = MakeDevice(id);
    ASSERT_TRUE(master_->Check(&device));
    EXPECT_EQ(master_->notifiable.statuses().back(), eOS_ParameterFormatError);
    EXPECT_EQ(master_->connection->Status(), eOS_ParameterFormatError);
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(master_->manager.sessions().empty());
}

TEST_F(VersionCheckTest, GoodAnswerBuildsTheSessionRecord) {
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(master_->Check(&device));
  // The full sequence is compared, including eOS_Connected and eOS_Sending, which are each
  // reported twice. Merging repeats or adding a step in the connection changes what the core is
  // told and fails here.
  EXPECT_EQ(
      master_->notifiable.statuses(),
      (std::vector<tFWXStatus>{eOS_Idle, eOS_Starting, eOS_Connecting, eOS_Connected, eOS_Connected,
                               eOS_Sending, eOS_Sending, eOS_InstanciatingSession, eOS_Ok}));
  EXPECT_EQ(master_->notifiable.terminations(), 1);
  EXPECT_EQ(master_->connection->Status(), eOS_Ok);
  auto sessions = master_->manager.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  session_info* info = sessions[0];
  // The record holds the caller's pointer and not a copy, so the device must live as long as the
  // session is used.
  EXPECT_EQ(info->device_info, &device);
  const file_set_info& set = *info->file_set_info;
  EXPECT_EQ(set.file_nb, 2u);
  EXPECT_STREQ(set.description, "<EN>Test release</EN>");
  EXPECT_STREQ(set.to_version, "2.0");
  EXPECT_STREQ(set.from_version, "1.0.3");
  EXPECT_STREQ(set.svn, "1");
  EXPECT_EQ(set.type, 2u);
  EXPECT_STREQ(set.date, "20260131");
  EXPECT_STREQ(set.time, "235907");
  EXPECT_STREQ(set.timezone, "+0000");
  EXPECT_STREQ(set.publisher, "test");
  EXPECT_EQ(set.fw_id, 1u);
  const struct {
    tUInt32 id;
    const char* name;
    tUInt32 size;
    // nb_chunk is the size divided by 307200, rounded up: 614400 gives 2 and 614401 gives 3.
    tUInt32 nb_chunk;
  } files[] = {{1, "a.bin", 614400, 2}, {2, "b.bin", 614401, 3}};
  for (tUInt32 i = 0; i < 2; ++i) {
    const fwx_file& f = set.file_list[i];
    EXPECT_EQ(f.file_id, files[i].id);
    EXPECT_STREQ(f.filename, files[i].name);
    EXPECT_EQ(f.size, files[i].size);
    EXPECT_EQ(f.nb_chunk, files[i].nb_chunk);
    EXPECT_STREQ(f.version, "2.0");
    EXPECT_EQ(strlen(f.checksum), 40u);
    EXPECT_EQ(set.file_mask[i], 1);
  }
}

// The limit counts text bytes without the closing zero, so the storage needs 65537 bytes. One byte
// more is cut off and the check still ends with eOS_Ok. back() picks the newest record, because
// the second case adds its session to the one from the first.
TEST_F(VersionCheckTest, DescriptionIsKeptUpTo65536Bytes) {
  const struct {
    const char* scenario;
    size_t kept;
  } cases[] = {{"description_65536", 65536}, {"description_65537", 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario(c.scenario);
    fwx_device_info device = MakeDevice("dev1");
    ASSERT_TRUE(master_->Check(&device));
    ASSERT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
    const char* text = master_->manager.sessions().back()->file_set_info->description;
    EXPECT_EQ(strlen(text), c.kept);
    // The language tag is part of the stored text and so counts towards the 65536 bytes.
    EXPECT_EQ(std::string(text, 5), "<EN>d");
  }
}

// Longer parts are cut to 15 characters plus the closing zero, and the check still succeeds. In
// this scenario the time zone and the publisher end up as empty strings.
TEST_F(VersionCheckTest, ReleaseDateAndTimeKeepAtMost15Characters) {
  Scenario("long_release_parts");
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(master_->Check(&device));
  ASSERT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
  const file_set_info& set = *master_->manager.sessions().back()->file_set_info;
  EXPECT_STREQ(set.date, "YYYYYYYYYYYYYYY");
  EXPECT_STREQ(set.time, "HHHHHHHHHHHHHHH");
  EXPECT_STREQ(set.timezone, "");
  EXPECT_STREQ(set.publisher, "");
}

// Runs the failures one after another on the same connection, so it also shows that a failed check
// does not block the next one. A record made before the failure has to be taken out again, which
// is why the session count is tested inside the loop and the removals after it.
TEST_F(VersionCheckTest, FailedAnswersEndWithTheirCodesAndLeaveNoRecord) {
  const struct {
    const char* scenario;
    tFWXStatus code;
  } cases[] = {
      {"fileset_count_0", eOS_ProtocolError},
      {"fileset_count_huge", eOS_ProtocolError},  // more files announced than sent
      {"no_tv", eOS_ProtocolError},
      // The session could not hold both files: the check fails instead of a download that
      // waits for ever for the URLs to match.
      {"repeated_file_id_in_set", eOS_FunctionParameterError},
      {"204", eOS_NoSoftwareError},
      {"400", eOS_ParameterFormatError},
      {"404", eOS_ClientNotRegisteredError},
      {"408", eOS_TimeOutError},
      {"500", eOS_InternalError},
      {"503", eOS_MiddlewareError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario(c.scenario);
    // terminations() keeps counting over the cases, so each one is compared with the count taken
    // just before it and must add exactly one.
    int ended = master_->notifiable.terminations();
    fwx_device_info device = MakeDevice("dev1");
    ASSERT_TRUE(master_->Check(&device));
    EXPECT_EQ(master_->notifiable.statuses().back(), c.code);
    EXPECT_EQ(master_->connection->Status(), c.code);
    EXPECT_EQ(master_->notifiable.terminations(), ended + 1);
    EXPECT_EQ(master_->manager.session_info_count(), 0u);
  }
  EXPECT_TRUE(master_->manager.sessions().empty());
  // Only "no_tv" and the repeated file id had made a record.
  EXPECT_EQ(master_->manager.removed(), 2);
}

TEST_F(VersionCheckTest, SpecialOperationsAreHandedOutInAnswerOrder) {
  Scenario("spop_list");
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(master_->Check(&device));
  ASSERT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
  pexa_special_op op;
  // Filling the struct with 0xEE proves that the closing zeros are written by GetSpecialOp:
  // neither the end of "first" nor data[1024] could be zero otherwise. The size leaves that zero
  // out, so 1024 bytes of data need room for 1025.
  memset(&op, 0xEE, sizeof(op));
  ASSERT_EQ(master_->connection->GetSpecialOp(&op), eOS_Ok);
  EXPECT_EQ(op.type, 7u);
  EXPECT_EQ(op.size, 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(op.data), "first");
  ASSERT_EQ(master_->connection->GetSpecialOp(&op), eOS_Ok);
  EXPECT_EQ(op.type, 9u);
  EXPECT_EQ(op.size, 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(op.data), 1024), std::string(1024, 'x'));
  EXPECT_EQ(op.data[1024], 0);
  // Once the list is used up the call fails and must leave the caller's struct as it was, byte for
  // byte.
  pexa_special_op untouched = op;
  EXPECT_EQ(master_->connection->GetSpecialOp(&op), eOS_FailedError);
  EXPECT_EQ(memcmp(&op, &untouched, sizeof(op)), 0);
}

// The entry without data does not fail the check. The operation in front of it, type 7, can still
// be fetched, and the list ends there.
TEST_F(VersionCheckTest, AnEntryWithoutDataEndsTheSpecialOperations) {
  Scenario("spop_without_data");
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(master_->Check(&device));
  ASSERT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
  pexa_special_op op;
  ASSERT_EQ(master_->connection->GetSpecialOp(&op), eOS_Ok);
  EXPECT_EQ(op.type, 7u);
  EXPECT_EQ(master_->connection->GetSpecialOp(&op), eOS_FailedError);
}

// The operations of the first answer are deliberately not fetched. If the 204 answer left them in
// place, the caller would receive operations from an earlier answer after a check that found no
// software.
TEST_F(VersionCheckTest, AnAnswerWithoutSoftwareEmptiesTheSpecialOperations) {
  Scenario("spop_list");
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(master_->Check(&device));
  Scenario("204");
  ASSERT_TRUE(master_->Check(&device));
  EXPECT_EQ(master_->notifiable.statuses().back(), eOS_NoSoftwareError);
  pexa_special_op op;
  EXPECT_EQ(master_->connection->GetSpecialOp(&op), eOS_FailedError);
}

TEST_F(VersionCheckTest, SecondRequestBeforeItIsTakenUpIsRefused) {
  fwx_device_info device = MakeDevice("dev1");
  master_->connection->Shutdown(1000);  // keeps the thread from taking the first one up
  // Waiting for eTS_Terminated makes sure that no thread can take up a request. The first one is
  // still accepted and stays pending, which is the state in which the second must be refused.
  WaitFor([&] { return master_->connection->state() == eTS_Terminated; });
  EXPECT_EQ(master_->connection->SWVersionRequest(&device), eOS_Ok);
  EXPECT_EQ(master_->connection->SWVersionRequest(&device), eOS_OngoingRequestError);
}

}  // namespace
