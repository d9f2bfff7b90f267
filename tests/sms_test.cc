// The SMS module end to end: the real daemon, the modem simulator's messaging service seeded
// through its state file and driven over the control socket, requests over the web socket.
#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "daemon.h"
#include "daemon_answering.h"
#include "kzr_test_dirs.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

// SMSC, then an SMS-DELIVER from +33612345678 with the GSM text "hello" (checked with gammu).
constexpr const char* kDeliver =
    "07913306091093F0040B913316325476F8000042305001000080"
    "05E8329BFD06";

// Single-act methods for acts whose shipped rows also name acts of later parts.
constexpr const char* kTestMethods =
    "{\"req\":\"TestGetSmsc\",\"info\":[{\"module\":2,\"act\":4}]}\n;\n"
    "{\"req\":\"TestGetStoreFlag\",\"info\":[{\"module\":2,\"act\":8}]}\n;\n"
    "{\"req\":\"TestAct41\",\"info\":[{\"module\":2,\"act\":41}]}\n;\n"
    "{\"req\":\"TestSetStatusReport\",\"info\":[{\"module\":2,\"act\":11}]}\n;\n"
    "{\"req\":\"TestGetUnreadReport\",\"info\":[{\"module\":2,\"act\":3}]}\n;\n";

class Sms : public DaemonRoot {
 protected:
  // The time scale shortens the 2-second route timer and the 60-second reply timer alike.
  void StartDaemon(const std::string& modem_state, const std::string& scale = "20") {
    Write("/etc/modem-sim.json", modem_state);
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    Write(methods, Slurp(methods) + kTestMethods);
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start({}, {"KZR_TIME_SCALE=" + scale});
    ASSERT_TRUE(Eventually([this] { return kzr_test_answering(root_); }));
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
    return kzr_test_call(root_, msg_type, text);
  }
  // A member of a JSON text by a dotted path.
  static std::string Get(const std::string& text, const std::string& path) {
    return kzr_test_get(text, path);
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
  EXPECT_EQ(Get(Json("TestAct41"), "error.code"), "-1");
  EXPECT_NE(Slurp("/data/velmond.log").find("MODULE_SMS: no handler for act 41"),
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

  // A request refused, by a value or by the modem, leaves every setting as it was, also those
  // its other values would have changed.
  const struct {
    const char* why;
    const char* params;
    const char* fail;  // a modem request refused, or nullptr
  } refused[] = {
      {"report flag out of range",
       R"({"SMSCenter":"+33600000011","StoreFlag":1,"SMSReportFlag":3})", nullptr},
      {"centre no number", R"({"SMSCenter":"+3360000001A","StoreFlag":1,"SMSReportFlag":0})",
       nullptr},
      {"centre empty", R"({"SMSCenter":"","StoreFlag":1,"SMSReportFlag":0})", nullptr},
      {"centre a bare plus", R"({"SMSCenter":"+","StoreFlag":1,"SMSReportFlag":0})", nullptr},
      {"storage out of range", R"({"SMSCenter":"+33600000011","StoreFlag":2,"SMSReportFlag":0})",
       nullptr},
      {"routes refused", R"({"SMSCenter":"+33600000012","StoreFlag":1,"SMSReportFlag":0})",
       R"({"cmd":"fail","service":"wms","msg_id":50})"},
      {"centre refused", R"({"SMSCenter":"+33600000013","StoreFlag":1,"SMSReportFlag":0})",
       R"({"cmd":"fail","service":"wms","msg_id":53})"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.why);
    if (r.fail) {
      ASSERT_EQ(Modem(r.fail), R"({"ok":true})");
    }
    EXPECT_EQ(Get(Json("SetSMSSettings", r.params), "error.code"), "061001");
    Modem(R"({"cmd":"unfail"})");
    EXPECT_EQ(ModemState("smsc"), "+33600000009");
    EXPECT_NE(ModemState("routes").find(R"("class":1,"storage":0)"), std::string::npos);
    const std::string now = Json("GetSMSSettings");
    EXPECT_EQ(Get(now, "result.StoreFlag"), "0") << now;
    EXPECT_EQ(Get(now, "result.SMSReportFlag"), "1") << now;
  }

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
    SetDefault("sms_config", "redirect_send_sms", "1");
    SetDefault("sms_config", "redirect_sms_content", "Forwarding on");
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
    std::string cmd = "/usr/bin/python3 " + kzr_test_source_dir() +
                      "/velmond/kzr_modules/sms/tests/gammu_decode.py < " + path;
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
  // A received message as SMS-DELIVER PDUs made by python3-gammu, in part order.
  // With gsm the text goes in the default alphabet whatever characters it has.
  std::vector<std::string> Encode(const std::string& sender, const std::string& text, int pid = 0,
                                  int klass = -1, bool gsm = false) {
    std::string cmd = "/usr/bin/python3 " + kzr_test_source_dir() +
                      "/velmond/kzr_modules/sms/tests/gammu_encode.py '" + sender + "' '" +
                      Hex(text) + "' " + std::to_string(pid) + " " + std::to_string(klass) +
                      (gsm ? " gsm" : "");
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    char line[1024];
    while (p && fgets(line, sizeof line, p)) {
      std::string pdu(line);
      while (!pdu.empty() && (pdu.back() == '\n' || pdu.back() == '\r')) pdu.pop_back();
      if (!pdu.empty()) out.push_back(pdu);
    }
    if (p) pclose(p);
    return out;
  }
  // The modem stores the PDU (or hands it over by the transfer route) and reports it.
  std::string Deliver(const std::string& pdu, const std::string& route = "store") {
    return Modem(R"({"cmd":"sms_deliver","route":")" + route + R"(","pdu":")" + pdu + "\"}");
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
  // The send thread issues the first part after the answer: its reply is held only once it went.
  ASSERT_TRUE(Eventually([&] { return SentPdus().size() == 1; }));
  EXPECT_EQ(Modem(R"({"cmd":"sms_release"})"), R"({"ok":true})");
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

// A message sent while the store could not be listed, which loads before the modem's reply comes,
// shows sent once the reply comes: in the lists, and in the modem's store a restart lists again.
TEST_F(Sms, AMessageSentBeforeTheStoreLoadsShowsSentOnceTheReplyComes) {
  StartDaemon(R"({"uim":{"card":"absent"}})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("GetSimStatus"), "result.SIMState") == "0"; }));
  // The card comes while the modem cannot list its store: the store stays unloaded.
  Modem(R"({"cmd":"fail","service":"wms","msg_id":49,"transport":true,"count":1000})");
  SetModem(R"({"uim":{"card":"present"}})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("GetSimStatus"), "result.SIMState") == "7"; }));
  ASSERT_TRUE(Eventually([&] { return Count(WmsRequests(), 49) > 0; }));
  EXPECT_EQ(Get(Json("getSmsInitState"), "result.state"), "1");

  Modem(R"({"cmd":"sms_send_reply","reply":"held"})");
  const std::string answer =
      Form("sendSMS&action_type=send&sms_number=33611110006&sms_content=early&sms_id=-1");
  ASSERT_EQ(Get(answer, "error"), "0") << answer;
  ASSERT_TRUE(Eventually([&] { return ModemState("sent").find("pdu") != std::string::npos; }));
  // The store loads with the message not yet sent; then the reply comes.
  Modem(R"({"cmd":"unfail"})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  EXPECT_EQ(Get(Form("getSingleSMS&sms_id=65537"), "sms_tag"), "3");
  EXPECT_EQ(Modem(R"({"cmd":"sms_release"})"), R"({"ok":true})");
  EXPECT_TRUE(Eventually([&] { return Get(Form("getSingleSMS&sms_id=65537"), "sms_tag") == "2"; }));
  EXPECT_EQ(ModemState("stores.nv.messages.0.tag"), "2");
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

TEST_F(SmsSend, TheRedirectNoticeGoesToEachNewNumberOnce) {
  auto set = [&](const std::string& flag, const std::string& number) {
    return Json("setSMSAutoRedirectSetting", R"({"redirect_flag":)" + flag +
                                                 R"(,"redirect_number":")" + number +
                                                 R"(","SMSTime":"2024-05-06 10:11:12"})");
  };
  auto notice_to = [&](const std::string& number) {
    EXPECT_TRUE(
        Eventually([&] { return Get(Json("GetSendSMSResult"), "result.SendStatus") == "2"; }));
    std::vector<Decoded> parts = Decode(SentPdus());
    SetModem(R"({"wms":{"sent":[]}})");
    return parts.size() == 1 && parts[0].number == Hex(number) &&
           parts[0].text_hex == Hex("Forwarding on");
  };
  SetModem(R"({"wms":{"sent":[]}})");
  EXPECT_EQ(Get(set("1", "+33611"), "error"), "<missing>");
  EXPECT_TRUE(notice_to("+33611"));
  // The notice goes out during the request: an unchanged number leaves no job behind it.
  EXPECT_EQ(Get(set("1", "+33611"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "0");
  EXPECT_EQ(Get(set("1", "0033622"), "error"), "<missing>");
  EXPECT_TRUE(notice_to("0033622"));
  // Numbers the forwards could not go to, and flags that mean nothing, change nothing.
  for (const auto& [flag, number] :
       std::vector<std::pair<std::string, std::string>>{{"1", "+336a1"},
                                                        {"1", std::string(20, '1')},
                                                        {"1", "+"},
                                                        {"2", "+33633"},
                                                        {"1", "+33 633"},
                                                        {"\"x\"", "+33633"}}) {
    EXPECT_EQ(Get(set(flag, number), "error.code"), "061001") << flag << " " << number;
  }
  std::string now = Json("getSMSAutoRedirectSetting");
  EXPECT_EQ(Get(now, "result.redirect_flag"), "1") << now;
  EXPECT_EQ(Get(now, "result.redirect_number"), "0033622");
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "0");
  // Off, then on again with the same number: the notice again.
  EXPECT_EQ(Get(set("0", "0033622"), "error"), "<missing>");
  EXPECT_EQ(Get(set("1", "0033622"), "error"), "<missing>");
  EXPECT_TRUE(notice_to("0033622"));
}

// TP-SRR of a sent PDU (service-centre address first): the status-report request.
bool AsksForReport(const std::string& pdu) {
  size_t smsc = std::stoul(pdu.substr(0, 2), nullptr, 16);
  return std::stoul(pdu.substr(2 + 2 * smsc, 2), nullptr, 16) & 0x20;
}

TEST_F(SmsSend, OnlyLastPartsAskForAReportAndTenNumbersGetTheMessage) {
  EXPECT_EQ(Get(Send(std::string(161, 'e'), {"+336"}), "error"), "<missing>");
  for (const auto& pdu : SentPdus()) EXPECT_FALSE(AsksForReport(pdu));
  ASSERT_EQ(Get(Json("TestSetStatusReport", R"({"SMSReportFlag":1})"), "error"), "<missing>");
  std::vector<std::string> numbers;
  for (int i = 0; i < 11; i++) numbers.push_back("+3361000000" + std::to_string(i % 10) + "1");
  numbers[10] = "+33699999999";
  EXPECT_EQ(Get(Send(std::string(161, 'f'), numbers), "error"), "<missing>");
  std::vector<std::string> pdus = SentPdus();
  std::vector<Decoded> parts = Decode(pdus);
  ASSERT_EQ(pdus.size(), 20u);
  ASSERT_EQ(parts.size(), 20u);
  for (size_t i = 0; i < pdus.size(); i++) {
    EXPECT_EQ(AsksForReport(pdus[i]), parts[i].part == "2") << i;
    EXPECT_EQ(parts[i].number, Hex(numbers[i / 2])) << i;
  }
  EXPECT_EQ(Get(Send("g", {"+336"}), "error"), "<missing>");
  ASSERT_EQ(SentPdus().size(), 1u);
  EXPECT_TRUE(AsksForReport(SentPdus()[0]));
}

// The 60-second reply timer shortened to three seconds.
class SmsSendTimeout : public SmsSend {
 protected:
  void SetUp() override {
    Sms::SetUp();
    StartDaemon("{}", "20");
    ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  }
};

TEST_F(SmsSendTimeout, NoReplyEndsTheJobAndALateReplyIsCreditedToNoPart) {
  SetModem(R"({"wms":{"sent":[]}})");
  Modem(R"({"cmd":"sms_send_reply","reply":"held"})");
  std::string answer = Json(
      "SendSMS", R"({"PhoneNumber":["+33611111111","+33622222222"],"SMSContent":"h","SMSId":0})");
  ASSERT_EQ(Get(answer, "error"), "<missing>") << answer;
  // The time-out ends the whole job: the second number is never tried.
  ASSERT_TRUE(
      Eventually([&] { return Get(Json("GetSendSMSResult"), "result.SendStatus") == "5"; }));
  EXPECT_EQ(SentPdus().size(), 1u);
  // The next job's part gets no reply of its own; the first job's reply, released while it
  // waits, must not count for it.
  Modem(R"({"cmd":"sms_send_reply","reply":"never"})");
  answer = Json("SendSMS", R"({"PhoneNumber":["+33633333333"],"SMSContent":"i","SMSId":0})");
  ASSERT_EQ(Get(answer, "error"), "<missing>") << answer;
  EXPECT_EQ(Modem(R"({"cmd":"sms_release"})"), R"({"ok":true})");
  std::string result;
  ASSERT_TRUE(Eventually([&] {
    result = Get(Json("GetSendSMSResult"), "result.SendStatus");
    return result != "1";
  }));
  EXPECT_EQ(result, "5");
  std::string nv = ModemState("stores.nv.messages");
  EXPECT_EQ(nv.find("\"tag\":2"), std::string::npos) << nv;  // nothing counts as sent
}

TEST_F(Sms, TheFormSendOutsideBothLayoutsIsRefused) {
  SetDefault("sms_config", "display_mode", "3");
  StartDaemon("{}");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  std::string answer = Form("sendSMS&action_type=send&sms_number=%2B336&sms_content=x&sms_id=0");
  EXPECT_EQ(Get(answer, "error"), "-1") << answer;
  EXPECT_EQ(Get(Json("GetSendSMSResult"), "result.SendStatus"), "0");
}

TEST_F(SmsSend, ReceivedMessagesAreForwardedOnceWholeAndInOrder) {
  ASSERT_EQ(Get(Json("setSMSAutoRedirectSetting",
                     R"({"redirect_flag":1,"redirect_number":"+33688888888"})"),
                "error"),
            "<missing>");
  std::string text;
  for (int i = 0; i < 400; i++) text += static_cast<char>('a' + i % 26);
  std::vector<std::string> parts = Encode("+33612345678", text);
  ASSERT_EQ(parts.size(), 3u);
  SetModem(R"({"wms":{"sent":[]}})");
  for (int i : {1, 2}) ASSERT_NE(Deliver(parts[i]).find("\"ok\":true"), std::string::npos);
  std::vector<std::string> single = Encode("+33622222222", "short one");
  ASSERT_EQ(single.size(), 1u);
  Deliver(single[0]);
  // The whole single message goes first; the long one once part 1 has come.
  ASSERT_TRUE(Eventually([&] { return SentPdus().size() == 1; }));
  Deliver(parts[0]);
  ASSERT_TRUE(Eventually([&] { return SentPdus().size() == 1 + 3; }));
  std::vector<Decoded> sent = Decode(SentPdus());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].text_hex, Hex("short one"));
  std::string joined;
  for (size_t i = 1; i < sent.size(); i++) {
    EXPECT_EQ(sent[i].number, Hex("+33688888888"));
    joined += sent[i].text_hex;
  }
  EXPECT_EQ(joined, Hex(text));
  // Each is forwarded once: the received ones are listed, nothing more goes out.
  std::string list = Form("getSMSlist&key=inbox&pageNum=1");
  EXPECT_NE(list.find("short one"), std::string::npos) << list;
  EXPECT_TRUE(
      Eventually([&] { return Get(Json("GetSendSMSResult"), "result.SendStatus") == "0"; }));
  EXPECT_EQ(SentPdus().size(), 4u);
}

// Received messages end to end: PDUs made by python3-gammu, delivered by the simulator.
class SmsReceive : public SmsSend {
 protected:
  // The entries of a list member of a JSON answer, each as compact JSON text.
  static std::vector<std::string> Entries(const std::string& answer, const std::string& path) {
    std::vector<std::string> out;
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* v = o;
    size_t start = 0;
    while (v) {
      size_t dot = path.find('.', start);
      std::string key = path.substr(start, dot == std::string::npos ? dot : dot - start);
      if (!json_object_object_get_ex(v, key.c_str(), &v)) v = nullptr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    for (size_t i = 0;
         v && json_object_is_type(v, json_type_array) && i < json_object_array_length(v); i++) {
      out.push_back(
          json_object_to_json_string_ext(json_object_array_get_idx(v, i), JSON_C_TO_STRING_PLAIN));
    }
    json_object_put(o);
    return out;
  }
  std::string Contacts(int page) {
    return Json("GetSMSContactList", R"({"Page":)" + std::to_string(page) + "}");
  }
  std::string Content(const std::string& contact, int page) {
    return Json("GetSMSContentList",
                R"({"ContactId":)" + contact + R"(,"Page":)" + std::to_string(page) + "}");
  }
  // The conversation of a number, as its entry in the whole contact list ("" when none).
  std::string ContactOf(const std::string& number) {
    for (const auto& e : Entries(Contacts(0), "result.SMSContactList")) {
      if (e.find("\"" + number + "\"") != std::string::npos) return e;
    }
    return "";
  }
  void DeliverText(const std::string& sender, const std::string& text, int pid = 0,
                   const std::string& tag = "1") {
    for (const auto& pdu : Encode(sender, text, pid)) {
      ASSERT_EQ(Modem(R"({"cmd":"sms_deliver","tag":)" + tag + R"(,"pdu":")" + pdu + "\"}")
                    .find("\"ok\":true"),
                0u + 1)
          << pdu;
    }
  }
  int Stored() {
    std::string nv = ModemState("stores.nv.messages");
    return static_cast<int>(std::count(nv.begin(), nv.end(), '{')) - 1;
  }
};

TEST_F(SmsReceive, StoredMessagesAreListedReplacedOrDropped) {
  DeliverText("+33611111111", "first", 0x41);
  ASSERT_TRUE(Eventually([&] {
    return ContactOf("+33611111111").find("first") != std::string::npos;
  })) << Contacts(0);
  std::string c = ContactOf("+33611111111");
  EXPECT_EQ(Get(c, "UnreadCount"), "1") << c;
  EXPECT_EQ(Get(c, "SMSType"), "1");
  int stored = Stored();
  // The same sender's replace-type message takes the first one's place, in the lists and the modem.
  DeliverText("+33611111111", "second", 0x41);
  ASSERT_TRUE(
      Eventually([&] { return ContactOf("+33611111111").find("second") != std::string::npos; }));
  c = ContactOf("+33611111111");
  EXPECT_EQ(Get(c, "TSMSCount"), "1") << c;
  EXPECT_EQ(Stored(), stored);
  // The network's own notices are deleted unseen, and the log names the drop.
  DeliverText("Network Msg", "notice");
  ASSERT_TRUE(Eventually(
      [&] { return Slurp("/data/velmond.log").find("delete Network Msg") != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] { return Stored() == stored; }));
  // Each delete gives its slot back once: the free count shown is the modem's.
  EXPECT_EQ(Get(Json("getSMSStateByLocation", R"({"location":1})"), "result.LeftCount"),
            ModemState("stores.nv.free"));
  EXPECT_EQ(Contacts(0).find("notice"), std::string::npos);
  EXPECT_EQ(Slurp("/data/velmond.log").find("notice"), std::string::npos);
}

TEST_F(SmsReceive, HandedOverMessagesAndDeliveryReports) {
  // A class-0 message: listed as tag 5, counted unread, shown once and then gone.
  for (const auto& pdu : Encode("+33622222222", "flash", 0, 0)) {
    std::string tpdu = pdu.substr(2 + 2 * std::stoul(pdu.substr(0, 2), nullptr, 16));
    Deliver(tpdu, "transfer");
  }
  ASSERT_TRUE(Eventually([&] { return !ContactOf("+33622222222").empty(); }));
  std::string c = ContactOf("+33622222222");
  EXPECT_EQ(Get(c, "SMSType"), "5") << c;
  EXPECT_EQ(Get(c, "UnreadCount"), "1");
  std::string shown = Content(Get(c, "ContactId"), 0);
  EXPECT_NE(shown.find("flash"), std::string::npos) << shown;
  EXPECT_TRUE(Eventually([&] { return ContactOf("+33622222222").empty(); }));

  // Status reports for a message sent with TP-MR 5: delivered (0x00) is kept, still trying
  // (0x22) leaves no trace, and one on a TP-MR no message sent has (9) is kept at its own time.
  Modem(R"({"cmd":"sms_send_reply","reply":"ok","tp_mr":5})");
  ASSERT_EQ(Get(Send("reported", {"+33612345678"}), "error"), "<missing>");
  // Marked sent before the job's end is told.
  ASSERT_EQ(Get(ContactOf("+33612345678"), "SMSType"), "2");
  auto report = [](const std::string& status, const std::string& mr = "05") {
    return "06" + mr +
           "0B913316325476F8"
           "42506001112100"
           "42506001112200" +
           status;
  };
  const std::string before = Exists("/usr/oem/report_nv") ? Slurp("/usr/oem/report_nv") : "";
  // The lines the report file gained: ten a report.
  auto added = [&] {
    const std::string file = Exists("/usr/oem/report_nv") ? Slurp("/usr/oem/report_nv") : "";
    return std::count(file.begin(), file.end(), '\n') -
           std::count(before.begin(), before.end(), '\n');
  };
  Deliver(report("00", "09"), "transfer");
  Deliver(report("22"), "transfer");
  ASSERT_TRUE(Eventually([&] { return added() == 10; })) << Slurp("/usr/oem/report_nv");
  EXPECT_TRUE(
      Eventually([&] { return Get(Json("TestGetUnreadReport"), "result.UnreadReport") == "0"; }));
  Deliver(report("00"), "transfer");
  ASSERT_TRUE(Eventually([&] { return added() == 20; })) << Slurp("/usr/oem/report_nv");
  EXPECT_EQ(Get(Json("TestGetUnreadReport"), "result.UnreadReport"), "1");
  std::string reports = Form("getSMSReportlist&pageNum=1");
  EXPECT_NE(reports.find("+33612345678"), std::string::npos) << reports;
  // Reading the conversations clears the flag.
  Contacts(0);
  EXPECT_EQ(Get(Json("TestGetUnreadReport"), "result.UnreadReport"), "0");
}

TEST_F(SmsReceive, ConversationPagesAndOpeningMarksEveryUnreadMessageRead) {
  std::vector<std::string> pdus;
  for (int i = 0; i < 25; i++) {
    char sender[16];
    std::snprintf(sender, sizeof sender, "+336%08d", i);
    for (const auto& p : Encode(sender, "m" + std::to_string(i))) Deliver(p);
  }
  ASSERT_TRUE(
      Eventually([&] { return Entries(Contacts(0), "result.SMSContactList").size() == 25; }));
  std::string page3 = Contacts(3);
  EXPECT_EQ(Entries(page3, "result.SMSContactList").size(), 5u);
  EXPECT_EQ(Get(page3, "result.TotalPageCount"), "3");
  EXPECT_EQ(Get(page3, "result.Page"), "3");
  std::string page4 = Contacts(4);
  EXPECT_EQ(Get(page4, "error"), "<missing>") << page4;
  EXPECT_TRUE(Entries(page4, "result.SMSContactList").empty());
  // Members in their order.
  std::string first = Entries(page3, "result.SMSContactList")[0];
  const char* keys[] = {"ContactId",   "PhoneNumber", "SMSId",      "SMSType", "ReportStatus",
                        "sms_report",  "report_id",   "SMSContent", "SMSTime", "report_time",
                        "SMSTimezone", "UnreadCount", "TSMSCount"};
  size_t at = 0;
  for (const char* k : keys) {
    size_t next = first.find(std::string("\"") + k + "\"", at);
    EXPECT_NE(next, std::string::npos) << k << " in " << first;
    at = next == std::string::npos ? at : next;
  }

  // Eleven messages in one conversation, three of them unread, one of those of two parts.
  // The long one first: once the count shows the last message, every part has been filed.
  DeliverText("+33699999999", std::string(200, 'z'));
  std::string one = Encode("+33699999999", "read")[0];
  for (int i = 0; i < 8; i++) Modem(R"({"cmd":"sms_deliver","tag":0,"pdu":")" + one + "\"}");
  DeliverText("+33699999999", "new one");
  DeliverText("+33699999999", "new two");
  ASSERT_TRUE(Eventually([&] { return Get(ContactOf("+33699999999"), "TSMSCount") == "11"; }));
  std::string c = ContactOf("+33699999999");
  EXPECT_EQ(Get(c, "UnreadCount"), "3") << c;
  std::string page2 = Content(Get(c, "ContactId"), 2);
  EXPECT_EQ(Entries(page2, "result.SMSContentList").size(), 1u) << page2;
  EXPECT_EQ(Entries(page2, "result.PhoneNumber").size(), 1u);
  EXPECT_EQ(Get(ContactOf("+33699999999"), "UnreadCount"), "0");
  // Read in the modem too (the tag changes are asynchronous requests).
  EXPECT_TRUE(Eventually([&] {
    json_object* nv = json_tokener_parse(ModemState("stores.nv.messages").c_str());
    int unread = 0;
    json_object_object_foreach(nv, index, msg) {
      (void)index;
      json_object *tag, *pdu;
      json_object_object_get_ex(msg, "tag", &tag);
      json_object_object_get_ex(msg, "pdu", &pdu);
      unread += std::string(json_object_get_string(pdu)).find("3396999999") != std::string::npos &&
                json_object_get_int(tag) != 0;
    }
    json_object_put(nv);
    return unread == 0;
  }));
  EXPECT_EQ(Get(Content("99999", 1), "error.code"), "060301");
}

// The form-style lists over a seeded SIM store and device store.
class SmsFormLists : public SmsReceive {
 protected:
  void SetUp() override { Sms::SetUp(); }
  void Start(const std::string& display_mode) {
    SetDefault("sms_config", "display_mode", display_mode);
    std::string msgs;
    for (int i = 0; i < 3; i++) {
      msgs += std::string(i ? "," : "") + "\"" + std::to_string(i) + R"(":{"tag":)" +
              (i == 2 ? "0" : "1") + R"(,"pdu":")" + kDeliver + "\"}";
    }
    StartDaemon(R"({"wms":{"stores":{"uim":{"messages":{)" + msgs + "}}}}}");
    ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  }
};

TEST_F(SmsFormLists, SimNewAndConversationLayoutLists) {
  Start("2");
  std::string sim = Form("getSimSMSlist");
  std::vector<std::string> entries = Entries(sim, "data");
  ASSERT_EQ(entries.size(), 3u) << sim;
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_EQ(Get(entries[i], "groupId"), std::to_string(i + 1));
    EXPECT_EQ(Get(entries[i], "sms_content"), "hello");
  }
  EXPECT_EQ(Entries(Form("getSMSlist&location=0"), "data").size(), 3u);
  // The device store: one unread message and a flash message.
  DeliverText("+33633333333", "unread here");
  for (const auto& pdu : Encode("+33644444444", "flash", 0, 0))
    Deliver(pdu.substr(2 + 2 * std::stoul(pdu.substr(0, 2), nullptr, 16)), "transfer");
  ASSERT_TRUE(Eventually([&] { return Entries(Form("getNewSMS"), "data").size() == 2; }));
  std::string mine = Form("getSMSlist&location=1");
  std::vector<std::string> listed = Entries(mine, "data");
  ASSERT_EQ(listed.size(), 2u) << mine;
  for (const auto& e : listed) {
    EXPECT_EQ(Get(e, "groupId"), "-1");
    EXPECT_EQ(Get(e, "isNew"), Get(e, "sms_tag") == "1" ? "1" : "0") << e;
  }
  // A JSON request has no "data" to answer.
  EXPECT_EQ(Get(Json("TestAct41"), "result.data"), "<missing>");
}

TEST_F(SmsFormLists, TheCombinedFolderListOfDisplayMode3) {
  Start("3");
  std::string empty = Form("getSMSlist&key=inbox&curr_sms_count=1");
  EXPECT_EQ(Get(empty, "total_page_count"), "0") << empty;
  EXPECT_TRUE(Entries(empty, "data").empty());
  std::string one = Encode("+33655555555", "combined")[0];
  for (int i = 0; i < 25; i++) Deliver(one);
  ASSERT_TRUE(Eventually([&] {
    return Get(Form("getSMSlist&key=inbox&curr_sms_count=1"), "total_page_count") == "3";
  }));
  std::string page3 = Form("getSMSlist&key=inbox&curr_sms_count=3");
  std::vector<std::string> entries = Entries(page3, "data");
  ASSERT_EQ(entries.size(), 5u) << page3;
  EXPECT_EQ(Get(entries[0], "SMSContent"), "combined");
  EXPECT_NE(entries[0].find(R"("PhoneNumber":["+33655555555"])"), std::string::npos) << entries[0];
  EXPECT_EQ(Entries(Form("getSMSlist&key=inbox&curr_sms_count=0"), "data").size(), 25u);
  EXPECT_EQ(Get(Form("getSMSlist&key=inbox&curr_sms_count=4"), "error"), "60301");
  EXPECT_EQ(Get(Form("getSMSlist&key=outbox&curr_sms_count=1"), "error"), "3");
  // The SIM store's messages are not in this list.
  EXPECT_TRUE(Entries(Form("getSMSlist&key=send&curr_sms_count=1"), "data").empty());
}

// Drafts as the modem stores them: SMS-SUBMIT PDUs decoded with python3-gammu.
class SmsSave : public SmsReceive {
 protected:
  // The stored messages of the device store with tag 3, in index order, decoded.
  std::vector<Decoded> StoredDrafts() {
    json_object* nv = json_tokener_parse(ModemState("stores.nv.messages").c_str());
    std::vector<std::pair<int, std::string>> pdus;
    json_object_object_foreach(nv, index, msg) {
      json_object *tag, *pdu;
      json_object_object_get_ex(msg, "tag", &tag);
      json_object_object_get_ex(msg, "pdu", &pdu);
      if (json_object_get_int(tag) == 3)
        pdus.emplace_back(std::stoi(index), json_object_get_string(pdu));
    }
    json_object_put(nv);
    std::sort(pdus.begin(), pdus.end());
    std::vector<std::string> list;
    for (const auto& p : pdus) list.push_back(p.second);
    return Decode(list);
  }
  std::string Save(const std::vector<std::string>& numbers, const std::string& text,
                   const std::string& id = "-1") {
    std::string list;
    for (const auto& n : numbers) list += (list.empty() ? "\"" : ",\"") + n + "\"";
    return Json("SaveSMS", R"({"PhoneNumber":[)" + list + R"(],"SMSContent":")" + text +
                               R"(","SMSId":)" + id + R"(,"SMSTime":"2024-05-06 10:11:12"})");
  }
};

TEST_F(SmsSave, DraftsAreStoredWholeByNumberAndPart) {
  ASSERT_EQ(Get(Save({"+33611111111"}, std::string(161, 'a')), "error"), "<missing>");
  std::vector<Decoded> d = StoredDrafts();
  ASSERT_EQ(d.size(), 2u);
  for (size_t i = 0; i < d.size(); i++) {
    EXPECT_EQ(d[i].ref, "255");
    EXPECT_EQ(d[i].all, "2");
    EXPECT_EQ(d[i].part, std::to_string(i + 1));
  }
  std::string c = ContactOf("+33611111111");
  EXPECT_EQ(Get(c, "SMSType"), "6") << c;
  EXPECT_EQ(Get(c, "TSMSCount"), "1");
  // A one-part text too long for one part with the draft's header is cut in two.
  ASSERT_EQ(Get(Save({"+33622222222"}, std::string(158, 'b')), "error"), "<missing>");
  EXPECT_EQ(StoredDrafts().size(), 4u);
  // Two parts to three numbers: six messages, number by number.
  ASSERT_EQ(
      Get(Save({"+33633333301", "+33633333302", "+33633333303"}, std::string(200, 'c')), "error"),
      "<missing>");
  d = StoredDrafts();
  ASSERT_EQ(d.size(), 10u);
  for (size_t i = 4; i < 10; i++) {
    EXPECT_EQ(d[i].number, Hex("+3363333330" + std::to_string((i - 4) / 2 + 1))) << i;
    EXPECT_EQ(d[i].part, std::to_string((i - 4) % 2 + 1)) << i;
  }
  // Refusals write nothing.
  EXPECT_EQ(Get(Save({"+336"}, std::string(1531, 'd')), "error.code"), "060801");
  EXPECT_EQ(Get(Save({std::string(21, '1')}, "x"), "error.code"), "060801");
  EXPECT_EQ(StoredDrafts().size(), 10u);
  // Eleven numbers: the first ten.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; i++) eleven.push_back("+336444444" + std::to_string(10 + i));
  ASSERT_EQ(Get(Save(eleven, "e"), "error"), "<missing>");
  EXPECT_EQ(StoredDrafts().size(), 20u);
}

TEST_F(SmsSave, AnEditedDraftGoesOnlyOnceItsSuccessorIsStored) {
  ASSERT_EQ(Get(Save({"+33655555555"}, "first"), "error"), "<missing>");
  std::string id = Get(ContactOf("+33655555555"), "SMSId");
  // A refused save leaves the edited draft.
  EXPECT_EQ(Get(Save({"+33655555555"}, std::string(1531, 'x'), id), "error.code"), "060801");
  EXPECT_NE(ContactOf("+33655555555").find("first"), std::string::npos);
  ASSERT_EQ(Get(Save({"+33655555555"}, "second", id), "error"), "<missing>");
  std::string c = ContactOf("+33655555555");
  EXPECT_NE(c.find("second"), std::string::npos) << c;
  EXPECT_EQ(Get(c, "TSMSCount"), "1");
  EXPECT_EQ(StoredDrafts().size(), 1u);
}

// A form-style id list is read whole: the 101st id is deleted like the first, and a list longer
// than the act takes (256) is refused with nothing deleted.
TEST_F(SmsSave, AFormIdListIsTakenWholeUpToItsLimit) {
  ASSERT_EQ(Get(Save({"+33677777777"}, "keep"), "error"), "<missing>");
  const std::string id = Get(ContactOf("+33677777777"), "SMSId");
  ASSERT_FALSE(id.empty());
  // Ids that name no message, then the stored one last.
  const auto list = [&](int count) {
    std::string text = "deleteSMS&sms_id=[";
    for (int i = 1; i < count; i++) text += std::to_string(900000 + i) + ",";
    return text + id + "]";
  };
  EXPECT_EQ(Form(list(257)), R"({"error":1})");
  EXPECT_NE(ContactOf("+33677777777"), "");
  EXPECT_NE(Get(Form("deleteSMS&sms_id=[" + id + ",12x]"), "error"), "0");
  EXPECT_NE(ContactOf("+33677777777"), "");  // an id that is no number refuses the whole list
  EXPECT_EQ(Get(Form(list(101)), "error"), "0");
  EXPECT_EQ(ContactOf("+33677777777"), "");
}

TEST_F(Sms, FiveFreeSlotsRefuseADraftOfSixMessages) {
  StartDaemon(R"({"wms":{"stores":{"nv":{"size":5}}}})");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  std::string answer = Json("SaveSMS", R"({"PhoneNumber":["+336","+337","+338"],"SMSContent":")" +
                                           std::string(200, 'f') + R"(","SMSId":-1})");
  EXPECT_EQ(Get(answer, "error.code"), "060802") << answer;
  EXPECT_EQ(ModemState("stores.nv.free"), "5");
}

class SmsImport : public SmsFormLists {};

TEST_F(SmsImport, TheSimMessagesAreCopiedToTheDevice) {
  Start("2");
  std::string free_before = ModemState("stores.nv.free");
  std::string answer = Json("ImportSmsToDevice");
  EXPECT_EQ(Get(answer, "error"), "<missing>") << answer;
  EXPECT_EQ(std::stoi(ModemState("stores.nv.free")), std::stoi(free_before) - 3);
  EXPECT_EQ(Entries(Form("getSimSMSlist"), "data").size(), 3u);  // the SIM keeps them
  Modem(R"({"cmd":"fail","service":"wms","msg_id":33,"error":3})");
  EXPECT_EQ(Get(Json("ImportSmsToDevice"), "error.code"), "051901");
}

// The store in use: loads that meet arriving messages, deletes, restarts and long texts.
class SmsInUse : public SmsSave {
 protected:
  void SetUp() override { Sms::SetUp(); }
  // Kills the daemon and starts it again on the same root, the modem holding `modem_state`.
  void Restart(const std::string& modem_state) {
    Stop();
    Write("/etc/modem-sim.json", modem_state);
    Start({}, {"KZR_TIME_SCALE=4"});
    ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  }
  // As Restart, with every folder the daemon keeps data in a full filesystem.
  void RestartOnFullDevice(const std::string& modem_state) {
    Stop();
    Write("/etc/modem-sim.json", modem_state);
    const std::string velmond = binary_;
    binary_ = kzr_test_full_disk_program();
    Start(kzr_test_full_disk_args(velmond, kzr_test_full_device_folders()), {"KZR_TIME_SCALE=4"});
    binary_ = velmond;
    ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  }
  // The indexes the simulator's store holds.
  std::set<int> Indexes(const std::string& store) {
    std::set<int> out;
    json_object* o = json_tokener_parse(ModemState("stores." + store + ".messages").c_str());
    json_object_object_foreach(o, index, msg) {
      (void)msg;
      out.insert(std::stoi(index));
    }
    json_object_put(o);
    return out;
  }
  // Every message the conversations list, as {SMSId, SMSContent}.
  std::vector<std::pair<int64_t, std::string>> Listed() {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& c : Entries(Contacts(0), "result.SMSContactList")) {
      for (const auto& m : Entries(Content(Get(c, "ContactId"), 0), "result.SMSContentList")) {
        out.emplace_back(std::stoll(Get(m, "SMSId")), Get(m, "SMSContent"));
      }
    }
    return out;
  }
  // n stored copies of kDeliver, as the simulator's "messages" member.
  static std::string Seeded(int n, int tag) {
    std::string out;
    for (int i = 0; i < n; i++) {
      out += (i ? ",\"" : "\"") + std::to_string(i) + R"(":{"tag":)" + std::to_string(tag) +
             R"(,"pdu":")" + kDeliver + "\"}";
    }
    return out;
  }
};

// The SIM store is shown; the device store is full, so each load reads for a while; the card is
// taken out and put back while messages arrive, so that some are stored after their storage was
// listed and others before, with their events waiting behind the load.
TEST_F(SmsInUse, MessagesArrivingDuringLoadsAreListedOnceAndEachDeleteFreesItsOwnSlot) {
  SetDefault("sms_config", "storage_type", "0");
  StartDaemon(R"({"wms":{"stores":{"nv":{"size":255,"messages":{)" + Seeded(250, 0) +
              R"(}},"uim":{"size":255,"messages":{)" + Seeded(40, 1) + "}}}}}");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  std::vector<std::string> pdus, texts;
  for (int i = 0; i < 32; i++) {
    char sender[16];
    std::snprintf(sender, sizeof sender, "+336100%05d", i);
    texts.push_back("arrival " + std::to_string(i));
    pdus.push_back(Encode(sender, texts.back())[0]);
  }
  // The route timer fires a tenth of a second after the card is back; the load then reads for
  // about as long again, over which the deliveries are spread.
  for (size_t i = 0; i < pdus.size(); i += 4) {
    SetModem(R"({"uim":{"card":"absent"}})");
    SetModem(R"({"uim":{"card":"present"}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (size_t k = i; k < i + 4; k++) {
      ASSERT_NE(Modem(R"({"cmd":"sms_deliver","storage":"uim","pdu":")" + pdus[k] + "\"}")
                    .find("\"ok\":true"),
                std::string::npos);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  // Once the lists are built, a last message goes through its event alone: when it is listed,
  // every earlier event has been handled.
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  DeliverText("+33610099999", "last");
  ASSERT_TRUE(Eventually([&] { return !ContactOf("+33610099999").empty(); }));
  std::vector<std::pair<int64_t, std::string>> listed = Listed();
  for (const std::string& text : texts) {
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [&](const auto& m) { return m.second == text; }),
              1)
        << text;
  }
  std::set<int64_t> ids;
  for (const auto& m : listed) EXPECT_TRUE(ids.insert(m.first).second) << m.first << " twice";
  ASSERT_EQ(listed.size(), Indexes("uim").size());

  // One by one: each delete frees exactly the slot its id names, and no other.
  for (const auto& m : listed) {
    std::set<int> expected = Indexes("uim");
    expected.erase(static_cast<int>((m.first & 0xFFFF) - 1));
    std::string answer =
        Json("DeleteSMS", R"({"DelFlag":2,"SMSId":)" + std::to_string(m.first) + "}");
    EXPECT_EQ(Get(answer, "error"), "<missing>") << answer;
    EXPECT_EQ(Indexes("uim"), expected) << m.first << " " << m.second;
  }
  EXPECT_TRUE(Indexes("uim").empty());
  EXPECT_TRUE(Listed().empty());
}

// A stale record whose slot the modem gave to a newer message: deleting the record leaves the
// newer message in its slot.
TEST_F(SmsInUse, ADeleteLeavesASlotThatNowHoldsAnotherMessage) {
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  DeliverText("+33610000001", "old");
  ASSERT_TRUE(Eventually([&] { return !ContactOf("+33610000001").empty(); }));
  std::string old_id = Get(
      Entries(Content(Get(ContactOf("+33610000001"), "ContactId"), 0), "result.SMSContentList")[0],
      "SMSId");
  // The modem loses the message behind the daemon's back and stores another one in its slot.
  const std::string other = Encode("+33610000002", "new")[0];
  SetModem(R"({"wms":{"stores":{"nv":{"messages":{")" +
           std::to_string((std::stoll(old_id) & 0xFFFF) - 1) + R"(":{"tag":1,"pdu":")" + other +
           "\"}}}}}}");
  std::string answer = Json("DeleteSMS", R"({"DelFlag":2,"SMSId":)" + old_id + "}");
  EXPECT_EQ(Get(answer, "error"), "<missing>") << answer;
  EXPECT_TRUE(ContactOf("+33610000001").empty());
  EXPECT_EQ(Stored(), 1);
}

// Reports kept in the report file have no modem copy: deleting them, alone or with everything,
// asks the modem for nothing and answers success.
TEST_F(SmsInUse, DeletingKeptReportsAsksTheModemForNothing) {
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  auto report = [this](const std::string& number) {
    Deliver("06050B91" + number +
                "42506001112100"
                "42506001112200"
                "00",
            "transfer");
  };
  // A report is kept only on a message the device sent (with TP-MR 5): the modem is asked to delete
  // the messages it stores, once each, and nothing for the report.
  auto sent_and_reported = [&] {
    Modem(R"({"cmd":"sms_send_reply","reply":"ok","tp_mr":5})");
    ASSERT_EQ(Get(Send("reported", {"+33612345678"}), "error"), "<missing>");
    const std::string before = Form("getSMSReportlist&pageNum=1");
    report("3316325476F8");  // +33612345678
    ASSERT_TRUE(Eventually([&] { return Form("getSMSReportlist&pageNum=1") != before; }));
  };
  ASSERT_NO_FATAL_FAILURE(sent_and_reported());
  ASSERT_TRUE(Eventually([&] { return !ContactOf("+33612345678").empty(); }));
  int stored = Stored();
  WmsRequests();
  std::string answer = Json("DeleteSMS", R"({"DelFlag":1,"ContactId":)" +
                                             Get(ContactOf("+33612345678"), "ContactId") + "}");
  EXPECT_EQ(Get(answer, "error"), "<missing>") << answer;
  EXPECT_EQ(Count(WmsRequests(), 0x24), stored - Stored());
  EXPECT_TRUE(ContactOf("+33612345678").empty());

  ASSERT_NO_FATAL_FAILURE(sent_and_reported());
  ASSERT_TRUE(Eventually([&] { return !ContactOf("+33612345678").empty(); }));
  DeliverText("+33610000003", "stored");
  ASSERT_TRUE(Eventually([&] { return !ContactOf("+33610000003").empty(); }));
  stored = Stored();
  WmsRequests();
  answer = Json("DeleteSMS", R"({"DelFlag":0})");
  EXPECT_EQ(Get(answer, "error"), "<missing>") << answer;
  EXPECT_EQ(Count(WmsRequests(), 0x24), stored);  // the stored messages only
  EXPECT_EQ(Stored(), 0);
  EXPECT_TRUE(Entries(Contacts(0), "result.SMSContactList").empty());
}

// A conversation whose report file cannot be rewritten (every data folder full) is refused
// whole: its message stays in the modem and its report in view, across restarts too.
TEST_F(SmsInUse, AConversationDeleteTheReportFileRefusesDeletesNothing) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string number = "+33612345601";
  // Another conversation's report stays in the file, which must then be written anew.
  std::string reports;
  for (const std::string& n : {number, std::string("+33612345602")}) {
    reports += "{\nreport_id:" + std::to_string(reports.empty() ? 1 : 2) +
               "\nreport_type:1\nnumber:" + n +
               "\ntimestamp:1400000000\nreport_time:1400000010\nread_or_not:0\ncontent:"
               "Delivered\nmsg_id:" +
               std::to_string(reports.empty() ? 131073 : 131074) + "\n}\n";
  }
  Write("/usr/oem/report_nv", reports);
  const std::string report_file = Slurp("/usr/oem/report_nv");
  std::string state = R"({"wms":{"stores":{"nv":{"messages":{"0":{"tag":0,"pdu":")" +
                      Encode(number, "kept whole")[0] + R"("},"1":{"tag":0,"pdu":")" +
                      Encode("+33612345602", "another")[0] + "\"}}}}}}";
  auto listed = [&] {
    std::string contact = ContactOf(number);
    return contact.empty() ? 0
                           : static_cast<int>(Entries(Content(Get(contact, "ContactId"), 0),
                                                      "result.SMSContentList")
                                                  .size());
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("full device, start " + std::to_string(round + 1));
    ASSERT_NO_FATAL_FAILURE(RestartOnFullDevice(state));
    ASSERT_EQ(listed(), 2) << Contacts(0);
    std::string answer = Json(
        "DeleteSMS", R"({"DelFlag":1,"ContactId":)" + Get(ContactOf(number), "ContactId") + "}");
    EXPECT_EQ(Get(answer, "error.code"), "060501") << answer;
    EXPECT_EQ(Indexes("nv"), (std::set<int>{0, 1}));
    EXPECT_EQ(listed(), 2) << Contacts(0);
    state = R"({"wms":{"stores":{"nv":{"messages":)" + ModemState("stores.nv.messages") + "}}}}";
  }
  ASSERT_NO_FATAL_FAILURE(Restart(state));
  EXPECT_EQ(listed(), 2) << Contacts(0);
  EXPECT_EQ(Slurp("/usr/oem/report_nv"), report_file);
  EXPECT_EQ(Indexes("nv"), (std::set<int>{0, 1}));
}

// A replace-type message replaces its predecessor loaded after a restart, whether reports are
// kept or not.
TEST_F(SmsInUse, ReplaceTypeMessagesReplaceAcrossARestart) {
  for (const char* keep : {"1", "0"}) {
    SCOPED_TRACE(std::string("storage_report ") + keep);
    Stop();
    SetDefault("sms_config", "storage_report", keep);
    Restart(R"({"wms":{"stores":{"nv":{"messages":{}}}}})");
    DeliverText("+33610000004", "balance one", 0x41);
    ASSERT_TRUE(Eventually(
        [&] { return ContactOf("+33610000004").find("balance one") != std::string::npos; }));
    Restart(R"({"wms":{"stores":{"nv":{"messages":)" + ModemState("stores.nv.messages") + "}}}}");
    // Another conversation before it, so that the replaced one is not simply the newest.
    DeliverText("+33610000005", "other");
    DeliverText("+33610000004", "balance two", 0x41);
    ASSERT_TRUE(Eventually(
        [&] { return ContactOf("+33610000004").find("balance two") != std::string::npos; }));
    EXPECT_EQ(Get(ContactOf("+33610000004"), "TSMSCount"), "1") << ContactOf("+33610000004");
    EXPECT_EQ(Stored(), 2);
  }
}

// A delete the modem refuses part way leaves the message naming only the part it kept: a draft
// saved into the freed slot is never deleted in the old message's name, also across a restart.
TEST_F(SmsInUse, ARetriedDeleteKeepsTheDraftSavedIntoAFreedSlot) {
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  const std::string number = "+33696666666";
  ASSERT_EQ(Get(Save({number}, std::string(161, 'a')), "error"), "<missing>");
  ASSERT_EQ(Indexes("nv"), (std::set<int>{0, 1}));
  const std::string old_id = Get(ContactOf(number), "SMSId");
  Modem(R"({"cmd":"fail","service":"wms","msg_id":36,"error":3})");
  std::string answer = Json("DeleteSMS", R"({"DelFlag":2,"SMSId":)" + old_id + "}");
  EXPECT_EQ(Get(answer, "error.code"), "060501") << answer;
  ASSERT_EQ(Indexes("nv").size(), 1u);
  ASSERT_EQ(Get(Save({number}, "NEW DRAFT"), "error"), "<missing>");
  Json("DeleteSMS", R"({"DelFlag":2,"SMSId":)" + old_id + "}");
  auto draft_kept = [&] {
    std::vector<std::string> shown =
        Entries(Content(Get(ContactOf(number), "ContactId"), 0), "result.SMSContentList");
    return shown.size() == 1 && Get(shown[0], "SMSContent") == "NEW DRAFT";
  };
  EXPECT_TRUE(draft_kept());
  std::vector<Decoded> stored = StoredDrafts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text_hex, Hex("NEW DRAFT"));
  Restart(R"({"wms":{"stores":{"nv":{"messages":)" + ModemState("stores.nv.messages") + "}}}}");
  EXPECT_TRUE(draft_kept());
}

// A message from another number that arrives in a slot freed by a half-refused delete is listed
// and counted: the storage's free count stays the modem's.
TEST_F(SmsInUse, AMessageArrivingInASlotFreedByAHalfRefusedDeleteIsListed) {
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  const std::string text(200, 'b');
  DeliverText("+33610000011", text);
  ASSERT_TRUE(Eventually([&] { return Indexes("nv").size() == 2u; }));
  // Both parts filed: the first is listed on its own before the second, and a delete then
  // would take only it.
  ASSERT_TRUE(Eventually([&] {
    std::vector<std::string> shown =
        Entries(Content(Get(ContactOf("+33610000011"), "ContactId"), 0), "result.SMSContentList");
    return shown.size() == 1 && Get(shown[0], "SMSContent") == text;
  }));
  const std::string id = Get(ContactOf("+33610000011"), "SMSId");
  Modem(R"({"cmd":"fail","service":"wms","msg_id":36,"error":3})");
  std::string answer = Json("DeleteSMS", R"({"DelFlag":2,"SMSId":)" + id + "}");
  EXPECT_EQ(Get(answer, "error.code"), "060501") << answer;
  ASSERT_EQ(Indexes("nv").size(), 1u);
  DeliverText("+33610000012", "into the freed slot");
  EXPECT_TRUE(Eventually([&] { return !ContactOf("+33610000012").empty(); }));
  EXPECT_EQ(Get(Json("getSMSStateByLocation", R"({"location":1})"), "result.LeftCount"),
            ModemState("stores.nv.free"));
  EXPECT_EQ(Slurp("/data/velmond.log").find("is listed already"), std::string::npos);
}

// A long replace-type message is never its own predecessor: both parts are kept and shown whole,
// while a later complete one still replaces it.
TEST_F(SmsInUse, ALongReplaceTypeMessageKeepsEveryPart) {
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  const std::string text(210, 'c');
  DeliverText("+33610000013", text, 0x41);
  std::vector<std::string> shown;
  ASSERT_TRUE(Eventually([&] {
    shown =
        Entries(Content(Get(ContactOf("+33610000013"), "ContactId"), 0), "result.SMSContentList");
    return shown.size() == 1 && Get(shown[0], "SMSContent").find("*") == std::string::npos;
  })) << (shown.empty() ? "" : shown[0]);
  EXPECT_EQ(Get(shown[0], "SMSContent"), text);
  EXPECT_EQ(Indexes("nv"), (std::set<int>{0, 1}));
  DeliverText("+33610000013", "short again", 0x41);
  ASSERT_TRUE(Eventually(
      [&] { return ContactOf("+33610000013").find("short again") != std::string::npos; }));
  EXPECT_EQ(Get(ContactOf("+33610000013"), "TSMSCount"), "1");
  EXPECT_TRUE(Eventually([&] { return Indexes("nv").size() == 1u; }));
}

// Texts whose parts hold more than 255 bytes of UTF-8 read back whole: Greek capitals are one
// septet each in the default alphabet and two bytes each in UTF-8.
TEST_F(SmsInUse, LongGreekTextsReadBackWhole) {
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  const std::string greek =
      "\xCE\x94\xCE\xA6\xCE\x93\xCE\x9B\xCE\xA9\xCE\xA0\xCE\xA8\xCE\xA3"
      "\xCE\x98\xCE\x9E";  // ten capitals
  const struct {
    const char* sender;
    int tens;
    size_t parts;
  } cases[] = {{"+33610000006", 16, 1}, {"+33610000007", 30, 2}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < c.tens; i++) text += greek;
    std::vector<std::string> pdus = Encode(c.sender, text, 0, -1, true);
    ASSERT_EQ(pdus.size(), c.parts);
    for (const auto& pdu : pdus) Deliver(pdu);
    ASSERT_TRUE(Eventually([&] { return !ContactOf(c.sender).empty(); }));
    std::vector<std::string> shown;
    ASSERT_TRUE(Eventually([&] {
      shown = Entries(Content(Get(ContactOf(c.sender), "ContactId"), 0), "result.SMSContentList");
      return shown.size() == 1 && Get(shown[0], "SMSContent").find("*****") == std::string::npos;
    }));
    EXPECT_EQ(Get(shown[0], "SMSContent"), text) << c.sender;
  }
}

// The TP-MR the modem gave each part sent since the last Send, in send order.
std::vector<int> SentMrs(const std::string& sent) {
  std::vector<int> out;
  json_object* o = json_tokener_parse(sent.c_str());
  for (size_t i = 0; o && i < json_object_array_length(o); i++) {
    json_object* mr = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(o, i), "tp_mr", &mr);
    out.push_back(json_object_get_int(mr));
  }
  json_object_put(o);
  return out;
}

// A delivered status report on the part sent to number with TP-MR mr.
std::string ReportOn(const std::string& number, int mr) {
  std::string digits = number.substr(1), swapped;
  char head[16];
  std::snprintf(head, sizeof head, "06%02X%02X91", mr, static_cast<unsigned>(digits.size()));
  if (digits.size() % 2) digits += 'F';
  for (size_t i = 0; i < digits.size(); i += 2) swapped += {digits[i + 1], digits[i]};
  return head + swapped +
         "42506001112100"
         "42506001112200"
         "00";
}

// A send without a time is listed at the device's local time when it went, and so is its report.
TEST_F(SmsInUse, ASendWithoutATimeIsListedAtTheDevicesTime) {
  SetDefault("sms_config", "storage_report", "1");
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  ASSERT_EQ(Get(Json("TestSetStatusReport", R"({"SMSReportFlag":1})"), "error"), "<missing>");
  auto local_now = [] {
    const time_t now = time(nullptr);
    struct tm t = {};
    localtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return std::string(text);
  };
  const std::string before = local_now();
  ASSERT_EQ(Get(Send("untimed", {"+33611111114"}), "error"), "<missing>");
  const std::string after = local_now();
  Deliver(ReportOn("+33611111114", SentMrs(ModemState("sent"))[0]), "transfer");
  ASSERT_TRUE(Eventually([&] { return Get(ContactOf("+33611111114"), "TSMSCount") == "2"; }));
  const std::vector<std::string> shown =
      Entries(Content(Get(ContactOf("+33611111114"), "ContactId"), 0), "result.SMSContentList");
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& m : shown) {
    EXPECT_GE(Get(m, "SMSTime"), before) << m;
    EXPECT_LE(Get(m, "SMSTime"), after) << m;
  }
}

// Every recipient's report-asking part keeps its TP-MR with its copy: the network's report on it
// is filed against that copy, in the conversation of a message sent to several numbers too,
// before and after a restart. A report on no part that asked for one is kept in its number's
// conversation at its own time.
TEST_F(SmsInUse, EachRecipientsReportIsFiledInItsConversationAlsoAfterARestart) {
  SetDefault("sms_config", "storage_report", "1");
  StartDaemon("{}", "4");
  ASSERT_TRUE(Eventually([&] { return Get(Json("getSmsInitState"), "result.state") == "0"; }));
  ASSERT_EQ(Get(Json("TestSetStatusReport", R"({"SMSReportFlag":1})"), "error"), "<missing>");
  const std::string one = "+33611111112", later = "+33611111113";
  const std::vector<std::string> group = {"+33611111121", "+33611111122", "+33611111123"};
  auto conversation_of = [&](const std::string& number) {
    std::string found;
    for (const auto& e : Entries(Contacts(0), "result.SMSContactList")) {
      if (e.find("\"" + number + "\"") != std::string::npos) found = e;
    }
    return found;
  };
  auto count_of = [&](const std::string& number) {
    return Get(conversation_of(number), "TSMSCount");
  };
  auto reports = [&] { return Form("getSMSReportlist&pageNum=1"); };
  auto deliver_report = [&](const std::string& number, int mr) {
    const std::string before = reports();
    Deliver(ReportOn(number, mr), "transfer");
    return Eventually([&] { return reports() != before; });
  };

  ASSERT_EQ(Get(Send(std::string(200, 'a'), {one}), "error"), "<missing>");
  const std::vector<int> long_mrs = SentMrs(ModemState("sent"));
  ASSERT_EQ(long_mrs.size(), 2u);
  ASSERT_EQ(Get(Send("to three", group), "error"), "<missing>");
  const std::vector<int> group_mrs = SentMrs(ModemState("sent"));
  ASSERT_EQ(group_mrs.size(), 3u);
  ASSERT_EQ(Get(Send("answered after a restart", {later}), "error"), "<missing>");
  const std::vector<int> later_mrs = SentMrs(ModemState("sent"));
  ASSERT_EQ(later_mrs.size(), 1u);
  ASSERT_EQ(Entries(Contacts(0), "result.SMSContactList").size(), 3u) << Contacts(0);
  const std::string sent_time =
      Get(Entries(Content(Get(conversation_of(later), "ContactId"), 0), "result.SMSContentList")[0],
          "SMSTime");

  // The long message's report is on its last part, the one that asked for it.
  EXPECT_TRUE(deliver_report(one, long_mrs[1])) << "report on the long message dropped";
  EXPECT_EQ(count_of(one), "2");
  EXPECT_TRUE(deliver_report(group[0], group_mrs[0]));
  EXPECT_EQ(count_of(group[0]), "2");

  Restart(R"({"wms":{"stores":{"nv":{"messages":)" + ModemState("stores.nv.messages") + "}}}}");
  for (size_t i = 1; i < group.size(); i++) {
    EXPECT_TRUE(deliver_report(group[i], group_mrs[i])) << group[i];
  }
  // Each number of the group in one conversation only: the group's, with its three reports.
  EXPECT_EQ(Entries(Contacts(0), "result.SMSContactList").size(), 3u) << Contacts(0);
  EXPECT_EQ(count_of(group[2]), "4") << Contacts(0);
  EXPECT_TRUE(deliver_report(later, later_mrs[0]));
  EXPECT_EQ(count_of(later), "2");
  const std::vector<std::string> shown =
      Entries(Content(Get(conversation_of(later), "ContactId"), 0), "result.SMSContentList");
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& m : shown) EXPECT_EQ(Get(m, "SMSTime"), sent_time) << m;

  // Reports on the long message's first part, which asked for none, and on a TP-MR no part was
  // sent with, answer no copy: they are kept with their number, and nothing else changes.
  Deliver(ReportOn(one, long_mrs[0]), "transfer");
  Deliver(ReportOn(one, 200), "transfer");
  // A message after them shows both were taken.
  DeliverText("+33699999999", "after the reports");
  ASSERT_TRUE(Eventually([&] { return !conversation_of("+33699999999").empty(); }));
  EXPECT_EQ(count_of(one), "4");
  EXPECT_EQ(Entries(Contacts(0), "result.SMSContactList").size(), 4u) << Contacts(0);
  std::string report_lines = Slurp("/usr/oem/report_nv");
  EXPECT_EQ(std::count(report_lines.begin(), report_lines.end(), '\n'), 7 * 10) << report_lines;
}

}  // namespace
