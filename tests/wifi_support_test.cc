// Start-up asks the settings whether the device has Wi-Fi before it starts the Wi-Fi module.
#include <json-c/json.h>
#include <unistd.h>

#include <string>

#include "daemon.h"
#include "web_client.h"

namespace {

// Runs the daemon with the Wi-Fi setting at 0 and at 1, and judges the result by the threads
// listed in its pid file and by the error code a Wi-Fi request gets. Each test stores the setting
// before Start, since start-up reads it.
class WifiSupport : public DaemonRoot {
 protected:
  // A fresh database whose wifi_config row says `support`.
  void SetSupport(int support) {
    SetDefault("wifi_config", "WifiSupport", std::to_string(support));
  }
  bool Listed(const std::string& name) const {
    return Slurp("/var/velmond_thread_pid").find(name + " pid:") != std::string::npos;
  }
  // Failures on the way come back as bracketed words, which no numeric code can equal.
  std::string ErrorCode(const std::string& method) {
    int fd = kzr_web_connect(root_);
    if (fd < 0) return "<no socket>";
    std::string req = R"({"jsonrpc":"2.0","id":"1","method":")" + method + "\"}";
    kzr_web_answer answer;
    bool ok =
        kzr_web_send(fd, E_JSON_MSG_REQ, req) == 0 && kzr_web_read_answer(fd, &answer, 10000) == 0;
    close(fd);
    if (!ok) return "<no answer>";
    json_object* obj = json_tokener_parse(answer.text.c_str());
    json_object *err = nullptr, *code = nullptr;
    // json-c gives a number as text too, so the code compares alike whether sent as number or
    // string.
    std::string out = "<none>";
    if (json_object_object_get_ex(obj, "error", &err) &&
        json_object_object_get_ex(err, "code", &code))
      out = json_object_get_string(code);
    // Frees err, code and their text with the root; out already holds a copy.
    json_object_put(obj);
    return out;
  }
};

TEST_F(WifiSupport, DeviceWithoutWifiStartsNoWifiModule) {
  SetSupport(0);
  Start();
  // Without this wait, the absence check below would also pass on a list still empty.
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); }));
  EXPECT_FALSE(Listed("thread_wifi"));
  EXPECT_EQ(ErrorCode("GetWlanState"), "111111111");
  EXPECT_TRUE(Running());
}

TEST_F(WifiSupport, DeviceWithWifiStartsTheWifiModule) {
  SetSupport(1);
  Start();
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); }));
  // Each thread writes its own line once it runs.
  ASSERT_TRUE(Eventually([this] { return Listed("thread_wifi"); }));
  EXPECT_NE(ErrorCode("GetWlanState"), "111111111");
}

}  // namespace
