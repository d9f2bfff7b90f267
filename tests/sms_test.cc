// The SMS module end to end: the real daemon, the modem simulator's messaging service seeded
// through its state file and driven over the control socket, requests over the web socket.
#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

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
  // The time scale shortens the 2-second route timer and the 60-second reply timer alike.
  void StartDaemon(const std::string& modem_state, const std::string& scale = "20") {
    Write("/etc/modem-sim.json", modem_state);
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    Write(methods, Slurp(methods) + kTestMethods);
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start({}, {"KZR_TIME_SCALE=" + scale});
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

namespace {

// The raw sends the modem took, each decoded with python3-gammu (never the daemon's codec):
// {udh part, all parts, reference, text as UTF-8 hex, coding}.
struct Decoded {
  std::string part, all, ref, text_hex, coding, number;
};

class SmsSend : public Sms {
 protected:
  void SetUp() override {
    Sms::SetUp();
    // Replies are held in some tests: the reply timer must outlast a loaded machine.
    StartDaemon("{}", "4");
    ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  }
  std::vector<std::string> SentPdus() {
    json_object* o = json_tokener_parse(Modem(R"({"cmd":"get"})").c_str());
    json_object *state, *wms, *sent;
    std::vector<std::string> out;
    if (json_object_object_get_ex(o, "state", &state) &&
        json_object_object_get_ex(state, "wms", &wms) &&
        json_object_object_get_ex(wms, "sent", &sent)) {
      for (size_t i = 0; i < json_object_array_length(sent); i++) {
        json_object* pdu;
        json_object_object_get_ex(json_object_array_get_idx(sent, i), "pdu", &pdu);
        out.push_back(json_object_get_string(pdu));
      }
    }
    json_object_put(o);
    return out;
  }
  std::vector<Decoded> Decode(const std::vector<std::string>& pdus) {
    std::string path = Path("/tmp/pdus.txt");
    {
      std::ofstream f(path);
      for (const auto& p : pdus) f << p << "\n";
    }
    std::string cmd = std::string("/usr/bin/python3 " KZR_SOURCE_DIR
                                  "/velmond/kzr_modules/sms/tests/gammu_decode.py < ") +
                      path;
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<Decoded> out;
    char line[4096];
    while (p && fgets(line, sizeof line, p)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string field;
      while (std::getline(ss, field, '\t')) f.push_back(field);
      if (f.size() >= 10 && f[0] == "OK") out.push_back({f[8], f[9], f[6], f[3], f[4], f[2]});
    }
    if (p) pclose(p);
    return out;
  }
  // Sends text to the numbers and waits for the job's end; the JSON answer.
  std::string Send(const std::string& text, const std::vector<std::string>& numbers) {
    std::string list;
    for (const auto& n : numbers) list += (list.empty() ? "\"" : ",\"") + n + "\"";
    json_object* t = json_object_new_string(text.c_str());
    std::string quoted = json_object_to_json_string(t);
    json_object_put(t);
    SetModem(R"({"wms":{"sent":[]}})");
    std::string answer = Json(
        "SendSMS", R"({"PhoneNumber":[)" + list + R"(],"SMSContent":)" + quoted + R"(,"SMSId":0})");
    if (Get(answer, "error") == "<missing>") {
      EXPECT_TRUE(
          Eventually([&] { return Get(Json("GetSendSMSResult"), "result.SendStatus") != "1"; }));
    }
    return answer;
  }
  static std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
  }
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST_F(SmsSend, TextsAreCutIntoPartsAsTheAlphabetAllows) {
  const struct {
    const char* what;
    std::string text;
    std::vector<size_t> lengths;  // characters per part as gammu reads them
    const char* coding;
  } cases[] = {
      {"160 GSM-7", std::string(160, 'a'), {160}, "Default_No_Compression"},
      {"161 GSM-7", std::string(161, 'a'), {153, 8}, "Default_No_Compression"},
      {"80 braces", std::string(80, '{'), {80}, "Default_No_Compression"},
      {"81 braces", std::string(81, '{'), {76, 5}, "Default_No_Compression"},
      {"70 UCS-2", Repeat("\xD0\x96", 70), {70}, "Unicode_No_Compression"},
      {"71 UCS-2", Repeat("\xD0\x96", 71), {67, 4}, "Unicode_No_Compression"},
      {"one euro", "\xE2\x82\xAC", {1}, "Unicode_No_Compression"},
      {"an escape as the 153rd septet",
       std::string(152, 'a') + "{" + std::string(152, 'a'),
       {152, 153 - 2, 1},
       "Default_No_Compression"},
      {"empty", "", {0}, "Default_No_Compression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer = Send(c.text, {"+33611111111"});
    ASSERT_EQ(Get(answer, "error"), "<missing>") << answer;
    std::vector<Decoded> parts = Decode(SentPdus());
    ASSERT_EQ(parts.size(), c.lengths.size());
    for (size_t i = 0; i < parts.size(); i++) {
      EXPECT_EQ(parts[i].coding, c.coding);
      if (parts.size() > 1) {
        EXPECT_EQ(parts[i].part, std::to_string(i + 1));
        EXPECT_EQ(parts[i].all, std::to_string(parts.size()));
        EXPECT_EQ(parts[i].ref, parts[0].ref);
      }
    }
  }
}

TEST_F(SmsSend, LimitsAndTheBlankForU0005) {
  EXPECT_EQ(Get(Send(std::string(1531, 'a'), {"+336"}), "error.code"), "060601");
  EXPECT_EQ(Get(Send(Repeat("\xD0\x96", 671), {"+336"}), "error.code"), "060601");
  EXPECT_EQ(Get(Send(std::string(1530, 'a'), {"+336"}), "error"), "<missing>");
  EXPECT_EQ(SentPdus().size(), 10u);
  std::string text = "\xD0\x96\x05\xD0\x96";
  EXPECT_EQ(Get(Send(text, {"+336"}), "error"), "<missing>");
  std::vector<Decoded> parts = Decode(SentPdus());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].text_hex, Hex("\xD0\x96 \xD0\x96"));
}

TEST_F(SmsSend, AJobToTwoNumbersReportsItsResultOnce) {
  SetModem(R"({"wms":{"sent":[]}})");
  Modem(R"({"cmd":"sms_send_reply","reply":"held"})");
  std::string answer = Json("SendSMS", R"({"PhoneNumber":["+33611111111","+33622222222"],)"
                                       R"("SMSContent":")" +
                                           std::string(161, 'b') + R"(","SMSId":0})");
  ASSERT_EQ(Get(answer, "error"), "<missing>") << answer;
  // Every part is stored, not yet sent, before the first goes out.
  std::string nv = ModemState("stores.nv.messages");
  EXPECT_EQ(std::count(nv.begin(), nv.end(), '{') - 1, 4);
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "1");
  EXPECT_EQ(
      Get(Json("SendSMS", R"({"PhoneNumber":["+336"],"SMSContent":"x","SMSId":0})"), "error.code"),
      "060602");
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "3");
  Modem(R"({"cmd":"sms_release"})");
  ASSERT_TRUE(
      Eventually([&] { return Get(Json("GetSendSMSResult"), "result.SendStatus") == "2"; }));
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "0");
  std::vector<Decoded> parts = Decode(SentPdus());
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].number, Hex("+33611111111"));
  EXPECT_EQ(parts[2].number, Hex("+33622222222"));
  // The modem's copies are marked sent.
  EXPECT_TRUE(Eventually([&] {
    std::string s = ModemState("stores.nv.messages");
    return s.find("\"tag\":3") == std::string::npos && s.find("\"tag\":2") != std::string::npos;
  }));
}

TEST_F(Sms, ThreeFreeSlotsRefuseTwoPartsToTwoNumbers) {
  StartDaemon(R"({"wms":{"stores":{"nv":{"size":3}}}})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  EXPECT_EQ(Get(Json("SendSMS", R"({"PhoneNumber":["+336","+337"],"SMSContent":")" +
                                    std::string(161, 'c') + R"(","SMSId":0})"),
                "error.code"),
            "060603");
  EXPECT_EQ(ModemState("stores.nv.free"), "3");
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "5");
}

TEST_F(SmsSend, AFailedPartSkipsItsMessageAndTheNextRecipientStillGetsIt) {
  SetModem(R"({"wms":{"sent":[]}})");
  Modem(R"({"cmd":"sms_send_reply","reply":"ok"})");
  Modem(R"({"cmd":"sms_send_reply","reply":"refused","cause":38,"count":2})");
  std::string answer = Json("SendSMS", R"({"PhoneNumber":["+33611111111","+33622222222"],)"
                                       R"("SMSContent":")" +
                                           std::string(161, 'd') + R"(","SMSId":0})");
  ASSERT_EQ(Get(answer, "error"), "<missing>") << answer;
  ASSERT_TRUE(
      Eventually([&] { return Get(Json("GetSendSMSResult"), "result.SendStatus") == "2"; }));
  // Part 1 ok, part 2 refused twice, then the second recipient's two parts.
  EXPECT_EQ(SentPdus().size(), 5u);
}

}  // namespace
