// A host of the library: the fwx_ API with a 41-entry callback table whose signing entry uses a
// DSA key made at test time, against the stand-in master and Range hosts on loopback.
#include "fwx_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "digestrider.h"
#include "filelog.h"
#include "fwx_api_wrap.h"
#include "kzr_test_child.h"
#include "kzr_test_dirs.h"
#include "marvudllimpl.h"
#include "master_test_util.h"
#include "multidownloader.h"
#include "req_executor.h"
#include "sessionmasterfile.h"
#include "worker_hold.h"

namespace {

EVP_PKEY* g_key = nullptr;
int g_key_set_calls = 0;
int g_key_id_result = 0;

int Sign(tUInt8* out, tUInt32* out_len, tUInt32 out_size, const tUInt8* in, tUInt32 in_len) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = out_size;
  int ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, g_key) == 1 &&
           EVP_DigestSign(ctx, out, &len, in, in_len) == 1;
  EVP_MD_CTX_free(ctx);
  *out_len = static_cast<tUInt32>(len);
  return ok ? 0 : 1;
}
int KeyId(tUInt8*, tUInt32* out, tUInt32, const tUInt8*, tUInt32) {
  *out = 3;
  return g_key_id_result;
}
int KeySet(tUInt8*, tUInt32* out, tUInt32, const tUInt8*, tUInt32) {
  ++g_key_set_calls;
  *out = 0x1234;
  return 0;
}

class FwxApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScratchDir dir;
    std::string script = "cd " + dir.path() +
                         " && openssl genpkey -genparam -algorithm DSA -pkeyopt "
                         "dsa_paramgen_bits:1024 -out p.pem 2>/dev/null"
                         " && openssl genpkey -paramfile p.pem -out k.pem 2>/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0);
    FILE* f = fopen(dir.file("k.pem").c_str(), "r");
    ASSERT_NE(f, nullptr);
    g_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(g_key, nullptr);
  }
  static void TearDownTestSuite() { EVP_PKEY_free(g_key); }

  void SetUp() override {
    saved_ = fwx_waits();
    fwx_waits().auth_retry_ms = 300;
    fwx_waits().stop_wait_ms = 5000;
    // The library finds its configuration, log and repository from the working directory; the
    // stand-in is found from the source tree.
    setenv("KZR_SOURCE_DIR", kzr_test_source_dir().c_str(), 0);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    for (auto& c : table_) c = nullptr;
    table_[10] = Sign;
    table_[20] = KeyId;
    table_[30] = KeySet;
    g_key_set_calls = 0;
    g_key_id_result = 0;
  }
  void TearDown() override {
    (void)fwx_shutdown();  // also after a start that was refused
    std::filesystem::current_path(old_cwd_);
    servers_.reset();
    fwx_waits() = saved_;
  }

  // Options naming the stand-in master; protocol 2 keeps the configured ports.
  tFWXStatus Init(std::vector<std::pair<std::string, std::string>> extra = {},
                  tProtoclType protocol = eHTTPConfiguredPorts, bool use_proxy = false,
                  tFWXClientType client = 1006) {
    options_text_ = {{"SUMaster", "127.0.0.1"},
                     {"Validation_Constant", DefaultValidationConstant()}};
    if (servers_) {
      options_text_.push_back({"SUMServicePort", std::to_string(servers_->port())});
      options_text_.push_back({"SUDHServicePort", std::to_string(servers_->port())});
    }
    for (auto& e : extra) options_text_.push_back(e);
    options_.clear();
    for (auto& o : options_text_) options_.push_back({o.first.c_str(), o.second.c_str()});
    options_.push_back({nullptr, nullptr});
    return fwx_init(table_, 41, true, true, client, options_.data(), protocol, use_proxy);
  }
  void Serve(const std::map<std::string, std::string>& files, std::vector<std::string> extra = {}) {
    std::string dir = dir_.file("files");
    mkdir(dir.c_str(), 0755);
    for (const auto& f : files) WriteWholeFile(dir + "/" + f.first, f.second);
    WriteWholeFile(dir_.file("scenario"), "{\"/download_request.php\": \"three_slaves\"}");
    extra.insert(extra.end(), {"--files", dir, "--scenario", dir_.file("scenario"),
                               "--validation-constant", DefaultValidationConstant()});
    servers_ = std::make_unique<StandInMasters>(dir_, 4, extra);
    ASSERT_TRUE(servers_->ready());
  }
  // Polls the request status until it leaves the running values.
  tFWXStatus Final() {
    tFWXStatus s = eOS_Unknown;
    WaitFor([&] { return (s = fwx_get_request_status()) >= eOS_Ok; }, 60);
    return s;
  }
  fwx_device_info* Device() {
    return fwx_create_device_info("imei-1", "HX 40", "VX-12", "1.0.3", 2, 1006, nullptr);
  }
  // Starts the library and checks for a new version; *info is the file set it offers.
  void CheckForFiles(session_info** info) {
    ASSERT_EQ(Init(), eOS_Ok);
    ASSERT_EQ(fwx_request_fileset_info(Device()), eOS_Ok);
    ASSERT_EQ(Final(), eOS_Ok);
    ASSERT_EQ(fwx_get_file_list(info), eOS_Ok);
  }
  // Downloads the session to its end with `connections` (0: as many as before), the file whole as
  // served.
  void DownloadWhole(session_info* info, tUInt32 connections, const std::string& served) {
    ASSERT_EQ(fwx_request_download_start(info, connections), eOS_Ok);
    ASSERT_TRUE(WaitFor([] { return fwx_get_request_completion_status() == 1000; }, 60));
    EXPECT_EQ(Final(), eOS_Ok);
    tUInt16 bad = 9;
    EXPECT_NE(fwx_is_all_files_ok(&bad), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(ReadWholeFile("downloaded/a.bin"), served);
  }
  std::string Log() const { return ReadWholeFile(dir_.file("fwxdll.log")); }

  FwxWaits saved_;
  ScratchDir dir_;
  std::filesystem::path old_cwd_;
  fwx_callback table_[41];
  std::vector<std::pair<std::string, std::string>> options_text_;
  std::vector<fwx_options> options_;
  std::unique_ptr<StandInMasters> servers_;
};

std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * seed + i / 4099);
  return data;
}

void ExpectVersions() {
  EXPECT_STREQ(fwx_str_version(), "1.2.7");
  EXPECT_STREQ(fwx_str_build_id(), "2015032714");
  EXPECT_STREQ(fwx_str_protocol_id(), "20140122");
  EXPECT_EQ(fwx_int32_version(), 16910335);
  EXPECT_EQ(fwx_int32_build_id(), 2015032714);
  EXPECT_EQ(fwx_int32_protocol_id(), 20140122);
}

// Every function without a library object: an answer, no crash, no library made.
void ExpectAbsent() {
  tUInt32 a = 1, b = 1;
  session_info* info = nullptr;
  tUInt16 bad = 1;
  pexa_special_op op{};
  EXPECT_EQ(fwx_reset(), eOS_FailedError);
  fwx_set_debug_mode(true);
  fwx_set_log_mode(true);
  EXPECT_FALSE(fwx_get_debug_mode());
  EXPECT_FALSE(fwx_get_log_mode());
  fwx_remove_log();
  EXPECT_EQ(fwx_create_device_info("i", "m", "c", "v", 1, 1006, nullptr), nullptr);
  EXPECT_EQ(fwx_get_file_list(&info), eOS_FailedError);
  EXPECT_EQ(fwx_get_session_list(&a, &info), eOS_FailedError);
  EXPECT_EQ(fwx_get_session_availability(nullptr), eOS_FailedError);
  EXPECT_EQ(fwx_backup_session_info(nullptr), eOS_FailedError);
  EXPECT_EQ(fwx_restore_session_info(&info), eOS_FailedError);
  EXPECT_EQ(fwx_remove_session_info(), eOS_FailedError);
  EXPECT_EQ(fwx_request_session_purge_all(), eOS_FailedError);
  fwx_device_info d{};
  session_info s{};
  EXPECT_EQ(fwx_request_fileset_info(&d), eOS_FailedError);
  EXPECT_EQ(fwx_request_session_resume(&s, false), eOS_FailedError);
  EXPECT_EQ(fwx_request_session_delete(&s), eOS_FailedError);
  EXPECT_EQ(fwx_request_download_start(&s, 1), eOS_FailedError);
  EXPECT_EQ(fwx_get_request_status(), eOS_FailedError);
  EXPECT_EQ(fwx_get_request_completion_status(), 0);
  EXPECT_EQ(fwx_downloaded_byte(&a, &b), eOS_FailedError);
  EXPECT_EQ(fwx_download_speed(true), 0.0f);
  EXPECT_EQ(fwx_is_all_files_ok(&bad), 0);
  EXPECT_EQ(fwx_request_download_stop(), eOS_FailedError);
  EXPECT_EQ(fwx_get_special_op(&op), eOS_FailedError);
  EXPECT_EQ(fwx_notify_status_for_statistics(1, eOS_Ok, &s, 0, nullptr, nullptr, 0),
            eOS_FailedError);
  EXPECT_EQ(fwx_get_report_status(), eOS_FailedError);
}

}  // namespace

TEST_F(FwxApiTest, LifeCycle) {
  ExpectVersions();
  ExpectAbsent();
  const char* text = nullptr;
  EXPECT_EQ(fwx_get_status_msg(999, &text), eOS_Ok);
  EXPECT_STREQ(text, "Ok.");
  EXPECT_EQ(fwx_get_status_msg(12008, &text), eOS_Error);
  EXPECT_STREQ(text, "Unknown Error");

  EXPECT_EQ(fwx_init(table_, 40, true, true, 1006, nullptr, eHTTP, false),
            eOS_FunctionParameterError);
  for (int missing : {10, 20, 30}) {
    fwx_callback saved = table_[missing];
    table_[missing] = nullptr;
    EXPECT_EQ(Init(), eOS_FunctionParameterError) << missing;
    table_[missing] = saved;
  }
  for (tFWXClientType type : {0u, 7u}) EXPECT_EQ(Init({}, eHTTP, false, type), 10020) << type;
  g_key_id_result = 1;
  g_key_set_calls = 0;
  EXPECT_EQ(Init(), eOS_CallbackError);
  EXPECT_EQ(g_key_set_calls, 0);
  g_key_id_result = 0;
  ExpectAbsent();

  ASSERT_EQ(Init(), eOS_Ok);
  ExpectVersions();
  EXPECT_EQ(fwx_get_request_status(), eOS_Initialized);
  EXPECT_EQ(Init(), eOS_FailedError);  // the first library keeps running
  EXPECT_EQ(fwx_get_request_status(), eOS_Initialized);
  EXPECT_EQ(fwx_create_device_info("i", "m", "c", "v", 1, 1005, nullptr), nullptr);
  EXPECT_NE(Device(), nullptr);
  EXPECT_EQ(fwx_shutdown(), eOS_Ok);
  EXPECT_EQ(fwx_shutdown(), eOS_Ok);
  ExpectVersions();
}

TEST_F(FwxApiTest, Configuration) {
  // No file anywhere: defaults and options, the banner in the log.
  ASSERT_EQ(Init(), eOS_Ok);
  EXPECT_NE(Log().find("FWX DLL () Version 1.2.7, Build Id=2015032714, Protocol Id=20140122 "
                       "SessionBackupFile  path=downloaded/session_backup.txt."),
            std::string::npos);
  (void)fwx_shutdown();  // also after a start that was refused
  EXPECT_EQ(Init({{"SUMaster", "127.0.0.1 x"}}), eOS_ConfigFileError);
  EXPECT_EQ(Init({{"PROXY", "bad proxy"}}, eHTTP, true), eOS_ConfigFileError);
  EXPECT_EQ(Init({{"PROXY", "bad proxy"}}), eOS_Ok);
  (void)fwx_shutdown();  // also after a start that was refused
  // A line of the configuration file wins over an option.
  WriteWholeFile("fwxdll.ini", "MaxDownloadThread=3\n");
  EXPECT_EQ(Init(), eOS_Ok);
  (void)fwx_shutdown();  // also after a start that was refused

  fwx_options options[] = {{"SUMaster", "a;;b"},        {"PROXY", "p q"},
                           {"PROXYPort", "3128"},       {"SUMServicePort", "8000"},
                           {"SUDHServicePort", "8001"}, {"ReporInfoName", "test_device=cktd"},
                           {nullptr, nullptr}};
  MarvuDllImpl https(table_, 41, true, true, 1006, eHTTPS, false, options);
  EXPECT_EQ(https.sumasters(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(https.proxies().empty());
  EXPECT_TRUE(https.report_info_names().empty());
  EXPECT_EQ(https.sum_port(), 443);
  EXPECT_EQ(https.sudh_port(), 443);
  EXPECT_EQ(https.proxy_port(), 3128);
  https.Shutdown();
  testing::internal::CaptureStdout();
  fwx_options names[] = {{"ReporInfoName", "a=b;c=d;a=z;"}, {nullptr, nullptr}};
  MarvuDllImpl custom(table_, 41, true, true, 1006, eHTTPConfiguredPorts, false, names);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" insert (key ,value) = (a, b )\n"), std::string::npos);
  EXPECT_NE(Log().find(" insert (key ,value) = (c, d )"), std::string::npos) << Log();
  EXPECT_EQ(custom.report_info_names().at("a"), "b");  // the first value stays
  EXPECT_EQ(custom.sum_port(), 80);
  custom.Shutdown();
}

// The status a request ends with (a final one, or the pause that ends a download) is shown only
// once the request has freed the gate: a host that starts its next request on seeing it is never
// refused as overlapping.
TEST_F(FwxApiTest, AnEndingStatusShowsOnlyOnceTheGateIsFree) {
  MarvuDllImpl lib(table_, 41, true, true, 1006, eHTTP, false, nullptr);
  for (tFWXStatus ending : {eOS_Paused, eOS_Ok, eOS_FailedError}) {
    ASSERT_EQ(lib.AtomicCheckChangeRequestStatus(), eOS_Ok) << ending;
    lib.AtomicSetFWXStatus(ending);
    EXPECT_EQ(lib.AtomicGetRequestStatus(), eOS_Processing) << ending;
    EXPECT_EQ(lib.AtomicCheckChangeRequestStatus(), eOS_OngoingRequestError) << ending;
    lib.AtomicNotifyRequestTermination();
    EXPECT_EQ(lib.AtomicGetRequestStatus(), ending);
  }
  lib.Shutdown();
}

TEST_F(FwxApiTest, CheckDownloadAndReport) {
  Serve({{"a.bin", Pattern(3 * 307200 + 77, 7)}, {"b.bin", Pattern(307200, 11)}});
  ASSERT_EQ(Init(), eOS_Ok);
  fwx_device_info* device = Device();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(fwx_request_fileset_info(device), eOS_Ok);
  // Running: idle until the master connection reports its own progress, which may come first.
  EXPECT_LT(fwx_get_request_status(), eOS_Ok);
  EXPECT_EQ(fwx_request_fileset_info(device), eOS_OngoingRequestError);
  ASSERT_EQ(Final(), eOS_Ok);
  session_info* info = nullptr;
  ASSERT_EQ(fwx_get_file_list(&info), eOS_Ok);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->file_set_info->file_nb, 2u);
  EXPECT_EQ(fwx_get_session_availability(info), eOS_No);

  ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
  int completion = 0;
  ASSERT_TRUE(
      WaitFor([&] { return (completion = fwx_get_request_completion_status()) == 1000; }, 60));
  EXPECT_EQ(Final(), eOS_Ok);
  tUInt32 total = 0, done = 0;
  EXPECT_EQ(fwx_downloaded_byte(&total, &done), eOS_Ok);
  EXPECT_EQ(total, 4u * 307200 + 77);
  EXPECT_EQ(done, total);
  EXPECT_GT(fwx_download_speed(true), 0.0f);
  tUInt16 bad = 9;
  EXPECT_NE(fwx_is_all_files_ok(&bad), 0);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(fwx_get_session_availability(info), eOS_Ok);
  tUInt32 count = 0;
  session_info* list = nullptr;
  EXPECT_EQ(fwx_get_session_list(&count, &list), eOS_Ok);
  EXPECT_EQ(count, 1u);

  // Reports do not use the request gate; a second one before the first ends is refused. The
  // master holds the first one's answer, so it has not ended however fast the machine is.
  WriteWholeFile(dir_.file("scenario"),
                 "{\"/download_request.php\": \"three_slaves\", \"/notify.php\": \"hold\"}");
  EXPECT_EQ(fwx_notify_status_for_statistics(1, eOS_Ok, info, 0, nullptr, nullptr, 100), eOS_Ok);
  EXPECT_EQ(fwx_notify_status_for_statistics(1, eOS_Ok, info, 0, nullptr, nullptr, 100),
            eOS_Paused);
  WriteWholeFile(dir_.file("scenario"), "{\"/download_request.php\": \"three_slaves\"}");

  // A reset renews the workers and keeps the stored sessions. The new executor is held before its
  // first step, so the resume below is still running when the download is asked for.
  WorkerHold<ReqExecutor> executor;
  EXPECT_EQ(fwx_reset(), eOS_Ok);
  EXPECT_EQ(fwx_get_session_list(&count, &list), eOS_Ok);
  EXPECT_EQ(count, 1u);
  // A resume then a delete of the stored session, through the executor.
  ASSERT_EQ(fwx_request_session_resume(&list[0], false), eOS_Ok);
  EXPECT_EQ(fwx_request_download_start(&list[0], 0), eOS_OngoingRequestError);
  EXPECT_LT(fwx_get_request_status(), eOS_Ok);
  executor.Release();
  EXPECT_EQ(Final(), eOS_Ok);
  EXPECT_EQ(fwx_get_request_completion_status(), 1000);
  ASSERT_EQ(fwx_request_session_delete(&list[0]), eOS_Ok);
  EXPECT_EQ(Final(), eOS_Ok);
  EXPECT_EQ(fwx_get_session_availability(info), eOS_No);

  EXPECT_EQ(fwx_request_session_purge_all(), eOS_Ok);
  EXPECT_TRUE(std::filesystem::is_empty("downloaded"));
  std::filesystem::remove("downloaded");
  EXPECT_EQ(fwx_request_session_purge_all(), eOS_FailedError);
}

TEST_F(FwxApiTest, StopAndAFailedResume) {
  Serve({{"a.bin", Pattern(6 * 307200, 3)}}, {"--rate", "300000"});
  ASSERT_EQ(Init(), eOS_Ok);
  fwx_device_info* device = Device();
  ASSERT_EQ(fwx_request_fileset_info(device), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  session_info* info = nullptr;
  ASSERT_EQ(fwx_get_file_list(&info), eOS_Ok);
  ASSERT_EQ(fwx_request_download_start(info, 1), eOS_Ok);
  // Stopped once chunks arrive (a slow host keeps the download running meanwhile).
  tUInt32 total = 0, done = 0;
  ASSERT_TRUE(
      WaitFor([&] { return fwx_downloaded_byte(&total, &done) == eOS_Ok && done > 0; }, 30));
  EXPECT_EQ(fwx_request_download_stop(), eOS_Ok);
  EXPECT_TRUE(WaitFor([] { return fwx_get_request_status() == eOS_Paused; }, 30));
  // A resume of a session never stored ends with the failure, not 999.
  session_info other{};
  snprintf(other.session_name, sizeof(other.session_name), "never-stored");
  ASSERT_EQ(fwx_request_session_resume(&other, false), eOS_Ok);
  EXPECT_EQ(Final(), eOS_NoSuchSessionError);
  EXPECT_EQ(fwx_get_request_status(), eOS_NoSuchSessionError);
}

TEST_F(FwxApiTest, SynchronousVersionCheckAndReport) {
  Serve({{"a.bin", Pattern(307200 + 5, 7)}}, {"--no-software"});
  ASSERT_EQ(Init(), eOS_Ok);
  fwx_device_info* device = Device();
  session_info* info = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(LocalGetSWVersion(device, &info), eOS_NoSoftwareError);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.ends_with("funcstatus=1006, request_timeout=0 \n")) << out;
  (void)fwx_shutdown();  // also after a start that was refused

  Serve({{"a.bin", Pattern(307200 + 5, 7)}});
  ASSERT_EQ(Init(), eOS_Ok);
  device = Device();
  testing::internal::CaptureStdout();
  ASSERT_EQ(LocalGetSWVersion(device, &info), eOS_Ok);
  out = testing::internal::GetCapturedStdout();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(out.find("Returned Software Details:\n" + std::string(62, '-') +
                     "\n\tUpgrade Mode: 2\n\tCommercial Reference: VX-12\n\tModel: HX 40\n"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("\t    index=0,filename=a.bin, size=307205, version=2.0 nb_chunk=2, checksum="),
      std::string::npos)
      << out;

  testing::internal::CaptureStdout();
  EXPECT_EQ(report_to_fwx_server(3, eOS_Ok, info, 0, nullptr, nullptr, 2048), eOS_Ok);
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.ends_with("++++report Ok! and operation is 3 !\n")) << out;
}

// A file whose bytes differ from the SHA-1 the check advertised is downloaded whole (every chunk
// matches what the host served) and then found bad.
TEST_F(FwxApiTest, AFileNotMatchingItsChecksumIsBad) {
  Serve({{"a.bin", Pattern(2 * 307200, 5)}, {"b.bin", Pattern(307200 + 9, 13)}});
  session_info* info = nullptr;
  ASSERT_NO_FATAL_FAILURE(CheckForFiles(&info));
  std::string changed = Pattern(307200 + 9, 13);
  changed[1000] ^= 1;
  WriteWholeFile(dir_.file("files/b.bin"), changed);
  ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
  ASSERT_TRUE(WaitFor([] { return fwx_get_request_completion_status() == 1000; }, 60));
  tUInt16 bad = 0;
  EXPECT_EQ(fwx_is_all_files_ok(&bad), 0);
  EXPECT_EQ(bad, 1);
}

// A download asked for at any moment after the library started is taken as from idle: while the
// download manager's thread has not yet run its first step, and again after a download that
// completed with a file failing its check.
TEST_F(FwxApiTest, ADownloadIsAcceptedBeforeTheManagerRunsAndAfterADownloadEnded) {
  const std::string served = Pattern(2 * 307200 + 3, 19);
  ASSERT_NO_FATAL_FAILURE(Serve({{"a.bin", served}}));
  WorkerHold<MultiDownloader> manager;
  ASSERT_EQ(Init(), eOS_Ok);
  ASSERT_TRUE(manager.WaitHeld());
  ASSERT_EQ(fwx_request_fileset_info(Device()), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  session_info* info = nullptr;
  ASSERT_EQ(fwx_get_file_list(&info), eOS_Ok);
  ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
  manager.Release();
  ASSERT_TRUE(WaitFor([] { return fwx_get_request_completion_status() == 1000; }, 60));
  EXPECT_EQ(Final(), eOS_Ok);
  EXPECT_EQ(ReadWholeFile("downloaded/a.bin"), served);

  // The file changed on disk fails its check; the host's retry is accepted at once.
  std::string stored = served;
  stored[10] ^= 1;
  WriteWholeFile("downloaded/a.bin", stored);
  tUInt16 bad = 0;
  EXPECT_EQ(fwx_is_all_files_ok(&bad), 0);
  EXPECT_EQ(bad, 1);
  ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
  EXPECT_EQ(Final(), eOS_Ok);
  ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
  EXPECT_EQ(Final(), eOS_Ok);
}

// Requests without what they act on are refused with an error, and the gate stays usable.
TEST_F(FwxApiTest, RequestsWithoutARecordOrASessionAreRefused) {
  ASSERT_EQ(Init(), eOS_Ok);
  EXPECT_EQ(fwx_request_session_delete(nullptr), eOS_FunctionParameterError);
  EXPECT_EQ(fwx_request_download_start(nullptr, 1), eOS_NoSuchSessionError);
  session_info never_checked{};
  EXPECT_EQ(fwx_request_download_start(&never_checked, 1), eOS_NoSuchSessionError);
  EXPECT_EQ(fwx_request_download_start(&never_checked, 1), eOS_NoSuchSessionError);
}

namespace {

// Holds each chunk's digest until the download is told complete or someone waits for the
// records, and notes a download told complete first. With `hide` set, the first held digest finds
// the target file gone, so that no chunk can be read back.
std::atomic<bool> g_told_first{false};
std::atomic<bool> g_hide{false};
void HoldDigests(DigestRider* rider) {
  static std::mutex one_at_a_time;  // no digest opens the target before it is gone
  WaitFor([rider] { return rider->draining() || fwx_get_request_status() >= eOS_Ok; }, 60);
  std::lock_guard<std::mutex> hold(one_at_a_time);
  if (!rider->draining()) g_told_first = true;
  if (g_hide.exchange(false)) std::filesystem::rename("downloaded/a.bin", "hidden.bin");
}

}  // namespace

// A download is told complete only once every chunk is in the session's records, so that a host
// that stops, or finds the file changed, right after still knows each chunk by its own bytes. A
// chunk that cannot be recorded ends the download with the failure, and the next start fetches it.
TEST_F(FwxApiTest, ADownloadIsToldCompleteOnlyOnceEveryChunkIsRecorded) {
  const std::string served = Pattern(3 * 307200 + 11, 23);
  ASSERT_NO_FATAL_FAILURE(Serve({{"a.bin", served}}));
  session_info* info = nullptr;
  ASSERT_NO_FATAL_FAILURE(CheckForFiles(&info));
  g_told_first = false;
  DigestRider::set_job_hook(HoldDigests);
  for (bool hide : {true, false}) {
    SCOPED_TRACE(hide ? "the target gone while the digests wait" : "the target in place");
    g_hide = hide;
    ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
    tFWXStatus done = Final();
    EXPECT_FALSE(g_told_first);
    if (hide) {
      EXPECT_NE(done, eOS_Ok);
      std::filesystem::rename("hidden.bin", "downloaded/a.bin");
      continue;
    }
    EXPECT_EQ(done, eOS_Ok);
    tUInt16 bad = 9;
    EXPECT_NE(fwx_is_all_files_ok(&bad), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(ReadWholeFile("downloaded/a.bin"), served);
  }
  DigestRider::set_job_hook(nullptr);
}

// A stored session recorded whole whose file fails its check (a chunk changed on disk, or a piece
// once recorded as a whole chunk) fetches again, when resumed, the chunks that differ from their
// records, and only those.
TEST_F(FwxApiTest, AResumedSessionFailingItsCheckFetchesItsBadChunksAgain) {
  const std::string served = Pattern(3 * 307200 + 11, 17);
  ASSERT_NO_FATAL_FAILURE(Serve({{"a.bin", served}}, {"--range-log", dir_.file("ranges")}));
  auto check = [this](session_info** info) { CheckForFiles(info); };
  auto download = [this](session_info* info) {
    ASSERT_EQ(fwx_request_download_start(info, 0), eOS_Ok);
    ASSERT_TRUE(WaitFor([] { return fwx_get_request_completion_status() == 1000; }, 60));
    EXPECT_EQ(Final(), eOS_Ok);
  };
  session_info* info = nullptr;
  ASSERT_NO_FATAL_FAILURE(check(&info));
  ASSERT_NO_FATAL_FAILURE(download(info));
  std::string stored = ReadWholeFile("downloaded/a.bin");
  ASSERT_EQ(stored, served);
  stored[307200 + 5] ^= 0x55;
  WriteWholeFile("downloaded/a.bin", stored);
  (void)fwx_shutdown();  // also after a start that was refused

  ASSERT_NO_FATAL_FAILURE(check(&info));
  EXPECT_EQ(fwx_get_session_availability(info), eOS_Ok);
  std::filesystem::remove(dir_.file("ranges"));
  ASSERT_EQ(fwx_request_session_resume(info, false), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  EXPECT_LT(fwx_get_request_completion_status(), 1000);
  ASSERT_NO_FATAL_FAILURE(download(info));
  tUInt16 bad = 9;
  EXPECT_NE(fwx_is_all_files_ok(&bad), 0);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(ReadWholeFile("downloaded/a.bin"), served);
  // Only the changed chunk, though an idle connection may be handed it a second time.
  std::istringstream ranges(ReadWholeFile(dir_.file("ranges")));
  int fetched = 0;
  for (std::string line; std::getline(ranges, line); ++fetched)
    EXPECT_EQ(line, "/files/a.bin bytes=307200-614399 307200-614399");
  EXPECT_GE(fetched, 1);
}

namespace {

// Holds every digest until half of the file is written, then dies as a kill would: every chunk
// written by then is still undigested.
void DieHalfWay(DigestRider*) {
  WaitFor([] { return fwx_get_request_completion_status() >= 500; }, 60);
  raise(SIGKILL);
}

// Chunk indices from the served ranges of a range log ("PATH ASKED FIRST-LAST" lines).
std::set<uint64_t> ServedChunks(const std::string& log) {
  std::set<uint64_t> chunks;
  std::istringstream lines(log);
  std::string path, asked, served;
  while (lines >> path >> asked >> served) {
    uint64_t first = 0, last = 0;
    if (sscanf(served.c_str(), "%" SCNu64 "-%" SCNu64, &first, &last) != 2) continue;
    for (uint64_t c = first / 307200; c <= last / 307200; ++c) chunks.insert(c);
  }
  return chunks;
}

}  // namespace

// A download killed half way while its digests lag the connections fetches again, once resumed,
// at most the chunk each connection was receiving: the chunks already written are known by their
// bytes on disk, not fetched a second time.
TEST_F(FwxApiTest, AKillBeforeTheDigestsFetchesAtMostOneChunkPerConnectionAgain) {
  constexpr unsigned kConnections = 4;
  constexpr size_t kChunks = 40;
  const std::string served = Pattern(kChunks * 307200 + 13, 29);
  ASSERT_NO_FATAL_FAILURE(Serve(
      {{"a.bin", served}},
      {"--rate", "2000000", "--range-log", dir_.file("ranges"), "--sent-log", dir_.file("sent")}));
  // The library runs in a child that dies part-way; this process has no thread to lose to fork.
  const pid_t parent = getpid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kzr_test_die_with_parent(parent);
    session_info* info = nullptr;
    CheckForFiles(&info);
    DigestRider::set_job_hook(DieHalfWay);
    if (HasFailure() || fwx_request_download_start(info, kConnections) != eOS_Ok) _exit(1);
    Final();
    _exit(2);  // the download ended before the kill
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  // The chunks on disk, whole and right, when the child died.
  const std::string kept = ReadWholeFile("downloaded/a.bin");
  std::set<uint64_t> held;
  for (uint64_t c = 0; c < kChunks; ++c)
    if (kept.size() >= (c + 1) * 307200 &&
        kept.compare(c * 307200, 307200, served, c * 307200, 307200) == 0)
      held.insert(c);
  ASSERT_GE(held.size(), kChunks / 2);
  std::filesystem::remove(dir_.file("ranges"));

  session_info* info = nullptr;
  ASSERT_NO_FATAL_FAILURE(CheckForFiles(&info));
  EXPECT_EQ(fwx_get_session_availability(info), eOS_Ok);
  ASSERT_EQ(fwx_request_session_resume(info, false), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  ASSERT_NO_FATAL_FAILURE(DownloadWhole(info, kConnections, served));
  unsigned again = 0;
  for (uint64_t c : ServedChunks(ReadWholeFile(dir_.file("ranges")))) again += held.count(c);
  printf("%zu chunks on disk at the kill, %u of them fetched again\n", held.size(), again);
  EXPECT_LE(again, kConnections);
}

namespace {

// Ways a stored session's master file is damaged, and what the host does next.
struct Damage {
  const char* name;
  void (*apply)(const std::string& path);
  bool cancel;  // the host cancels instead of resuming
};

void FlipTwentyBytes(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  for (size_t i = 100; i < 120 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  WriteWholeFile(path, bytes);
}
void CutShort(const std::string& path) { std::filesystem::resize_file(path, 1000); }
void MakeEmpty(const std::string& path) { std::filesystem::resize_file(path, 0); }

const Damage kDamages[] = {
    {"FlippedBytes", FlipTwentyBytes, false},
    {"CutShort", CutShort, false},
    {"Empty", MakeEmpty, false},
    {"FlippedBytesThenCancelled", FlipTwentyBytes, true},
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

class FwxDamagedSessionTest : public FwxApiTest, public testing::WithParamInterface<Damage> {};

}  // namespace

// A stored session whose master file cannot be read is dropped with its files when resumed, and
// its download starts from zero and ends whole; a cancel clears it as well.
TEST_P(FwxDamagedSessionTest, StartsAnew) {
  const Damage& damage = GetParam();
  const std::string served = Pattern(6 * 307200 + 21, 23);
  ASSERT_NO_FATAL_FAILURE(
      Serve({{"a.bin", served}}, {"--rate", "300000", "--range-log", dir_.file("ranges")}));
  session_info* info = nullptr;
  auto check = [&] { CheckForFiles(&info); };
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_EQ(fwx_request_download_start(info, 1), eOS_Ok);
  tUInt32 total = 0, done = 0;
  ASSERT_TRUE(
      WaitFor([&] { return fwx_downloaded_byte(&total, &done) == eOS_Ok && done > 0; }, 30));
  ASSERT_EQ(fwx_request_download_stop(), eOS_Ok);
  ASSERT_TRUE(WaitFor([] { return fwx_get_request_status() == eOS_Paused; }, 30));
  const std::string name(info->session_name,
                         strnlen(info->session_name, sizeof(info->session_name)));
  (void)fwx_shutdown();  // also after a start that was refused
  std::string file, repository;
  ASSERT_TRUE(SessionMasterFile::make_file_and_repository_name(name, "downloaded", 0, file,
                                                               repository, nullptr));
  const std::string master = repository + "/" + file;
  ASSERT_TRUE(std::filesystem::exists(master));
  damage.apply(master);

  std::filesystem::remove(dir_.file("ranges"));
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_EQ(fwx_get_session_availability(info), eOS_Ok);
  if (damage.cancel) {
    ASSERT_EQ(fwx_request_session_delete(info), eOS_Ok);
    EXPECT_EQ(Final(), eOS_Ok);
    EXPECT_EQ(fwx_get_session_availability(info), eOS_No);
    EXPECT_FALSE(std::filesystem::exists(master));
    tUInt32 count = 9;
    session_info* list = nullptr;
    EXPECT_EQ(fwx_get_session_list(&count, &list), eOS_Ok);
    EXPECT_EQ(count, 0u);
    return;
  }
  ASSERT_EQ(fwx_request_session_resume(info, false), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  EXPECT_EQ(fwx_get_request_completion_status(), 0);
  EXPECT_NE(Log().find("its download starts from zero"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(DownloadWhole(info, 0, served));
  // The first chunk, stored before the stop, is fetched again: the download starts from zero.
  EXPECT_NE(ReadWholeFile(dir_.file("ranges")).find(" bytes=0-"), std::string::npos);
  // The session is stored anew: a later resume finds it whole.
  (void)fwx_shutdown();  // also after a start that was refused
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_EQ(fwx_request_session_resume(info, false), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  EXPECT_EQ(fwx_get_request_completion_status(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Damages, FwxDamagedSessionTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& i) { return i.param.name; });

namespace {

// When a resumed download's target is damaged on disk: a chunk kept from the run before changed
// while nothing ran, or while the resumed run writes its own chunks.
struct ResumedDamage {
  const char* name;
  bool during_download;
};

const ResumedDamage kResumedDamages[] = {{"BeforeTheResume", false}, {"BetweenChunks", true}};

void PrintTo(const ResumedDamage& d, std::ostream* out) { *out << d.name; }

class FwxResumedDamageTest : public FwxApiTest,
                             public testing::WithParamInterface<ResumedDamage> {};

// Flips one byte of the file in place, as a stray writer would.
void FlipByteInPlace(const std::string& path, off_t offset) {
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
  byte ^= 0x40;
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
  close(fd);
}

}  // namespace

// The file check rides along with the download, yet a resumed download whose file was damaged on
// disk, in a chunk kept from before the restart, still fails its check.
TEST_P(FwxResumedDamageTest, FailsItsCheck) {
  const ResumedDamage& damage = GetParam();
  const std::string served = Pattern(6 * 307200 + 13, 29);
  ASSERT_NO_FATAL_FAILURE(Serve({{"a.bin", served}}, {"--rate", "600000"}));
  session_info* info = nullptr;
  auto check = [&] { CheckForFiles(&info); };
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_EQ(fwx_request_download_start(info, 1), eOS_Ok);
  tUInt32 total = 0, done = 0;
  ASSERT_TRUE(
      WaitFor([&] { return fwx_downloaded_byte(&total, &done) == eOS_Ok && done >= 307200; }, 30));
  ASSERT_EQ(fwx_request_download_stop(), eOS_Ok);
  ASSERT_TRUE(WaitFor([] { return fwx_get_request_status() == eOS_Paused; }, 30));
  (void)fwx_shutdown();  // also after a start that was refused
  const std::string target = "downloaded/a.bin";
  if (!damage.during_download) {
    ASSERT_NO_FATAL_FAILURE(FlipByteInPlace(target, 100));
  }

  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_EQ(fwx_get_session_availability(info), eOS_Ok);
  ASSERT_EQ(fwx_request_session_resume(info, false), eOS_Ok);
  ASSERT_EQ(Final(), eOS_Ok);
  tUInt32 kept = 0;
  ASSERT_EQ(fwx_downloaded_byte(&total, &kept), eOS_Ok);
  ASSERT_GE(kept, 307200u) << "the first chunk was kept across the restart";
  ASSERT_EQ(fwx_request_download_start(info, 1), eOS_Ok);
  if (damage.during_download) {
    // Once the resumed run has written a chunk of its own: the damage falls between its chunks,
    // or after its last one on a slow machine, and is caught either way.
    ASSERT_TRUE(
        WaitFor([&] { return fwx_downloaded_byte(&total, &done) == eOS_Ok && done > kept; }, 30));
    ASSERT_NO_FATAL_FAILURE(FlipByteInPlace(target, 100));
  }
  ASSERT_TRUE(WaitFor([] { return fwx_get_request_completion_status() == 1000; }, 60));
  EXPECT_EQ(Final(), eOS_Ok);
  tUInt16 bad = 0;
  EXPECT_EQ(fwx_is_all_files_ok(&bad), 0);
  EXPECT_EQ(bad, 1);
  std::string stored = ReadWholeFile(target);
  ASSERT_EQ(stored.size(), served.size());
  EXPECT_NE(stored[100], served[100]);
  stored[100] = served[100];
  EXPECT_EQ(stored, served) << "only the damaged byte differs";
}

INSTANTIATE_TEST_SUITE_P(Damages, FwxResumedDamageTest, testing::ValuesIn(kResumedDamages),
                         [](const testing::TestParamInfo<ResumedDamage>& i) {
                           return i.param.name;
                         });
