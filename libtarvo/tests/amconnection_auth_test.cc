// Signed requests and the download authorisation against the stand-in update master.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "master_test_util.h"

namespace {

// The salt and the validation key without a running thread.
class SigningMaster : public AMConnection {
 public:
  explicit SigningMaster(Notifiable* notifiable)
      : AMConnection({"127.0.0.1"}, 80, {}, 0, {}, _key, notifiable,
                     SmartPointer<tFWXDllEncryptInfo>(), nullptr, eHTTP, false) {}
  using AMConnection::get_salt_code;
  using AMConnection::get_validation_key;

 private:
  // Static because the base class is constructed before this class's own data members: a plain
  // member string would not exist yet when the constructor passes it up.
  static inline std::string _key;
};

// The version request comes first because it hands the master the device the salt is made for. No
// thread runs here, so the request is accepted but the test calls the two helpers directly.
TEST(SignedRequest, SaltsAreFreshUpperCaseHexAndTheKeyIsSha1) {
  FakeNotifiable notifiable;
  SigningMaster master(&notifiable);
  fwx_device_info device = MakeDevice("dev 1");
  ASSERT_EQ(master.SWVersionRequest(&device), eOS_Ok);  // names the device
  std::string first, second;
  EXPECT_EQ(master.get_salt_code(first), 1);
  master.get_salt_code(second);
  // Forty hex digits are 160 bits, the size of a SHA-1 digest. regex_match needs the whole string
  // to fit, so lower case or a longer salt fails.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{40}"))) << first;
  EXPECT_NE(first, second);
  std::string key;
  EXPECT_EQ(master.get_validation_key("", key), 1);
  EXPECT_EQ(key, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  // The same string is passed again to show that the result replaces its content: appending would
  // leave 80 characters. The expected values are the plain digest of the argument, so mixing a
  // constant into this helper would break them.
  master.get_validation_key("abc", key);
  EXPECT_EQ(key, "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// The keys of a form body, in order.
std::vector<std::string> Keys(const std::string& body) {
  std::vector<std::string> keys;
  // A key starts at the beginning of the body or after '&' and ends at '='. "id=dev1&salt=AB"
  // gives id and salt; a second '=' inside a value does not start a new key, and an item without
  // '=' is passed over.
  std::regex item("(?:^|&)([^=&]+)=");
  // A default-constructed sregex_iterator is the end marker.
  for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator();
       ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// Returns the raw text up to the next '&', without undoing any form encoding. The anchor keeps
// "id" from matching inside "fw_id=1". An absent key and an empty value both give "", so a test
// that must tell them apart has to look at the keys. The key goes into the pattern unescaped and
// must hold no regex metacharacters.
std::string Value(const std::string& body, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(body, m, std::regex("(?:^|&)" + key + "=([^&]*)"))) return "";
  return m[1];
}

// Runs a version check against a fresh server before each test, so the test bodies start with a
// master that is ready to authorise. Members are destroyed in reverse order: the master goes
// first, then the server, then the directory holding their files, and last the shortened waits.
class AuthorisationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string files = dir_.file("files");
    mkdir(files.c_str(), 0755);
    WriteWholeFile(files + "/a.bin", "first file");
    WriteWholeFile(files + "/b.bin", "second file");
    // The server is given the same validation constant the master uses by default; without that
    // agreement the signed requests would be refused. The scenario file does not exist yet: tests
    // write it while the server is running.
    server_ = std::make_unique<StandInServer>(
        dir_, std::vector<std::string>{"--files", files, "--request-log", dir_.file("requests"),
                                       "--scenario", dir_.file("scenario"), "--validation-constant",
                                       DefaultValidationConstant()});
    // A fatal failure in SetUp makes gtest skip the test body, so the tests need not check the
    // server again.
    ASSERT_GT(server_->port(), 0);
    master_ = std::make_unique<RunningMaster>(std::vector<std::string>{"127.0.0.1"},
                                              server_->port(), eHTTP);
    // The authorisation names the software of the last version check.
    ASSERT_TRUE(master_->Check(&device_));
    ASSERT_EQ(master_->notifiable.statuses().back(), eOS_Ok);
  }

  // Overwrites the whole file, so one scenario is in force at a time. The name goes into the JSON
  // unescaped: "404" gives {"/download_request.php": "404"}.
  void Scenario(const std::string& name) {
    WriteWholeFile(dir_.file("scenario"), "{\"/download_request.php\": \"" + name + "\"}");
  }
  // An empty record stands in for a missing one, since back() on an empty vector is undefined; the
  // comparisons in the test then fail normally.
  LoggedRequest LastRequest() {
    auto requests = ReadRequestLog(dir_.file("requests"));
    return requests.empty() ? LoggedRequest{} : requests.back();
  }

  // Milliseconds: the idle time-out, the connect time-out and the pause between masters.
  ShortWaits waits_{5000, 5000, 100};
  ScratchDir dir_;
  // Must stay above device_, whose initialiser uses it. The pair of null pointers ends the list.
  fwx_report_info report_[3] = {{"root_flag", "1"}, {"connect_type", "2"}, {nullptr, nullptr}};
  fwx_device_info device_ = MakeDevice("dev 1", report_);
  std::unique_ptr<StandInServer> server_;
  std::unique_ptr<RunningMaster> master_;
};

TEST_F(AuthorisationTest, SignedBodyAndGrantedAnswer) {
  // The version check in SetUp has already reported statuses and may have ended a request, so the
  // test compares against these starting values.
  size_t before = master_->notifiable.statuses().size();
  int ended = master_->notifiable.terminations();
  ASSERT_TRUE(master_->Authorize(&device_));
  EXPECT_EQ(master_->connection->Status(), eOS_Authorized);
  auto statuses = master_->notifiable.statuses();
  EXPECT_EQ(
      std::vector<tFWXStatus>(statuses.begin() + before, statuses.end()),
      (std::vector<tFWXStatus>{eOS_Idle, eOS_StartingAuth, eOS_ConnectingAuth, eOS_Connected,
                               eOS_ConnectedAuth, eOS_SendingAuth, eOS_Sending, eOS_Authorized}));
  EXPECT_EQ(master_->notifiable.terminations(), ended);

  LoggedRequest r = LastRequest();
  EXPECT_EQ(r.line, "POST /download_request.php HTTP/1.1");
  EXPECT_EQ(Keys(r.body), (std::vector<std::string>{"id", "salt", "vomex", "vk", "fv", "tv", "type",
                                                    "fw_id", "mode", "cltp", "cktd", "chnl"}));
  EXPECT_NE(r.body.find("&vk="), std::string::npos);
  // "&vk=" is 4 characters and the digest 40, so the next key must begin exactly 44 characters on.
  // The check before it matters: with no "&vk=" the sum would wrap round from npos.
  EXPECT_EQ(r.body.find("&vk=") + 4 + 40, r.body.find("&fv="));
  // The device is called "dev 1"; the blank is dropped, not encoded.
  EXPECT_EQ(Value(r.body, "id"), "dev1");
  EXPECT_TRUE(std::regex_match(Value(r.body, "salt"), std::regex("[0-9A-F]{40}")));
  EXPECT_EQ(Value(r.body, "tv"), "2.0");
  EXPECT_EQ(Value(r.body, "fw_id"), "1");
  EXPECT_EQ(Value(r.body, "type"), "HX40");
  // The tail is 14 characters long, 7 for each pair, which pins both values and their place at the
  // end.
  EXPECT_EQ(r.body.substr(r.body.size() - 14), "&cktd=0&chnl=2");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("Cache-ontrol"), "no-cache");
  EXPECT_EQ(r.header("Date"), "");

  EXPECT_EQ(master_->connection->GetNbSUDH(), 1u);
  EXPECT_EQ(master_->connection->GetSUDHName(0), "127.0.0.1");
  // With one host, index 1 is past the end and gives an empty name.
  EXPECT_EQ(master_->connection->GetSUDHName(1), "");
  EXPECT_EQ(master_->connection->Get_nb_file_url(), 2u);
  const struct {
    unsigned id;
    const char* url;
  } urls[] = {{1, "/files/a.bin"}, {2, "/files/b.bin"}};
  for (unsigned i = 0; i < 2; ++i) {
    unsigned id = 0;
    std::string url;
    ASSERT_TRUE(master_->connection->Get_fileid_url(i, &id, url));
    EXPECT_EQ(id, urls[i].id);
    EXPECT_EQ(url, urls[i].url);
  }
  // The odd starting values show that a failed lookup leaves both outputs untouched.
  unsigned id = 77;
  std::string url = "kept";
  EXPECT_FALSE(master_->connection->Get_fileid_url(2, &id, url));
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(url, "kept");
}

TEST_F(AuthorisationTest, AnswersByScenario) {
  // The host count and URLs matter just for authorised answers; failing rows hold fillers. One
  // master serves the rows in turn, so the order tests something too: the second row expects 0
  // hosts right after an answer that left 1, so an old list must not survive a new answer.
  const struct {
    const char* scenario;
    tFWXStatus ends;
    unsigned hosts;
    std::vector<std::pair<unsigned, std::string>> urls;
  } cases[] = {
      {"empty_file_list", eOS_Authorized, 1, {}},
      {"empty_slave_list", eOS_Authorized, 0, {{1, "/files/a.bin"}, {2, "/files/b.bin"}}},
      {"repeated_file_id", eOS_Authorized, 1, {{2, "/files/two"}, {4, "/files/first"}}},
      {"no_slave_list", eOS_ProtocolError, 0, {}},
      {"slave_with_port", eOS_ProtocolError, 0, {}},
      {"slave_100_bytes", eOS_ProtocolError, 0, {}},
      {"url_201_bytes", eOS_ProtocolError, 0, {}},
      {"url_with_blank", eOS_ProtocolError, 0, {}},
      {"404", eOS_ClientNotRegisteredError, 0, {}},
      {"503", eOS_MiddlewareError, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario(c.scenario);
    // Taken anew for each row because the failures add up over the loop.
    int ended = master_->notifiable.terminations();
    ASSERT_TRUE(master_->Authorize(&device_));
    EXPECT_EQ(master_->connection->Status(), c.ends);
    EXPECT_EQ(master_->notifiable.statuses().back(), c.ends);
    // Only a failure ends the request towards the core.
    EXPECT_EQ(master_->notifiable.terminations(), ended + (c.ends == eOS_Authorized ? 0 : 1));
    if (c.ends != eOS_Authorized) continue;
    EXPECT_EQ(master_->connection->GetNbSUDH(), c.hosts);
    // Has to be fatal: the loop below relies on both lists having the same length.
    ASSERT_EQ(master_->connection->Get_nb_file_url(), c.urls.size());
    for (unsigned i = 0; i < c.urls.size(); ++i) {
      unsigned id = 0;
      std::string url;
      ASSERT_TRUE(master_->connection->Get_fileid_url(i, &id, url));
      EXPECT_EQ(std::make_pair(id, url), c.urls[i]);
    }
  }
}

// Unlike a blank, a newline is not dropped from the device name. The request ends with an error
// before anything is sent, which the unchanged length of the server's log shows.
TEST_F(AuthorisationTest, ControlCharacterInAValueIsRefused) {
  fwx_device_info device = MakeDevice("dev\n1");
  size_t requests = ReadRequestLog(dir_.file("requests")).size();
  // True means that the request came to an end, not that it was granted; the outcome is in
  // Status().
  ASSERT_TRUE(master_->Authorize(&device));
  EXPECT_EQ(master_->connection->Status(), eOS_ParameterFormatError);
  EXPECT_EQ(ReadRequestLog(dir_.file("requests")).size(), requests);
}

TEST_F(AuthorisationTest, AWrongValidationConstantIsRefusedByTheServer) {
  // Changes the master's side alone. The server still holds the constant from SetUp, so the two
  // digests differ.
  master_->connection->set_validation_constant("12345");
  ASSERT_TRUE(master_->Authorize(&device_));
  EXPECT_EQ(master_->connection->Status(), eOS_ParameterFormatError);
}

// Does not use the fixture, whose SetUp would make the version check that has to be absent here.
TEST(Authorisation, WithoutASessionRecordItFails) {
  ShortWaits waits(5000, 5000, 100);
  ScratchDir dir;
  StandInServer server(dir);
  ASSERT_GT(server.port(), 0);
  RunningMaster master({"127.0.0.1"}, server.port(), eHTTP);
  fwx_device_info device = MakeDevice("dev1");
  ASSERT_TRUE(master.Authorize(&device));
  EXPECT_EQ(master.connection->Status(), eOS_InternalError);
  EXPECT_EQ(master.notifiable.statuses().back(), eOS_InternalError);
  EXPECT_EQ(master.notifiable.terminations(), 1);
}

}  // namespace
