// The SMS module end to end: the real daemon, the modem simulator's messaging service seeded
// through its state file and driven over the control socket, requests over the web socket.
#include <json-c/json.h>
#include <unistd.h>

#include "daemon.h"
#include "modem_client.h"
#include "web_client.h"

namespace {

// SMSC, then an SMS-DELIVER from +33612345678 with the GSM text "hello" (checked with gammu).
constexpr const char* kDeliver =
    "07913306091093F0040B913316325476F8000042305001000080"
    "05E8329BFD06";

// Single-act methods for acts whose shipped rows also name acts of later parts.
constexpr const char* kTestMethods =
    "{\"req\":\"TestGetSmsc\",\"info\":[{\"module\":2,\"act\":4}]}\n;\n"
    "{\"req\":\"TestGetStoreFlag\",\"info\":[{\"module\":2,\"act\":8}]}\n;\n"
    "{\"req\":\"TestAct40\",\"info\":[{\"module\":2,\"act\":40}]}\n;\n";

class Sms : public DaemonRoot {
 protected:
  void StartDaemon(const std::string& modem_state) {
    Write("/etc/modem-sim.json", modem_state);
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    Write(methods, Slurp(methods) + kTestMethods);
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start({}, {"KZR_TIME_SCALE=20"});
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0 && Modem(R"({"cmd":"get"})").find("\"ok\":true") != std::string::npos;
    }));
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  void SetModem(const std::string& state) {
    ASSERT_EQ(Modem(R"({"cmd":"set","state":)" + state + "}"), R"({"ok":true})") << state;
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":")" + method +
                                    R"(","params":)" + params + "}");
  }
  std::string Form(const std::string& text) { return Call(E_TN_MSG_REQ, text); }
  std::string Call(uint32_t msg_type, const std::string& text) {
    int fd = kzr_web_connect(root_);
    if (fd < 0) return "";
    kzr_web_answer answer;
    bool ok = kzr_web_send(fd, msg_type, text) == 0 && kzr_web_read_answer(fd, &answer, 10000) == 0;
    close(fd);
    return ok ? answer.text : "";
  }
  // A member of a JSON text by a dotted path.
  static std::string Get(const std::string& text, const std::string& path) {
    json_object* obj = json_tokener_parse(text.c_str());
    json_object* v = obj;
    size_t start = 0;
    while (v && start <= path.size()) {
      size_t dot = path.find('.', start);
      std::string key =
          path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (!json_object_object_get_ex(v, key.c_str(), &v)) v = nullptr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    std::string out = v ? json_object_get_string(v) : "<missing>";
    json_object_put(obj);
    return out;
  }
  // A member of the simulator's messaging state, as compact JSON text.
  std::string ModemState(const std::string& path) {
    std::string text = Get(Modem(R"({"cmd":"get"})"), "state.wms." + path);
    std::erase(text, ' ');
    return text;
  }
  // The messaging requests the modem took since the last call, by message id.
  std::vector<int> WmsRequests() {
    std::string answer = Modem(R"({"cmd":"requests"})");
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* list = nullptr;
    json_object_object_get_ex(o, "requests", &list);
    std::vector<int> ids;
    for (size_t i = 0; list && i < json_object_array_length(list); i++) {
      json_object* e = json_object_array_get_idx(list, i);
      json_object *s, *id;
      json_object_object_get_ex(e, "service", &s);
      json_object_object_get_ex(e, "msg_id", &id);
      if (std::string(json_object_get_string(s)) == "wms") ids.push_back(json_object_get_int(id));
    }
    json_object_put(o);
    return ids;
  }
  static int Count(const std::vector<int>& ids, int id) {
    int n = 0;
    for (int i : ids) n += i == id;
    return n;
  }
};

TEST_F(Sms, AReadyCardRoutesAndLoadsTheStore) {
  StartDaemon(std::string(R"({"uim":{"card":"absent"},"wms":{"stores":{"nv":{"messages":{)") +
              R"("0":{"tag":1,"pdu":")" + kDeliver + R"("},"5":{"tag":0,"pdu":")" + kDeliver +
              R"("}}},"uim":{"messages":{"2":{"tag":1,"pdu":")" + kDeliver + R"("}}}}}})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "1"; }));
  EXPECT_EQ(Get(Form("getSmsInitState"), "state"), "1");
  // Without a card nothing can be routed: act 8 fails and is answered -1.
  EXPECT_EQ(Get(Json("TestGetStoreFlag"), "error.code"), "-1");
  // Nor can the storage change; nothing is stored for it.
  EXPECT_EQ(Get(Json("SetSMSSettings", R"({"SMSCenter":"+33600000001","StoreFlag":0,)"
                                       R"("SMSReportFlag":0})"),
                "error.code"),
            "061001");
  WmsRequests();

  SetModem(R"({"uim":{"card":"present"}})");
  ASSERT_TRUE(Eventually([&] { return ModemState("routes").find("class") != std::string::npos; }));
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  std::vector<int> ids = WmsRequests();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(Count(ids, 0x32), 1);
  EXPECT_EQ(Count(ids, 0x31), 2);
  EXPECT_EQ(Count(ids, 0x22), 3);
  EXPECT_NE(ModemState("routes").find(R"("class":1,"storage":1)"), std::string::npos);
  EXPECT_EQ(Get(Json("getSmsInitState"), "result.state"), "0");
  EXPECT_EQ(Count(WmsRequests(), 0x31), 0);  // loaded once

  EXPECT_EQ(Get(Json("TestGetStoreFlag"), "result.StoreFlag"), "1");
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "0");
  EXPECT_EQ(Get(Json("TestAct40"), "error.code"), "-1");
  EXPECT_NE(Slurp("/data/velmond.log").find("MODULE_SMS: no handler for act 40"),
            std::string::npos);
}

TEST_F(Sms, SettingsReachTheModemAndBadValuesAreRefused) {
  StartDaemon("{}");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  std::string ok =
      Json("SetSMSSettings", R"({"SMSCenter":"33600000009","StoreFlag":0,"SMSReportFlag":1})");
  EXPECT_EQ(Get(ok, "error"), "<missing>") << ok;
  EXPECT_EQ(ModemState("smsc"), "+33600000009");
  EXPECT_NE(ModemState("routes").find(R"("class":1,"storage":0)"), std::string::npos);
  EXPECT_EQ(Get(Json("TestGetSmsc"), "result.SMSCenter"), "+33600000009");
  EXPECT_EQ(Get(Json("TestGetStoreFlag"), "result.StoreFlag"), "0");

  for (const char* params :
       {R"({"SMSCenter":"123456789012345678901","StoreFlag":0,"SMSReportFlag":1})",
        R"({"SMSCenter":"+3360000000A","StoreFlag":0,"SMSReportFlag":1})",
        R"({"SMSCenter":"+33600000009","StoreFlag":7,"SMSReportFlag":1})",
        R"({"SMSCenter":"+33600000009","StoreFlag":0,"SMSReportFlag":3})"}) {
    EXPECT_EQ(Get(Json("SetSMSSettings", params), "error.code"), "061001") << params;
  }
  EXPECT_EQ(ModemState("smsc"), "+33600000009");
  EXPECT_EQ(Get(Json("TestGetStoreFlag"), "result.StoreFlag"), "0");

  // The form's setting of the validity period.
  std::string form = Form(
      "setSMSSetting&sms_center_num=%2B33600000009&store_flag=1&sms_is_report=0&"
      "sms_validity_period=2");
  EXPECT_EQ(Get(form, "error"), "0") << form;
  EXPECT_EQ(Get(Json("TestGetStoreFlag"), "result.StoreFlag"), "1");
}

}  // namespace
