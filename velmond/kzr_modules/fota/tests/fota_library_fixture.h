// The real update library behind the module, against the stand-in update server on loopback: a
// root with the signing keys and a customisation file, and the server named by a "fwxdll.ini" in
// the working directory, where the library looks for its configuration.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../../../libtarvo/tests/standin_server.h"
#include "fota_keys.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_test_dirs.h"
#include "test_root.h"

class FotaLibrary : public TestRoot {
 protected:
  static constexpr const char* kConfig = "/kzr-resource/resource/kzrcfg/config.xml";

  void SetUp() override {
    TestRoot::SetUp();
    const FotaTestKeys* keys = FotaTestKeys::Shared();
    ASSERT_NE(keys, nullptr);
    setenv("KZR_SOURCE_DIR", kzr_test_source_dir().c_str(), 0);  // where the stand-in server is found
    FotaTestKeys::Install(kzr_root_path(KZR_FOTA_KEY_FILE), keys->FileImage());
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/kzrcfg"));
    std::filesystem::create_directories(kzr_root_path("/cache/backup_conf"));
    std::filesystem::create_directories(kzr_root_path(KZR_FOTA_DOWNLOAD_DIR));
    Write(kConfig,
          "<?xml version=\"1.0\"?>\n<CONTENT><Base_Info><Major_Version>01</Major_Version>"
          "<Minor_Version>18</Minor_Version><Release_Index>B05</Release_Index></Base_Info>"
          "<VOMex>VX-12</VOMex></CONTENT>\n");
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    strcpy(g_fota_data.user_data.device_id, "356938035643809");
    memset(g_fota_data.user_data.server_version, 0, KZR_FOTA_VERSION_SIZE);
  }
  void TearDown() override {
    fota_al_shutdown();
    fota_al_protocol = eHTTP;
    g_fota_data.cfg_data.continue_download_when_reboot = 0;
    g_fota_data.user_data.status = E_FOTA_STATUS_IDLE;
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    server_.reset();
    TestRoot::TearDown();
  }
  // Starts the server offering "update.zip" with the given content; the library's configuration
  // in the working directory names it.
  void Serve(std::vector<std::string> extra, const std::string& package = std::string(4096, 'u')) {
    files_ = work_.file("files");
    std::filesystem::create_directories(files_);
    WriteWholeFile(files_ + "/update.zip", package);
    extra.insert(extra.end(), {"--files", files_});
    server_ = std::make_unique<StandInServer>(work_, extra);
    ASSERT_GT(server_->port(), 0);
    std::string port = std::to_string(server_->port());
    WriteWholeFile(work_.file("fwxdll.ini"), "SUMaster = \"127.0.0.1\"\nSUMServicePort = " + port +
                                                 "\nSUDHServicePort = " + port + "\n");
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
    fota_al_protocol = eHTTPConfiguredPorts;
  }

  ScratchDir work_;
  std::string files_;
  std::unique_ptr<StandInServer> server_;
  std::filesystem::path old_cwd_;
};
