// The misc module in-process: its real thread started as start-up does, the maker's-service
// client started first so the IMEI is read, web steps served on its record, proximity events
// through the input listener's FIFO, the simulator's SAR state.
#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "input_dev/kzr_input.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/misc/kzr_misc.h"
#include "kzr_modules/misc/kzr_misc_al.h"
#include "kzr_modules/wlan/tests/wifi_test_root.h"
#include "kzr_qmi/kzr_qmi_kzrsys.h"
#include "kzr_qmi/kzr_qmi_sar.h"
#include "test_module.h"

namespace {

struct Answer {
  int32_t error;
  std::string json;
};

class MiscModule : public WifiRootOf<ModemTest> {
 protected:
  void SetUp() override {
    WifiRootOf<ModemTest>::SetUp();
    Write("/etc/modem-sim.json", R"({"kzrsys":{"data":{"5":"356938035643809"}}})");
    ASSERT_EQ(kzr_qmi_kzrsys_init(), 0);
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_misc_early_init(), 0);
    ASSERT_EQ(kzr_misc_init(), 0);
    ASSERT_TRUE(test_module_barrier(MODULE_MISC));
    level_ = kzr_oem_log_level.load();
  }
  void TearDown() override {
    kzr_oem_log_level.store(level_);
    for (int fd : fds_) close(fd);
    (void)kzr_qmi_sar_exit();  // started by the module only once a sensor event needs it
    EXPECT_EQ(kzr_qmi_kzrsys_exit(), 0);
    WifiRootOf<ModemTest>::TearDown();
  }
  // One step of a web request of the kind msg_type, every answer member asked for.
  static Answer Call(int32_t act, const char* params = "{}", int32_t msg_type = E_JSON_MSG_REQ) {
    web_req_info info = {};
    info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = msg_type;
    web_data_q_data node = {};
    node.web_info = &info;
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    item->act_id = act;
    auto* req = static_cast<cmd_data*>(item->data);
    for (uint32_t& word : req->param_mask) word = ~0u;
    req->req_object = json_tokener_parse(params);
    req->user_data = &node;
    EXPECT_EQ(kzr_oem_module_cmd_proc(const_cast<kzr_oem_module*>(kzr_misc_module_record()), item),
              0);
    Answer a = {req->error_code, req->resp_object ? json_object_to_json_string_ext(
                                                        req->resp_object, JSON_C_TO_STRING_PLAIN)
                                                  : ""};
    json_object_put(req->req_object);
    json_object_put(req->resp_object);
    req->req_object = req->resp_object = nullptr;
    kzr_free_cmd_q_data(item);
    return a;
  }
  static std::string RfState() { return State({"sar", "rf_state"}); }
  int32_t level_ = 0;
  std::vector<int> fds_;
};

TEST_F(MiscModule, LogLevelByNameToTheDaemonAndTheFile) {
  Answer a = Call(MISC_ACT_SET_LOG_LEVEL, R"({"LogLevel":"KZR_OEM_LOG_FATAL"})", E_TN_MSG_REQ);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(kzr_oem_log_level.load(), KZR_OEM_LOG_FATAL);
  EXPECT_EQ(Slurp("/kzr-resource/bin/log_level"), "4");
  EXPECT_EQ(Call(MISC_ACT_GET_LOG_LEVEL, "{}", E_TN_MSG_REQ).json,
            R"({"LogLevel":"KZR_OEM_LOG_FATAL"})");
  // Out of range: refused with the module's number, level and file alone.
  EXPECT_EQ(Call(MISC_ACT_SET_LOG_LEVEL, R"({"LogLevel":5})").error, MISC_ERR_SET_LOG_LEVEL);
  EXPECT_EQ(kzr_oem_log_level.load(), KZR_OEM_LOG_FATAL);
  EXPECT_EQ(Slurp("/kzr-resource/bin/log_level"), "4");
  // A request without the level, or of the wrong kind, is an error, never a silent success.
  EXPECT_EQ(Call(MISC_ACT_SET_LOG_LEVEL, "{}").error, -1);
  EXPECT_EQ(Call(MISC_ACT_SET_LOG_LEVEL, R"({"LogLevel":"loud"})").error, -1);
  EXPECT_EQ(Call(MISC_ACT_SET_POPUP_FLAG, R"({"popup_flag":"x"})").error, -1);
  EXPECT_EQ(Call(MISC_ACT_SET_USB_MODE, "{}").error, -1);
  EXPECT_EQ(Call(MISC_ACT_SET_USB_MODE, R"({"Adsu":"2"})").error, 0);
  EXPECT_EQ(Call(MISC_ACT_COUNT).error, -1);
  EXPECT_EQ(kzr_oem_log_level.load(), KZR_OEM_LOG_FATAL);
}

// The identity block is read as text: an answer filling it is cut to leave its terminator.
TEST_F(MiscModule, AnIdentityFillingTheBlockIsCutAndTerminated) {
  Sim(R"({"cmd":"set","state":{"kzrsys":{"data":{"5":"0123456789abcdef0123456789abcdefXYZ"}}}})");
  char imei[KZR_MISC_IMEI_LEN];
  memset(imei, 'x', sizeof imei);
  ASSERT_EQ(kzr_misc_al_get_device_imei(imei), 0);
  EXPECT_EQ(std::string(imei, strnlen(imei, sizeof imei)), "0123456789abcdef0123456789abcde");
}

TEST_F(MiscModule, PopupFlagFileFollowsTheFlag) {
  const struct {
    int flag;
    bool exists;
  } steps[] = {{1, true}, {0, false}, {1, true}, {2, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.flag);
    std::string params = R"({"popup_flag":)" + std::to_string(s.flag) + "}";
    EXPECT_EQ(Call(MISC_ACT_SET_POPUP_FLAG, params.c_str()).error, 0);
    EXPECT_EQ(Exists("/kzr-resource/resource/kzr_popup_flag"), s.exists);
    EXPECT_EQ(Slurp("/kzr-resource/resource/kzr_popup_flag"), s.exists ? "1\n" : "");
    Answer a = Call(MISC_ACT_GET_POPUP_FLAG);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.json, std::string(R"({"popup_flag":)") + (s.exists ? "1" : "0") + "}");
  }
}

TEST_F(MiscModule, LastUrlIsTheMatchingLinesAddress) {
  const std::string ua = "/kzr-resource/resource/browser_user_agent_for_redirect";
  const std::string web = "/kzr-resource/resource/last_web_for_redirect";
  auto url = [] {
    Answer a = Call(MISC_ACT_GET_LAST_URL, "{}", E_TN_MSG_REQ);
    EXPECT_EQ(a.error, 0);
    return a.json;
  };
  EXPECT_EQ(url(), R"({"last_url":""})");  // no files: empty, no error
  Write(ua, "Firefox");
  EXPECT_EQ(url(), R"({"last_url":""})");
  Write(web, "Chrome=http://a/\nxFirefoxy=http://b/c\n");
  EXPECT_EQ(url(), R"({"last_url":"http:\/\/b\/c"})");
  Write(web, "Firefox=http://b/c");  // the last line without newline loses a character
  EXPECT_EQ(url(), R"({"last_url":"http:\/\/b\/"})");
  Write(web, "Firefox\nFirefox=\n");  // a matching line without address
  EXPECT_EQ(url(), R"({"last_url":""})");
  // An address longer than the answer's text is cut to 127 characters.
  Write(web, "Firefox=" + std::string(300, 'a') + "\n");
  EXPECT_EQ(url(), R"({"last_url":")" + std::string(127, 'a') + R"("})");
}

TEST_F(MiscModule, MethodFilesAreWritten) {
  EXPECT_EQ(Call(MISC_ACT_BUILD_TN_REQ_FILE).error, 0);
  EXPECT_EQ(Call(MISC_ACT_BUILD_JSON_REQ_FILE).error, 0);
  EXPECT_NE(Slurp("/tn_config_file").find("getLogLevel"), std::string::npos);
  EXPECT_NE(Slurp("/json_config_file").find("getLogLevel"), std::string::npos);
}

TEST_F(MiscModule, ProximityEventsDecideTheSarState) {
  std::string path = root_ + "/dev/input/event0";  // mkroot's FIFO, kept open by the test
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  ASSERT_EQ(kzr_oem_input_listen_init(), 0);
  std::filesystem::create_directories(root_ + "/sys/devices/soc:azoteq,iqs229");
  auto event = [fd](uint16_t type, int32_t value) {
    uint8_t bytes[KZR_INPUT_EVENT_SIZE];
    kzr_input_event_encode({1, 2, type, 40, value}, bytes);
    ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  };
  auto rf_after = [&](uint16_t type, int32_t value) {
    Requests("sar");
    event(type, value);
    // A sensor event that sets a state sends one request; wait for it or for the queue to drain.
    eventually([] { return !Requests("sar").empty(); });
    return RfState();
  };
  const struct {
    const char* chip;
    uint16_t type;
    int32_t value;
    const char* rf;
  } cases[] = {
      {"0\n", 3, 0, "0"},  // chip off: state 0 whatever the value
      {"1\n", 3, 0, "1"},  // pressure: back off
      {"1\n", 3, 1, "0"},  // distance: full power
      {"1\n", 3, 0, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + std::to_string(c.value));
    Write("/sys/devices/soc:azoteq,iqs229/chip_state", c.chip);
    EXPECT_EQ(rf_after(c.type, c.value), c.rf);
  }
  // Refused: a key-type event, an unknown value. The event after them is the only one that
  // reaches the modem.
  Requests("sar");
  event(1, 1);
  event(3, 2);
  event(3, 1);
  EXPECT_TRUE(eventually([] { return RfState() == "0"; }));
  ASSERT_TRUE(test_module_barrier(MODULE_MISC));
  EXPECT_EQ(RequestIds("sar"), std::vector<int>{QMI_SAR_RF_SET_STATE_REQ_V01});

  // LED debug mode: five LED commands; RF debug mode: the state is left alone.
  Write("/kzr-resource/resource/sensor_debug_mode_led", "");
  Write("/kzr-resource/resource/sensor_debug_mode_rf", "");
  const char* leds[] = {"q47_wlan", "q47_batteryblue", "q47_batteryred", "q47_signalblue",
                        "q47_signalred"};
  for (const char* led : leds)
    std::filesystem::create_directories(root_ + "/sys/class/leds/" + led);
  auto brightness = [&leds] {
    std::string all;
    for (const char* led : leds)
      all += Slurp(std::string("/sys/class/leds/") + led + "/brightness");
    return all;
  };
  Requests("sar");
  event(3, 0);
  EXPECT_TRUE(eventually([&] { return brightness() == "255\n0\n0\n0\n0\n"; }));
  event(3, 1);
  EXPECT_TRUE(eventually([&] { return brightness() == "0\n0\n0\n0\n0\n"; }));
  ASSERT_TRUE(test_module_barrier(MODULE_MISC));
  EXPECT_TRUE(Requests("sar").empty());
  EXPECT_EQ(RfState(), "0");
}

}  // namespace
