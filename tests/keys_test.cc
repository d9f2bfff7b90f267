// Keys end to end: records written to the root's input-device FIFOs reach the key module through
// the input listener, and the system module acts on the key events.
#include <fcntl.h>
#include <unistd.h>

#include "daemon.h"
#include "kzr_db.h"
#include "kzr_test_modem_mode.h"
#include "web_client.h"
#include "web_json.h"

namespace {

class Keys : public DaemonRoot {
 protected:
  void StartDaemon() {
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start({}, {"KZR_TIME_SCALE=100"});
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0 && Slurp("/var/velmond_thread_pid").find("thread_misc") != std::string::npos;
    }));
  }
  bool Logged(const std::string& text) {
    return Slurp("/data/velmond.log").find(text) != std::string::npos;
  }
  // One key record written to an input device as the device's kernel delivers it: 16 bytes,
  // little-endian {i32 seconds, i32 microseconds, u16 type, u16 code, i32 value}.
  void Press(const char* device, uint16_t code, int32_t value) {
    uint8_t bytes[16] = {100, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    bytes[10] = static_cast<uint8_t>(code);
    bytes[11] = static_cast<uint8_t>(code >> 8);
    for (int i = 0; i < 4; i++) bytes[12 + i] = static_cast<uint8_t>(value >> (8 * i));
    int fd = open(Path(std::string("/dev/input/") + device).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    close(fd);
  }
  std::string ModemMode() { return kzr_test_modem_mode(root_); }
  bool Recorded(const char* action) {
    return Slurp("/var/host_actions").find(action) != std::string::npos;
  }
};

TEST_F(Keys, PowerKeyHeldPowersTheDeviceOff) {
  StartDaemon();
  Press("event0", 116, 1);
  EXPECT_TRUE(Eventually([&] { return Recorded("reboot 0x4321fedc"); }));
  EXPECT_EQ(ModemMode(), "1");
}

TEST_F(Keys, ResetKeyByItsSettingResetsAndReboots) {
  setenv("KZR_ROOT", root_.c_str(), 1);
  int32_t code = 211;
  ASSERT_EQ(kzr_db_update_value("Key", "Reset_key_code", &code, KZR_DB_TYPE_INT32), 0);
  kzr_db_close_sqlite();
  StartDaemon();
  Press("input1", 211, 1);
  EXPECT_TRUE(Eventually([&] { return Recorded("reboot 0x1234567"); }));
  EXPECT_TRUE(Exists("/kzr-resource/resource/force_mode"));
}

TEST_F(Keys, WithoutTheKeyModuleRecordsAreDropped) {
  Write("/usr/oem/kzr_disable_thread", "thread_key");
  StartDaemon();
  Press("event0", 116, 1);
  EXPECT_TRUE(Eventually([&] { return Logged("module 17 not start"); }));
  EXPECT_FALSE(Exists("/var/host_actions"));
  int fd = kzr_web_connect(root_);
  ASSERT_GE(fd, 0);
  kzr_web_answer answer;
  ASSERT_EQ(kzr_web_send(fd, E_JSON_MSG_REQ,
                         R"({"jsonrpc":"2.0","id":"1","method":"GetCurrentLanguage"})"),
            0);
  ASSERT_EQ(kzr_web_read_answer(fd, &answer, KZR_TEST_ANSWER_MS), 0);
  close(fd);
  EXPECT_EQ(answer.text, R"({"jsonrpc":"2.0","result":{"Language":"en"},"id":"1"})");
}

}  // namespace
