// The factory tests as the factory tool reaches them: the diagnostic service started after
// kzr_diag_init, requests sent by the tool's client library, the files and commands they touch
// under a root made by mkroot.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag_client.h"
#include "input_dev/kzr_input.h"
#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/system/tests/sys_test_root.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_qmi/kzr_qmi_sar.h"
#include "kzr_qmi/qmi/qcsi_v02/qmi_oem_server.h"
#include "kzr_timer.h"
#include "qmi_tlv.h"
#include "test_log.h"
#include "test_module.h"

namespace {

// Starts the diagnostic service under a fresh root for each test and talks to it over its socket.
// The answers share a pattern: the module and message bytes, then fields at fixed offsets with
// 32-bit values low byte first. The offset of the status differs from module to module, which is
// why the tests pass it to At.
class DiagHandlers : public SysRoot {
 protected:
  void SetUp() override {
    SysRoot::SetUp();
    ASSERT_EQ(kzr_db_open(), 0);
    // The hook sits between opening the database and kzr_diag_init: a subclass needs the database
    // to store a setting, and the registrations must already see that setting.
    BeforeInit();
    kzr_diag_init();
    ASSERT_EQ(qmi_oem_create_thread(), 0);
    // The service comes up on its own thread, so connecting is retried until it works. The probing
    // connections are closed at once; Ask opens a new one for each request.
    ASSERT_TRUE(eventually([this] {
      int fd = kzr_diag_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  void TearDown() override {
    (void)kzr_qmi_sar_exit();  // a test that started no client has none to stop
    SysRoot::TearDown();
  }
  virtual void BeforeInit() {}
  // One diag request; the answer's bytes (empty when the test answered nothing).
  std::string Ask(const std::string& bytes) {
    int fd = kzr_diag_connect(root_);
    kzrsys_resp1_msg_v01 resp = {};
    kzrsys_req1_msg_v01 req = kzr_diag_test_req(bytes);
    EXPECT_EQ(kzr_diag_send(fd, QMI_KZRSYS_MSG1_V01, &req), 0);
    EXPECT_EQ(kzr_diag_wait(fd, QMI_KZRSYS_MSG1_V01, &resp, 10000), 0);
    close(fd);
    // This result says the request reached a handler. A factory test that fails still gives 0 here
    // and reports the failure inside the answer's bytes.
    EXPECT_EQ(resp.resp.result, 0u);
    // Built with an explicit length because the answers contain zero bytes.
    return std::string(reinterpret_cast<const char*>(resp.data), resp.len);
  }
  // The parameter goes low byte first, so 0x100 is sent as 00 01. Tests of messages without a
  // parameter cut the string back to its first two bytes.
  static std::string Req(uint8_t module, uint8_t msg, uint16_t param = 0) {
    return std::string{static_cast<char>(module), static_cast<char>(msg),
                       static_cast<char>(param & 0xFF), static_cast<char>(param >> 8)};
  }
  // An answer too short for the field yields 0xDEADBEEF, so the comparison fails instead of
  // reading past the end.
  static uint32_t At(const std::string& s, size_t off) {
    return off + 4 <= s.size() ? kzr_diag_get32(reinterpret_cast<const uint8_t*>(s.data()) + off)
                               : 0xDEADBEEF;
  }
};

TEST_F(DiagHandlers, SensorStateFilesAndChipSwitch) {
  std::filesystem::create_directories(root_ + "/sys/devices/soc:azoteq,iqs229");
  Write("/sys/devices/soc:azoteq,iqs229/chip_state", "1\n");
  std::string a = Ask(Req(KZR_DIAG_MODULE_MISC, 0));
  // 42 bytes: two for module and message, the status at 2, the field length 32 at 6 and the text
  // field from 10.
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
  // On a failed read both the length and the text are zero: 4 + 32 = 36 bytes.
  EXPECT_EQ(a.substr(6), std::string(36, '\0'));
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_MISC, 3)), 2), 1u);

  // Off: the modem's back-off is reset first; on: only the chip.
  ASSERT_EQ(kzr_qmi_sar_rf_set_state(1), 0);
  // The returned list is dropped on purpose: taking it here keeps the set-up request above out of
  // the ids compared at the end of the test.
  Requests("sar");
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_MISC, 1, 0)), 2), 0u);
  EXPECT_EQ(State("sar", "rf_state"), "0");
  EXPECT_EQ(Slurp("/sys/devices/soc:azoteq,iqs229/chip_state"), "0\n");
  // The switch value is the second parameter byte, so 0x100 (00 01) means on and 0 means off.
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_MISC, 1, 0x100)), 2), 0u);
  EXPECT_EQ(Slurp("/sys/devices/soc:azoteq,iqs229/chip_state"), "1\n");
  // A single request for the two switches shows that switching on sent nothing to the modem.
  EXPECT_EQ(RequestIds("sar"), std::vector<int>{QMI_SAR_RF_SET_STATE_REQ_V01});
}

// A message no handler serves gets a failure answer from the framework, not silence until the
// client's time-out.
TEST_F(DiagHandlers, AMessageNoHandlerServesIsAnsweredWithAFailure) {
  for (uint16_t msg_id : {0, 3, 200}) {
    SCOPED_TRACE(msg_id);
    int fd = kzr_diag_connect(root_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kzr_diag_send(fd, msg_id, nullptr), 0);
    // The socket is polled and read directly because the test examines the raw frame, its head and
    // its result field, and not a decoded message.
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no answer";
    uint8_t frame[256];
    ssize_t n = recv(fd, frame, sizeof frame, 0);
    close(fd);
    qmi_tlv_head head;
    ASSERT_TRUE(n > 0 && qmi_tlv_get_head(frame, static_cast<size_t>(n), &head));
    EXPECT_EQ(head.kind, 1);
    EXPECT_EQ(head.msg_id, msg_id);
    qmi_response_type_v01 r = {};
    // The frame holds a single field: one type byte, two length bytes and the result structure.
    ASSERT_EQ(head.tlv_len, 3 + sizeof r);
    EXPECT_EQ(frame[QMI_TLV_HEAD_SIZE], 0x02);
    // Copied out, since the field may lie at an address not aligned for the structure.
    memcpy(&r, frame + QMI_TLV_HEAD_SIZE + 3, sizeof r);
    EXPECT_EQ(r.result, QMI_RESULT_FAILURE_V01);
    EXPECT_EQ(r.error, QMI_ERR_INTERNAL_V01);
  }
}

TEST_F(DiagHandlers, NetworkConnectModesAndRegistration) {
  SetInt("Connection", "ConnMode", 1);
  std::string a = Ask(Req(KZR_DIAG_MODULE_NETWORK, 0));
  ASSERT_EQ(a.size(), 15u);
  // The modes travel as ASCII digits: 0x31 is '1', the ConnMode stored above. The three values
  // start at 3, not 2, because one extra byte precedes them.
  EXPECT_EQ(At(a, 3), 0x31u);
  EXPECT_EQ(At(a, 7),
            static_cast<uint32_t>('0' + kzr_oem_connection_get_dynamic_roaming_connect_mode()));
  EXPECT_EQ(At(a, 11), 0u);
  a = Ask(Req(KZR_DIAG_MODULE_NETWORK, 1));
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(At(a, 2), static_cast<uint32_t>(kzr_nw_get_regist_status()));
  EXPECT_EQ(At(a, 6), 0u);
  // An unknown message is answered in different ways: this module stays silent, while the sensor
  // module returns status 1.
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_NETWORK, 5)), "");
}

TEST_F(DiagHandlers, BootloaderAndBackupMarkers) {
  ClearCmdlog();
  std::string a = Ask(Req(KZR_DIAG_MODULE_FASTBOOT, 0).substr(0, 2));
  EXPECT_EQ(a, std::string("\x0b\x00\x01\x00\x00\x00", 6));
  EXPECT_EQ(CmdLines(), std::vector<std::string>{"reboot-bootloader"});
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_FASTBOOT, 7)), 2), 1u);
  // Still one line: the unknown message ran no command.
  EXPECT_EQ(CmdLines().size(), 1u);

  // The rows run in order on one root and their effects add up: message 1 leaves force_mode, which
  // is still there when message 2 adds the two update files. Moving a row would change the markers
  // expected after it.
  const struct {
    uint8_t msg;
    uint32_t result;
    bool force_mode, update;
  } steps[] = {{0, 0, false, false},
               {3, 0, false, false},
               {4, 1, false, false},
               {1, 0, true, false},
               {2, 0, true, true}};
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

class DiagWifi : public DiagHandlers {
 protected:
  static std::string Wifi(uint8_t msg, const std::string& rest = "") {
    return std::string{static_cast<char>(KZR_DIAG_MODULE_WIFI), static_cast<char>(msg)} + rest;
  }
  // Wifi answers open with four bytes, not two, so their payload starts at offset 4 while the
  // request's starts at 2.
  static std::string Head(uint8_t msg) { return std::string{'\xFE', '\x00', '\x03'} + char(msg); }
};

// The steps depend on their order: the SSID write starts hostapd, and the refused security write
// further down needs it running.
TEST_F(DiagWifi, SsidMacAndSecurityOfBothAccessPoints) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  strcpy(info->ap[1].SSID, "Second");
  strcpy(info->ap[1].CountryCode, "US");
  info->ap[1].PhyMode = 3;
  // The first payload byte picks both access point and direction: 0 reads the first, 2 reads the
  // second and 3 writes the second. The answer repeats it, followed by the 33-byte SSID field and
  // the status, so 4 + 1 + 33 + 4 = 42.
  std::string a = Ask(Wifi(0, "\x02"));
  ASSERT_EQ(a.size(), 42u);
  EXPECT_EQ(a.substr(0, 5), Head(0) + '\x02');
  EXPECT_EQ(a.substr(5, 33), "Second" + std::string(27, '\0'));
  EXPECT_EQ(At(a, 38), 0u);
  EXPECT_EQ(At(Ask(Wifi(0, "\x05")), 38), 1u);
  // A write meets the web road's checks: an SSID with a control character is refused.
  std::string bad = std::string("\x03") + "a\nb" + std::string(30, '\0');
  EXPECT_EQ(At(Ask(Wifi(0, bad)), 38), static_cast<uint32_t>(-1));
  EXPECT_STREQ(info->ap[1].SSID, "Second");
  std::string good = std::string("\x03") + "Factory" + std::string(26, '\0');
  EXPECT_EQ(At(Ask(Wifi(0, good)), 38), 0u);
  EXPECT_STREQ(info->ap[1].SSID, "Factory");

  ClearCmdlog();
  // The explicit length 7 is needed because the address starts with a zero byte, where a plain C
  // string would end.
  a = Ask(Wifi(1, std::string("\x03\x00\x11\x22\x33\x44\x55", 7)));
  ASSERT_EQ(a.size(), 15u);
  EXPECT_EQ(a.substr(4, 7), std::string("\x03\x00\x11\x22\x33\x44\x55", 7));
  EXPECT_EQ(At(a, 11), 0u);
  EXPECT_EQ(CmdLines(),
            std::vector<std::string>{". custominfo_set mac_wlan1_addr '00:11:22:33:44:55'"});
  // A selector outside the known ones gives -1 in the usual status place.
  EXPECT_EQ(At(Ask(Wifi(1, "\x07")), 11), static_cast<uint32_t>(-1));

  info->ap[0].SecurityMode = 3;
  info->ap[0].WPAMode = 2;
  strcpy(info->ap[0].WPAKey, "passphrase1");
  info->ap[0].WEPMode = 1;
  a = Ask(Wifi(2, std::string(1, '\0')));
  // 60 bytes: the head of 4, the selector, SecurityMode, WPAMode, a 49-byte key field and the
  // status at 56.
  ASSERT_EQ(a.size(), 60u);
  EXPECT_EQ(a[5], 3);
  EXPECT_EQ(a[6], 2);
  EXPECT_EQ(a.substr(7, 49), "passphrase1" + std::string(38, '\0'));
  EXPECT_EQ(At(a, 56), 0u);
  // A write of the second AP: stored, echoed, and the key never logged. While hostapd runs
  // (started by the SSID write) the chip takes no AP's settings at once: refused, nothing stored.
  LogCapture log;
  std::string key = "factorykey1";
  const std::string write =
      std::string("\x03\x03\x01", 3) + key + std::string(49 - key.size(), '\0');
  EXPECT_EQ(At(Ask(Wifi(2, write)), 56), static_cast<uint32_t>(-1));
  EXPECT_STREQ(info->ap[1].WPAKey, "");
  // With hostapd gone the very same request must succeed, so it was the running daemon that caused
  // the refusal and not the content.
  ASSERT_EQ(kzr_oem_system_call("killall hostapd"), 0);
  a = Ask(Wifi(2, write));
  EXPECT_EQ(At(a, 56), 0u);
  EXPECT_EQ(a.substr(4, 3), std::string("\x03\x03\x01", 3));
  EXPECT_STREQ(info->ap[1].WPAKey, "factorykey1");
  EXPECT_EQ(info->ap[1].SecurityMode, 3u);
  EXPECT_TRUE(log.Has("diag wifi: security info operation status = 0"));
  EXPECT_FALSE(log.Has(key));
}

TEST_F(DiagWifi, SwitchStepsAndUnknownMessages) {
  std::string a = Ask(Wifi(3, std::string(1, '\0')));
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(At(a, 5), static_cast<uint32_t>(-1));
  // Not in test mode and the chip not in its factory mode: no step runs.
  ClearCmdlog();
  a = Ask(Wifi(6, std::string("\x05\x03\x28", 3)));
  ASSERT_EQ(a.size(), 11u);
  // A refused step is not echoed: the byte that would carry 5 is 0.
  EXPECT_EQ(a[4], 0);
  EXPECT_EQ(At(a, 7), static_cast<uint32_t>(-1));
  EXPECT_EQ(At(Ask(Wifi(7)), 4), static_cast<uint32_t>(-1));
  // The status alone would not prove that nothing ran, so the command log is searched for chip
  // test commands too.
  for (const auto& l : CmdLines()) EXPECT_EQ(l.find("mp_ctx"), std::string::npos) << l;
  // The chip found in its factory mode counts as test mode.
  std::filesystem::create_directories(root_ + "/var/standin/mib");
  Write("/var/standin/mib/mp_specific", "1\n");
  // The counter is written in decimal; 0x7A012345 makes its single bytes easy to find in the
  // answer.
  Write("/var/standin/mp_rx_ok", std::to_string(0x7A012345) + "\n");
  a = Ask(Wifi(6, std::string("\x17\x00\x00", 3)));
  ASSERT_EQ(a.size(), 21u);
  // The counter shows up three times as 01 23 45: its low 24 bits, highest byte first, with the
  // 0x7A dropped. The status follows these 13 bytes, so 4 + 13 + 4 = 21.
  EXPECT_EQ(a.substr(4, 13), std::string("\x17\x0B\x01\x23\x45\x36\x01\x23\x45\x41\x01\x23\x45"));
  a = Ask(Wifi(6, std::string("\x10\x01\x02", 3)));
  // This step is let through and echoed with its two arguments, but its status is 1. The refused
  // step above was not echoed and gave -1.
  EXPECT_EQ(a.substr(4), std::string("\x10\x01\x02\x01\x00\x00\x00", 7));
  // The same message returned -1 before the chip counted as being in test mode.
  EXPECT_EQ(At(Ask(Wifi(7)), 4), 0u);
  EXPECT_EQ(Ask(Wifi(10)), "");
  a = Ask(Wifi(9));
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[4], kzr_wifi_config_is_guest_ap_support() ? 1 : 0);
}

class DiagNoWifi : public DiagHandlers {
 protected:
  static std::string Wifi4() { return std::string{static_cast<char>(KZR_DIAG_MODULE_WIFI), 4}; }
  // The setting has to be stored before kzr_diag_init, because that is when the Wifi test is
  // registered or left out.
  void BeforeInit() override { SetInt("wifi_config", "WifiSupport", 0); }
};

TEST_F(DiagNoWifi, WifiTestIsAbsentWithoutWifi) {
  // Ask cannot be used here, since it expects the service's own result to be 0.
  int fd = kzr_diag_connect(root_);
  kzrsys_req1_msg_v01 req = kzr_diag_test_req(Wifi4());
  kzrsys_resp1_msg_v01 resp = {};
  ASSERT_EQ(kzr_diag_send(fd, QMI_KZRSYS_MSG1_V01, &req), 0);
  ASSERT_EQ(kzr_diag_wait(fd, QMI_KZRSYS_MSG1_V01, &resp, 10000), 0);
  close(fd);
  // Without a registered handler the failure shows in the service's result, not as a status in the
  // answer's bytes.
  EXPECT_EQ(resp.resp.result, 1u);
}

TEST_F(DiagHandlers, VersionsByWholeKeyCutToTheAnswerArea) {
  const std::string file = "/kzr-resource/resource/kzrcfg/kzr_version";
  // The text follows a 6-byte head: module, message and a 32-bit text length. An answer holding no
  // more than the head yields an empty text.
  auto text = [](const std::string& a) { return a.size() > 6 ? a.substr(6) : ""; };
  std::string a = Ask(Req(KZR_DIAG_MODULE_VERSION, 0).substr(0, 2));
  EXPECT_EQ(a.size(), 6u);  // no file
  EXPECT_EQ(At(a, 2), 0u);
  std::filesystem::create_directories(root_ + "/kzr-resource/resource/kzrcfg");
  Write(file,
        "APPSBL_version: B9\nAPPS_version: V1.2 \nWEBUI_version:" + std::string(70, 'w') + "\n");
  a = Ask(Req(KZR_DIAG_MODULE_VERSION, 0).substr(0, 2));
  ASSERT_EQ(a.size(), 11u);
  // "V1.2 " loses its blank but keeps the line end, which makes 5 characters. The APPSBL_version
  // line stands first in the file, so a match on the start of the name alone would have returned
  // B9.
  EXPECT_EQ(At(a, 2), 5u);
  EXPECT_EQ(text(a), "V1.2\n");
  a = Ask(Req(KZR_DIAG_MODULE_VERSION, 4).substr(0, 2));  // SBL_version: not APPSBL_version
  EXPECT_EQ(a.size(), 6u);
  a = Ask(Req(KZR_DIAG_MODULE_VERSION, 11).substr(0, 2));
  ASSERT_EQ(a.size(), 63u);  // 57 characters: the text and its terminator fit the 64-byte area
  EXPECT_EQ(At(a, 2), 57u);
  // The 70 characters are cut to 57, so the line end, which lies beyond them, is not part of the
  // text.
  EXPECT_EQ(text(a), std::string(57, 'w'));
  LogCapture log;
  // An unknown message still gets an answer with an empty text; the log line is what tells it from
  // a missing version.
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_VERSION, 16).substr(0, 2)).size(), 6u);
  EXPECT_TRUE(log.Has("get_ver_req->hdr.msg_id not deal"));

  Write(file,
        "APPS_version: A_B_C_D_B12\nSYSTEM_version: A_B_C_D_B07\nTZ_version: A_B_C_D_B20\n"
        "WEBUI_version: W_X_Y_B99X\n");
  char out[64] = "ver-";
  char index[64] = "";
  creat_and_get_external_ver_index(out, sizeof out, index, sizeof index);
  // With a WEBUI line in the file its field wins over the B12, B07 and B20 of the other lines.
  EXPECT_STREQ(index, "B99X\n");  // WEBUI takes its fourth field
  Write(file, "APPS_version: A_B_C_D_B12\nSYSTEM_version: A_B_C_D_B07\nTZ_version: A_B_C_D_B20\n");
  char out2[64] = "ver-";
  char index2[64] = "";
  creat_and_get_external_ver_index(out2, sizeof out2, index2, sizeof index2);
  // The version is appended to the text already in the buffer, which is why each call gets its own
  // buffer starting with "ver-".
  EXPECT_STREQ(out2, "ver-B20\n");
}

TEST_F(DiagHandlers, SdCardTextWrittenAndReadBack) {
  // No card device exists yet, so the test must report 1 and leave no file.
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_SD, 0).substr(0, 2)),
            std::string("\x07\x00\x01\x00\x00\x00", 6));
  EXPECT_FALSE(Exists("/media/card/sdtest.txt"));
  // An empty file under the device's name is enough for the card to count as present; the
  // directory below takes the text.
  Write("/dev/mmcblk0", "");
  std::filesystem::create_directories(root_ + "/media/card");
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_SD, 0).substr(0, 2)), 2), 0u);
  EXPECT_EQ(Slurp("/media/card/sdtest.txt"), "test successful");
  std::string a = Ask(Req(KZR_DIAG_MODULE_SD, 1).substr(0, 2));
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(At(a, 2), 1u);
}

// A FIFO someone left on the card under the test file's name: the test fails at once instead of
// waiting for a reader, and nothing is written into it.
TEST_F(DiagHandlers, SdCardTestRefusesAFifo) {
  Write("/dev/mmcblk0", "");
  std::filesystem::create_directories(root_ + "/media/card");
  const std::string fifo = root_ + "/media/card/sdtest.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, which would hold up the
  // service and let Ask run into its time-out.
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_SD, 0).substr(0, 2)), 2), 1u);
  // Non-blocking, so that neither the open nor the read waits for a writer. The read gives 0 or -1
  // when the FIFO is empty and 1 if the factory test had put text into it.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_LE(read(fd, &c, 1), 0);
  close(fd);
}

TEST_F(DiagHandlers, UsbFactoryModeAndGadgetIds) {
  ClearCmdlog();
  std::string a = Ask(Req(KZR_DIAG_MODULE_USB, 0, 1));
  // Seven bytes: the mode at 2 and the status at 3.
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(At(a, 3), 0u);
  // The commands are compared as a whole, so their order counts: the gadget is switched first and
  // the mode stored after it.
  EXPECT_EQ(CmdLines(),
            (std::vector<std::string>{". /kzr-resource/bin/usb_set 1",
                                      ". /kzr-resource/bin/custominfo_set usb_factory_mode 1"}));
  // The presence of this file makes usb_set fail, which must reach the answer as status 1.
  Write("/var/standin/usb_set_fail", "");
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_USB, 0, 0)), 3), 1u);
  std::filesystem::create_directories(root_ + "/usb_conf");
  // Parameter 2 reads the mode back. The line ends with a carriage return and stands second, so
  // the search must get past the other key and the value must come out without the \r.
  Write("/usb_conf/usb_config.ini", "Other=3\r\nFactoryMode=1\r\n");
  a = Ask(Req(KZR_DIAG_MODULE_USB, 0, 2));
  EXPECT_EQ(a[2], 1);
  EXPECT_EQ(At(a, 3), 0u);
  Write("/usb_conf/usb_config.ini", "Other=3\n");
  a = Ask(Req(KZR_DIAG_MODULE_USB, 0, 2));
  // A missing key is not a failure: the mode reads 0xFF while the status stays 0. The cast is
  // needed because a signed char would compare as -1.
  EXPECT_EQ(static_cast<uint8_t>(a[2]), 0xFF);
  EXPECT_EQ(At(a, 3), 0u);
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_USB, 0, 3)), 3), 1u);

  // The body has 17 bytes: a set flag at 2, then a length and four characters for the product (3
  // and 7) and the same for the vendor (11 and 15). Req supplies the first two of these bytes and
  // the zeros the other 15.
  std::string ids_req = Req(KZR_DIAG_MODULE_USB, 1) + std::string(15, '\0');
  a = Ask(ids_req);  // no gadget files
  ASSERT_EQ(a.size(), 23u);
  EXPECT_EQ(a.substr(2, 17), std::string(17, '\0'));
  EXPECT_EQ(At(a, 19), 1u);
  std::string gadget = "/sys/devices/virtual/android_usb/android0";
  std::filesystem::create_directories(root_ + gadget);
  Write(gadget + "/idProduct", "9025\n");
  Write(gadget + "/idVendor", "05c6\n");
  a = Ask(ids_req);
  EXPECT_EQ(At(a, 3), 4u);
  EXPECT_EQ(a.substr(7, 4), "9025");
  EXPECT_EQ(At(a, 11), 4u);
  EXPECT_EQ(a.substr(15, 4), "05c6");
  EXPECT_EQ(At(a, 19), 0u);
  ids_req[2] = 1;  // setting the ids is refused
  a = Ask(ids_req);
  // The gadget files still exist, yet a refused write returns empty ids rather than the current
  // ones.
  EXPECT_EQ(a.substr(3, 16), std::string(16, '\0'));
  EXPECT_EQ(At(a, 19), 1u);
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_USB, 3)), "");
}

// Atomic, because the callback may run on another thread while the test reads the count.
std::atomic<int> key_events{0};
int count_key_event(ind_data*, test_module_ctx*) {
  key_events++;
  return 0;
}
constexpr kzr_module_ind kKeyRows[] = {KZR_IND(MODULE_KEY, KZR_KEY_EVENT_IND, count_key_event)};

class DiagKeys : public DiagHandlers {
 protected:
  void SetUp() override {
    // Set before the base SetUp starts the service and before kzr_timer_init, so the scale is in
    // place before either runs.
    setenv("KZR_TIME_SCALE", "0.001", 1);  // only the test hook moves the timers
    DiagHandlers::SetUp();
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_key_early_init(), 0);
    // The UI module has to exist with its key row before the callback is registered on its behalf;
    // count_key_event then shows which presses get through to it.
    test_module_register(MODULE_UI, {.inds = kKeyRows});
    const kzr_ind_cb_row row = {MODULE_KEY, KZR_KEY_EVENT_IND, nullptr};
    ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_UI), 0);
    ASSERT_EQ(kzr_oem_key_init(), 0);
    fd_ = open((root_ + "/dev/input/event0").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(kzr_oem_input_listen_init(), 0);
  }
  void TearDown() override {
    // SetUp can stop at a failed assertion before the device is opened, in which case fd_ is still
    // -1.
    if (fd_ >= 0) close(fd_);
    unsetenv("KZR_TIME_SCALE");
    DiagHandlers::TearDown();
  }
  // Writes a press and its release, stamped 1.0 s and 1.2 s. The 0.2 s hold comes from the stamps
  // in the events, not from the time that passes between the two writes.
  void Press(uint16_t code) {
    for (int32_t value : {1, 0}) {
      uint8_t bytes[KZR_INPUT_EVENT_SIZE];
      kzr_input_event_encode({1, value ? 0 : 200000, 1, code, value}, bytes);
      ASSERT_EQ(write(fd_, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    }
  }
  int fd_ = -1;
};

TEST_F(DiagKeys, PressesAreCollectedWhileTheTestRuns) {
  std::string a = Ask(Req(KZR_DIAG_MODULE_KEY, 2).substr(0, 2));
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(At(a, 3), 1u);  // not started
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_KEY, 1).substr(0, 2)), 3), 0u);
  Press(116);
  Press(529);
  // The listener takes the events in on its own time, so the state is asked for repeatedly; it
  // reads 3 once both presses have been seen.
  EXPECT_TRUE(eventually([this] { return Ask(Req(KZR_DIAG_MODULE_KEY, 2).substr(0, 2))[2] == 3; }));
  // The presses were collected by the test and kept from the UI, so a tester's key press does not
  // trigger its normal action.
  EXPECT_EQ(key_events.load(), 0);
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_KEY, 0).substr(0, 2)), "");  // stop: no answer
  Press(116);
  // After the stop the same key reaches the UI again, which shows that the diversion was lifted.
  EXPECT_TRUE(eventually([] { return key_events.load() > 0; }));

  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_KEY, 3).substr(0, 2)), 3), 0u);
  // The answer has to leave before the device goes down, so at this point the action is merely
  // scheduled on a timer.
  EXPECT_EQ(Slurp("/var/host_actions").find("reboot"), std::string::npos);
  // Moves the timer clock forward by hand, so the delayed action runs without a real wait.
  ASSERT_EQ(kzr_timer_test_advance(3, 0), 0);
  // In Linux's reboot call 0x4321fedc is the command to power off, not to restart.
  EXPECT_NE(Slurp("/var/host_actions").find("reboot 0x4321fedc"), std::string::npos);
  EXPECT_EQ(At(Ask(Req(KZR_DIAG_MODULE_KEY, 9).substr(0, 2)), 3), 1u);
}

TEST_F(DiagHandlers, ChargerStateVoltageAndSwitches) {
  const std::string battery = "/sys/class/power_supply/battery";
  std::filesystem::create_directories(root_ + battery + "/parameters");
  // The value tells the two kinds of failure apart: -1 for a status text that is not known, -2 for
  // a file that cannot be read. Discharging also gives result 1, but with value 0, because the
  // state itself was read.
  const struct {
    const char* status;  // nullptr: no file
    uint32_t result, value;
  } states[] = {{"Discharging\n", 1, 0},
                {"Full\n", 0, 0},
                {"Charging\n", 0, 0},
                {"Weird\n", 1, static_cast<uint32_t>(-1)},
                {nullptr, 1, static_cast<uint32_t>(-2)}};
  for (const auto& c : states) {
    SCOPED_TRACE(c.status ? c.status : "none");
    if (c.status) {
      Write(battery + "/status", c.status);
    } else {
      std::filesystem::remove(root_ + battery + "/status");
    }
    std::string a = Ask(Req(KZR_DIAG_MODULE_CHG, 0).substr(0, 2));
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(At(a, 2), c.result);
    EXPECT_EQ(At(a, 6), c.value);
  }
  // Builds message 1: a sub-command byte, then a 32-bit value low byte first directly after it,
  // with no padding.
  auto sub = [](uint8_t cmd, uint32_t value) {
    std::string r = Req(KZR_DIAG_MODULE_CHG, 1).substr(0, 2) + static_cast<char>(cmd);
    for (int i = 0; i < 4; i++) r += static_cast<char>(value >> (8 * i));
    return r;
  };
  Write(battery + "/voltage_now", "3987000\n");
  std::string a = Ask(sub(0, 0));
  EXPECT_EQ(At(a, 2), 0u);
  // The file holds microvolts and the answer millivolts: 3987000 / 1000 = 3987.
  EXPECT_EQ(At(a, 6), 3987u);
  const std::string off = battery + "/parameters/disable_charging";
  EXPECT_EQ(At(Ask(sub(1, 0)), 2), 0u);
  // The request and the file have opposite senses: 0 asks for charging off, which is written as 1
  // to disable_charging.
  EXPECT_EQ(Slurp(off), "1\n");
  EXPECT_EQ(At(Ask(sub(1, 1)), 2), 0u);
  EXPECT_EQ(Slurp(off), "0\n");
  // Removed first, so that a write caused by the value 5 would show as a new file. Such a value is
  // accepted with status 0 and changes nothing.
  std::filesystem::remove(root_ + off);
  EXPECT_EQ(At(Ask(sub(1, 5)), 2), 0u);
  EXPECT_FALSE(Exists(off));
  EXPECT_EQ(At(Ask(sub(2, 2)), 2), 0u);
  EXPECT_EQ(Slurp(battery + "/parameters/high_voltage"), "2\n");
  EXPECT_EQ(At(Ask(sub(3, 0)), 2), 1u);
  EXPECT_EQ(Ask(Req(KZR_DIAG_MODULE_CHG, 2).substr(0, 2)), "");
}

TEST_F(DiagHandlers, LedTestOwnsTheLedsWhileItRuns) {
  std::vector<std::string> files;
  // These 16 and the 14 names below make 30 LEDs, taken in order as bits 0 to 29 of the mask.
  for (int i = 0; i < 16; i++) files.push_back("pca955x:" + std::to_string(i));
  for (const char* n : {"wlan", "sms", "signal-blue", "signal-red", "battery-red", "battery-blue",
                        "Green-led", "Red-led", "Blue-led", "q47_wlan", "q47_batteryblue",
                        "q47_batteryred", "q47_signalblue", "q47_signalred"})
    files.push_back(n);
  for (auto& f : files) {
    f = "/sys/class/leds/" + f + "/brightness";
    // Just the directories are made. A brightness file therefore appears when something writes to
    // it, which is how the refused request is shown to have touched no LED.
    std::filesystem::create_directories(root_ + std::filesystem::path(f).parent_path().string());
  }
  // The mask starts at offset 4, after the module, the message and the two parameter bytes 55 00.
  auto led = [](uint8_t msg, uint32_t bits) {
    std::string r = Req(KZR_DIAG_MODULE_LED, msg, 0x55);
    for (int i = 0; i < 4; i++) r += static_cast<char>(bits >> (8 * i));
    return r;
  };
  std::string a = Ask(led(2, 1));  // not started: refused, nothing written
  EXPECT_EQ(a, std::string("\x0a\x02\x01\x00\x00\x00", 6));
  for (const auto& f : files) EXPECT_FALSE(Exists(f)) << f;

  // Gives the LED buffer a state of its own, so the end of the test can show that it is restored.
  // The log is then emptied to leave this update out of the comparison.
  ASSERT_EQ(kzr_led_buffer_update(0x3, 0x3), 0);
  Write("/var/led_log", "");
  EXPECT_EQ(At(Ask(led(1, 0)), 2), 0u);
  EXPECT_EQ(Slurp("/var/led_log"), "0x0\n");      // the test takes the LEDs dark
  ASSERT_EQ(kzr_led_buffer_update(0x4, 0x4), 0);  // held back while the test runs
  EXPECT_EQ(Slurp("/var/led_log"), "0x0\n");
  EXPECT_EQ(At(Ask(led(2, 0xC0000001)), 2), 0u);  // bits 30 and 31 have no LED
  EXPECT_EQ(Slurp(files[0]), "255\n");
  // The mask sets the whole row: LEDs whose bit is clear are written with 0 rather than skipped.
  for (size_t i = 1; i < files.size(); i++) EXPECT_EQ(Slurp(files[i]), "0\n") << files[i];
  EXPECT_EQ(At(Ask(led(0, 0)), 2), 0u);
  // 0x7 joins the 0x3 from before the test with the 0x4 that arrived while it ran, so an update
  // held back is applied late and not lost.
  EXPECT_EQ(Slurp("/var/led_log"), "0x0\n0x7\n");  // the buffer's state again
  EXPECT_EQ(At(Ask(led(5, 0)), 2), 1u);
}

}  // namespace
