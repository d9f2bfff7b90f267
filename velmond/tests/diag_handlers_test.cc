// The factory tests as the factory tool reaches them: the diagnostic service started after
// kzr_diag_init, requests sent by the tool's client library, the files and commands they touch
// under a root made by mkroot.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diag_client.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/system/tests/sys_test_root.h"
#include "kzr_qmi/kzr_qmi_sar.h"
#include "kzr_qmi/qmi/qcsi_v02/qmi_oem_server.h"
#include "test_module.h"

namespace {

class DiagHandlers : public SysRoot {
 protected:
  void SetUp() override {
    SysRoot::SetUp();
    ASSERT_EQ(kzr_db_open(), 0);
    kzr_diag_init();
    ASSERT_EQ(qmi_oem_create_thread(), 0);
    ASSERT_TRUE(eventually([this] {
      int fd = kzr_diag_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  void TearDown() override {
    kzr_qmi_sar_exit();
    SysRoot::TearDown();
  }
  // One diag request; the answer's bytes (empty when the test answered nothing).
  std::string Ask(const std::string& bytes) {
    int fd = kzr_diag_connect(root_);
    kzrsys_resp1_msg_v01 resp = {};
    kzrsys_req1_msg_v01 req = kzr_diag_test_req(bytes);
    EXPECT_EQ(kzr_diag_send(fd, QMI_KZRSYS_MSG1_V01, &req), 0);
    EXPECT_EQ(kzr_diag_wait(fd, QMI_KZRSYS_MSG1_V01, &resp, 10000), 0);
    close(fd);
    EXPECT_EQ(resp.resp.result, 0u);
    return std::string(reinterpret_cast<const char*>(resp.data), resp.len);
  }
  static std::string Req(uint8_t module, uint8_t msg, uint16_t param = 0) {
    return std::string{static_cast<char>(module), static_cast<char>(msg),
                       static_cast<char>(param & 0xFF), static_cast<char>(param >> 8)};
  }
  static uint32_t At(const std::string& s, size_t off) {
    return off + 4 <= s.size() ? kzr_diag_get32(reinterpret_cast<const uint8_t*>(s.data()) + off)
                               : 0xDEADBEEF;
  }
};

TEST_F(DiagHandlers, SensorStateFilesAndChipSwitch) {
  std::filesystem::create_directories(root_ + "/sys/devices/soc:azoteq,iqs229");
  Write("/sys/devices/soc:azoteq,iqs229/chip_state", "1\n");
  std::string a = Ask(Req(KZR_DIAG_MODULE_MISC, 0));
  ASSERT_EQ(a.size(), 42u);
  EXPECT_EQ(a[0], KZR_DIAG_MODULE_MISC);
  EXPECT_EQ(At(a, 2), 0u);
  EXPECT_EQ(At(a, 6), 32u);
  EXPECT_EQ(a.substr(10), std::string("1\n") + std::string(30, '\0'));
  // A text filling the field is cut to 31 characters and terminated.
  Write("/sys/devices/soc:azoteq,iqs229/sensor_state", std::string(40, 's'));
  a = Ask(Req(KZR_DIAG_MODULE_MISC, 2));
  EXPECT_EQ(a.substr(10), std::string(31, 's') + '\0');
  std::filesystem::remove(root_ + "/sys/devices/soc:azoteq,iqs229/sensor_state");
  a = Ask(Req(KZR_DIAG_MODULE_MISC, 2));
  ASSERT_EQ(a.size(), 42u);
  EXPECT_EQ(At(a, 2), 1u);
  EXPECT_EQ(a.substr(6), std::string(36, '\0'));
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_MISC, 3)), 2), 1u);

  // Off: the modem's back-off is reset first; on: only the chip.
  ASSERT_EQ(kzr_qmi_sar_rf_set_state(1), 0);
  Requests("sar");
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_MISC, 1, 0)), 2), 0u);
  EXPECT_EQ(State("sar", "rf_state"), "0");
  EXPECT_EQ(Slurp("/sys/devices/soc:azoteq,iqs229/chip_state"), "0\n");
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_MISC, 1, 0x100)), 2), 0u);
  EXPECT_EQ(Slurp("/sys/devices/soc:azoteq,iqs229/chip_state"), "1\n");
  EXPECT_EQ(RequestIds("sar"), std::vector<int>{QMI_SAR_RF_SET_STATE_REQ_V01});
}

TEST_F(DiagHandlers, NetworkConnectModesAndRegistration) {
  SetInt("Connection", "ConnMode", 1);
  std::string a = Ask(Req(KZR_DIAG_MODULE_NETWORK, 0));
  ASSERT_EQ(a.size(), 15u);
  EXPECT_EQ(At(a, 3), 0x31u);
  EXPECT_EQ(At(a, 7), static_cast<uint32_t>(
                          '0' + kzr_oem_connection_get_dynamic_roaming_connect_mode()));
  EXPECT_EQ(At(a, 11), 0u);
  a = Ask(Req(KZR_DIAG_MODULE_NETWORK, 1));
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(At(a, 2), static_cast<uint32_t>(kzr_nw_get_regist_status()));
  EXPECT_EQ(At(a, 6), 0u);
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_NETWORK, 5)), "");
}

TEST_F(DiagHandlers, BootloaderAndBackupMarkers) {
  ClearCmdlog();
  std::string a = Ask(Req(KZR_DIAG_MODULE_FASTBOOT, 0).substr(0, 2));
  EXPECT_EQ(a, std::string("\x0b\x00\x01\x00\x00\x00", 6));
  EXPECT_EQ(CmdLines(), std::vector<std::string>{"reboot-bootloader"});
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_FASTBOOT, 7)), 2), 1u);
  EXPECT_EQ(CmdLines().size(), 1u);

  const struct {
    uint8_t msg;
    uint32_t result;
    bool force_mode, update;
  } steps[] = {{0, 0, false, false}, {3, 0, false, false}, {4, 1, false, false},
               {1, 0, true, false},  {2, 0, true, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(int(s.msg));
    a = Ask(Req(KZR_DIAG_MODULE_BACKUP_RESTORE, s.msg).substr(0, 2));
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(At(a, 2), s.result);
    EXPECT_EQ(Exists("/kzr-resource/resource/force_mode"), s.force_mode);
    EXPECT_EQ(Exists("/cache/backup_conf/update_backup.bin"), s.update);
    EXPECT_EQ(Exists("/cache/backup_conf/update_flag"), s.update);
  }
}

}  // namespace
