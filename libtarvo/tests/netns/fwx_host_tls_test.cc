// The host tool over HTTPS, in a network namespace of the test's own so the servers can take port
// 443 on loopback: the kill-and-resume download, and masters whose certificate is not trusted.
#include "fwx_host_test_util.h"
#include "kzr_test_netns.h"
#include "socket_test_util.h"

namespace {

class FwxHostTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_dir_ = new ScratchDir;
    MakeDsaKey(*key_dir_);
    pki_ = new ScratchDir;
    MakeTestPki(*pki_);
  }
  static void TearDownTestSuite() {
    delete key_dir_;
    delete pki_;
  }
  void SetUp() override {
    if (!kzr_test_netns_error.empty()) GTEST_SKIP() << kzr_test_netns_error;
  }
  // Server options for HTTPS on port 443 with one of the test certificates.
  static std::vector<std::string> Tls(const std::string& name) {
    return {"--port",     "443",
            "--tls-cert", pki_->file(name + ".pem"),
            "--tls-key",  pki_->file(name + ".key")};
  }
  // The test CA as the host's trust file.
  static void TrustTestCa(const HostDownload& download) {
    std::filesystem::copy_file(pki_->file("ca.pem"), download.work("ca.pem"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  static ScratchDir* key_dir_;
  static ScratchDir* pki_;
};

ScratchDir* FwxHostTlsTest::key_dir_ = nullptr;
ScratchDir* FwxHostTlsTest::pki_ = nullptr;

// Protocol 1 takes port 443 for the master and the hosts; the master is named by its address and
// checked against the library's built-in name, which the "good" certificate carries.
TEST_F(FwxHostTlsTest, KilledAndResumedDownloadOverHttps) {
  HostDownload download(*key_dir_);
  TrustTestCa(download);
  ASSERT_TRUE(download.Serve(Tls("good")));
  ASSERT_EQ(download.port(), 443);
  std::mt19937 random(std::random_device{}());
  uint64_t twice = 0;
  int cut = 0;
  download.KillRound(random, {"--master", "127.0.0.1", "--protocol", "1"}, &twice, &cut);
  printf("bytes fetched twice over HTTPS: %llu\n", static_cast<unsigned long long>(twice));
}

TEST_F(FwxHostTlsTest, UntrustedMastersAreRefused) {
  HostDownload download(*key_dir_);
  TrustTestCa(download);
  const std::string verify =
      ": Connection to '127.0.0.1' failed with reason -10,   Failed to verify certificate!.\n";
  const struct {
    const char* cert;
    std::string line;
  } cases[] = {
      {"expired", verify},
      {"rogue", verify},  // a certificate from no known CA
      {"other", "Connection to '127.0.0.1' failed with reason -1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = Tls(c.cert);
    args.insert(args.end(), {"--bind", "127.0.0.1", "--files", download.dir().file("files")});
    StandInServer master(download.dir(), args);
    ASSERT_EQ(master.port(), 443) << c.cert;
    unlink(download.work("fwxdll.log").c_str());
    pid_t pid = download.Start({"--master", "127.0.0.1", "--protocol", "1"});
    EXPECT_EQ(HostDownload::Finish(pid), 1) << c.cert;
    std::string out = download.Output() + ReadWholeFile(download.work("fwxdll.log"));
    EXPECT_NE(out.find(c.line), std::string::npos) << c.cert << ": " << out;
    EXPECT_NE(download.Output().find("Check: 1004 "), std::string::npos)
        << c.cert << ": " << download.Output();
  }
}

}  // namespace

// A user namespace takes only a single-threaded process: entered before gtest starts any thread.
int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
