// The SIM module end to end: the real daemon, its modem simulator driven over the control socket,
// and requests over the web socket as the web server sends them.
#include <json-c/json.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "daemon.h"
#include "daemon_answering.h"
#include "kzr_db.h"
#include "kzr_test_secret.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

class Sim : public DaemonRoot {
 protected:
  void StartDaemon() {
    Start();
    ASSERT_TRUE(Eventually([this] { return kzr_test_answering(root_); }));
  }
  // One command to the modem simulator; its one-line answer.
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
  // A member of a JSON text: "a" or "a.b".
  static std::string Get(const std::string& text, const std::string& path) {
    return kzr_test_get(text, path);
  }
  // One statement on the settings database beside the daemon; its rows as "v|v|…|".
  std::string Sql(const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(Path("/kzr-resource/resource/sqlite3/user_info.db3").c_str(), &db) !=
        SQLITE_OK) {
      sqlite3_close(db);
      return "cannot open the database";
    }
    char* error = nullptr;
    sqlite3_exec(
        db, sql,
        [](void* o, int n, char** values, char**) {
          for (int i = 0; i < n; i++)
            *static_cast<std::string*>(o) += std::string(values[i] ? values[i] : "NULL") + "|";
          return 0;
        },
        &out, &error);
    if (error) out = std::string("error: ") + error;
    sqlite3_free(error);
    sqlite3_close(db);
    return out;
  }
  // Restarts the daemon on a card that asks for its PIN (the simulator's PIN as it was).
  void RestartAskingForThePin() {
    const std::string pin = Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.value");
    Stop();
    Write("/etc/modem-sim.json",
          R"({"uim":{"pin1":{"enabled":true,"verified":false,"value":")" + pin + R"("}}})");
    std::filesystem::remove(Path("/var/velmond_thread_pid"));
    StartDaemon();
  }
  // Starts the daemon on a full device and waits until its socket and the simulator answer.
  bool StartOnFullDiskAnswering() {
    StartOnFullDisk();
    return Eventually([this] { return kzr_test_answering(root_); });
  }
  // Polls GetSimStatus until the card shows `state`.
  bool SimState(const std::string& state) {
    return Eventually([&] { return Get(Json("GetSimStatus"), "result.SIMState") == state; });
  }
};

TEST_F(Sim, StatusFollowsTheCardThroughItsStates) {
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  std::string ready = Json("GetSimStatus");
  EXPECT_EQ(Get(ready, "result.PinState"), "3");  // protection off
  EXPECT_EQ(Get(ready, "result.PinRemainingTimes"), "3");
  EXPECT_EQ(Get(ready, "result.PukRemainingTimes"), "10");
  EXPECT_EQ(Get(ready, "result.PLMN"), "20808");
  EXPECT_EQ(Get(Form("getSimcardInfo"), "sim_state"), "7");

  SetModem(R"({"uim":{"pin1":{"enabled":true,"verified":false}}})");
  ASSERT_TRUE(SimState("2"));
  EXPECT_EQ(Get(Form("getSimcardInfo"), "sim_state"), "2");
  SetModem(R"({"uim":{"pin1":{"retries":0}}})");
  ASSERT_TRUE(SimState("3"));
  EXPECT_EQ(Get(Json("GetSimStatus"), "result.PukRemainingTimes"), "10");
  SetModem(R"({"uim":{"card":"absent"}})");
  ASSERT_TRUE(SimState("0"));
  EXPECT_EQ(Get(Json("GetSimStatus"), "result.PLMN"), "");  // nothing of the removed card
}

TEST_F(Sim, PinOperationsCountRetriesDown) {
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  // Protection on with the right PIN; a wrong PIN is refused with the module's error.
  EXPECT_EQ(Get(Json("ChangePinState", R"({"State":1,"Pin":"1234"})"), "result"), "{ }");
  EXPECT_EQ(Get(Json("ChangePinState", R"({"State":0,"Pin":"9999"})"), "error.code"), "204401");
  SetModem(R"({"uim":{"pin1":{"verified":false}}})");
  ASSERT_TRUE(SimState("2"));
  EXPECT_EQ(Get(Json("UnlockPin", R"({"Pin":"0000"})"), "error.code"), "204411");
  EXPECT_TRUE(
      Eventually([&] { return Get(Json("GetSimStatus"), "result.PinRemainingTimes") == "1"; }));
  EXPECT_EQ(Get(Json("UnlockPin", R"({"Pin":"1234"})"), "result"), "{ }");
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(Get(Json("ChangePinCode", R"({"NewPin":"43218765","CurrentPin":"1234"})"), "result"),
            "{ }");
  EXPECT_EQ(Get(Json("ChangePinCode", R"({"NewPin":"1111","CurrentPin":"1234"})"), "error.code"),
            "204421");
  // Blocked: the PUK sets a new PIN.
  SetModem(R"({"uim":{"pin1":{"retries":0}}})");
  ASSERT_TRUE(SimState("3"));
  EXPECT_EQ(Get(Json("UnlockPuk", R"({"Puk":"00000000","NewPin":"24680135"})"), "error.code"),
            "204431");
  EXPECT_EQ(Get(Json("UnlockPuk", R"({"Puk":"12345678","NewPin":"24680135"})"), "result"), "{ }");
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(Get(Json("UnlockPin"), "error.code"), "-1");  // a missing parameter
  // No PIN reaches the log or the database in the clear. The new PINs have eight digits: the
  // database holds random hex (a UUID, sealed values) in which four digits turn up by chance
  // about once in a thousand runs.
  EXPECT_FALSE(kzr_test_logs_value(Slurp("/data/velmond.log"), "24680135"));
  std::string db = Slurp("/kzr-resource/resource/sqlite3/user_info.db3");
  EXPECT_EQ(db.find("24680135"), std::string::npos);
  EXPECT_EQ(db.find("43218765"), std::string::npos);
}

TEST_F(Sim, AutomaticPinEntryAtStart) {
  Write("/kzr-resource/resource/velmond_log_enable", "");
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  EXPECT_EQ(Get(Json("GetAutoValidatePinState"), "result.State"), "1");
  Stop();
  // The next start finds the card asking for its PIN and enters the remembered one.
  Write("/etc/modem-sim.json", R"({"uim":{"pin1":{"enabled":true,"verified":false}}})");
  std::filesystem::remove(Path("/var/velmond_thread_pid"));
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(Get(Json("GetSimStatus"), "result.PinRemainingTimes"), "3");
  EXPECT_FALSE(kzr_test_logs_value(Slurp("/data/velmond.log"), "1234"));
}

// Automatic PIN entry stores the PIN, its card, the default-PIN mode and the switch: a switch the
// database refuses (a trigger here) leaves the remembered PIN and card as they were.
TEST_F(Sim, AutoValidateIsStoredWholeOrNotAtAll) {
  setenv("KZR_ROOT", root_.c_str(), 1);
  ASSERT_EQ(kzr_db_open(), 0);  // the database with its default tables
  kzr_db_close_sqlite();
  ASSERT_EQ(Sql("CREATE TRIGGER refuse_switch BEFORE UPDATE OF AutoUnlockPIN ON sim_config "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  auto row = [&] { return Sql("SELECT PINCode, ICCID, unlock_defualt_pin FROM sim_userdata"); };
  const std::string before = row();
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  EXPECT_NE(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  EXPECT_EQ(Get(Json("GetAutoValidatePinState"), "result.State"), "0");
  EXPECT_EQ(row(), before);
}

// A PIN the database refuses to remember (a trigger here) still goes to the card; the PIN
// remembered before, which the card's answer makes stale, is made unreadable first, so no start
// tries it. Automatic entry, which is there to store the PIN, is refused whole.
TEST_F(Sim, APinThatCannotBeRememberedStillGoesToTheCard) {
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  SetModem(R"({"uim":{"pin1":{"enabled":true,"verified":true}}})");
  // Remembered with automatic entry off, which would unlock the card by itself below.
  ASSERT_EQ(Get(Form("setPINAutoValidate&state=0&pin=1234"), "error"), "0");
  ASSERT_EQ(Sql("CREATE TRIGGER refuse_pin BEFORE UPDATE OF PINCode ON sim_userdata "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  const std::string remembered = Sql("SELECT PINCode, ICCID FROM sim_userdata");
  const auto card = [&](const char* member) {
    return Get(Modem(R"({"cmd":"get"})"), std::string("state.uim.pin1.") + member);
  };
  EXPECT_NE(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  EXPECT_TRUE(Exists("/usr/oem/kzr_usim_pin.key"));  // the PIN before still current
  EXPECT_EQ(Get(Json("ChangePinCode", R"({"NewPin":"4321","CurrentPin":"1234"})"), "result"),
            "{ }");
  EXPECT_EQ(card("value"), "4321");
  EXPECT_FALSE(Exists("/usr/oem/kzr_usim_pin.key"));
  EXPECT_EQ(Get(Form("unlockPUK&puk=12345678&newpin=2222"), "error"), "0");
  EXPECT_EQ(card("value"), "2222");
  SetModem(R"({"uim":{"pin1":{"enabled":true,"verified":false}}})");
  ASSERT_TRUE(SimState("2"));
  EXPECT_EQ(Get(Json("UnlockPin", R"({"Pin":"2222"})"), "result"), "{ }");
  EXPECT_EQ(card("verified"), "true");
  EXPECT_EQ(Sql("SELECT PINCode, ICCID FROM sim_userdata"), remembered);
}

// On a device whose settings database is full, a correct PIN unlocks the card, and a PIN change
// or PUK unblock goes through. The PIN remembered for automatic entry cannot follow: its key goes
// instead (a removal needs no room), so the next start finds no PIN it can read, switches
// automatic entry off, and spends no attempt on the stale one.
TEST_F(Sim, OnAFullDeviceTheCardIsAskedAndNoStalePinIsTriedAtTheNextStart) {
  if (const std::string missing = kzr_test_full_disk_missing(); !missing.empty())
    GTEST_SKIP() << missing;
  struct Case {
    const char* method;
    const char* card;   // the card as the full device starts on it; its PIN is 2222 after
    const char* state;  // its SIMState then
    const char* params;
  } cases[] = {
      // Too few attempts left for automatic entry to try the PIN remembered before.
      {"UnlockPin",
       R"({"uim":{"pin1":{"enabled":true,"verified":false,"value":"2222","retries":1}}})", "2",
       R"({"Pin":"2222"})"},
      {"ChangePinCode", R"({"uim":{"pin1":{"enabled":true,"verified":true}}})", "7",
       R"({"NewPin":"2222","CurrentPin":"1234"})"},
      {"UnlockPuk", R"({"uim":{"pin1":{"enabled":true,"verified":false,"retries":0}}})", "3",
       R"({"Puk":"12345678","NewPin":"2222"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    TearDown();
    SetUp();
    Write("/kzr-resource/resource/velmond_log_enable", "");
    StartDaemon();
    ASSERT_TRUE(SimState("7"));
    ASSERT_EQ(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
    Stop();

    Write("/etc/modem-sim.json", c.card);
    std::filesystem::remove(Path("/var/velmond_thread_pid"));
    ASSERT_TRUE(StartOnFullDiskAnswering());
    ASSERT_TRUE(SimState(c.state));
    EXPECT_EQ(Get(Json(c.method, c.params), "result"), "{ }");
    EXPECT_TRUE(SimState("7"));
    EXPECT_EQ(Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.value"), "2222");

    // The next start: the card asks for its PIN with every attempt left.
    RestartAskingForThePin();
    // Logged to the file, or to the daemon's output before the file is open.
    const auto logged = [&] { return Slurp("/data/velmond.log") + Slurp("/velmond.out"); };
    ASSERT_TRUE(Eventually(
        [&] { return logged().find("no readable remembered PIN") != std::string::npos; }));
    EXPECT_TRUE(SimState("2"));
    EXPECT_EQ(Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.retries"), "3");
    EXPECT_EQ(Get(Json("GetAutoValidatePinState"), "result.State"), "0");
    EXPECT_FALSE(kzr_test_logs_value(logged(), "2222"));
  }
}

// A PIN change the card refuses, on a device whose settings database is full, leaves the PIN the
// card last took remembered: the next start enters it.
TEST_F(Sim, APinChangeRefusedOnAFullDeviceKeepsTheRememberedPin) {
  if (const std::string missing = kzr_test_full_disk_missing(); !missing.empty())
    GTEST_SKIP() << missing;
  Write("/etc/modem-sim.json",
        R"({"uim":{"pin1":{"enabled":true,"verified":true,"value":"13572468"}}})");
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  ASSERT_EQ(Get(Form("setPINAutoValidate&state=1&pin=13572468"), "error"), "0");
  Stop();
  std::filesystem::remove(Path("/var/velmond_thread_pid"));
  ASSERT_TRUE(StartOnFullDiskAnswering());
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(
      Get(Json("ChangePinCode", R"({"NewPin":"55556666","CurrentPin":"97531864"})"), "error.code"),
      "204421");
  RestartAskingForThePin();
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(Get(Json("GetAutoValidatePinState"), "result.State"), "1");
  EXPECT_EQ(Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.retries"), "3");
}

// Automatic entry switched on with a PIN the card refuses stores nothing, so no step that puts a
// stored row back can fail (a trigger refuses writing the remembered PIN's row again here) and
// leave the refused PIN to be tried at the next start: that start enters the PIN the card took.
TEST_F(Sim, AMistypedPinForAutomaticEntryIsNeverTriedAtTheNextStart) {
  Write("/etc/modem-sim.json",
        R"({"uim":{"pin1":{"enabled":true,"verified":true,"value":"13572468"}}})");
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  ASSERT_EQ(Get(Form("setPINAutoValidate&state=1&pin=13572468"), "error"), "0");
  std::string sealed = Sql("SELECT PINCode FROM sim_userdata");
  ASSERT_FALSE(sealed.empty());
  sealed.pop_back();  // the row's separator
  ASSERT_EQ(Sql(("CREATE TRIGGER refuse_back BEFORE UPDATE ON sim_userdata WHEN NEW.PINCode = '" +
                 sealed + "' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .c_str()),
            "");
  EXPECT_NE(Get(Form("setPINAutoValidate&state=1&pin=97531864"), "error"), "0");
  RestartAskingForThePin();
  ASSERT_TRUE(SimState("7"));
  EXPECT_EQ(Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.retries"), "3");
}

// Automatic entry that the card refuses, on a device whose settings database is full: the PIN
// cannot be marked forgotten nor the switch stored off, so its key goes instead, and the next start
// spends no second attempt on it.
TEST_F(Sim, ARefusedAutomaticEntryOnAFullDeviceIsNotTriedAgain) {
  if (const std::string missing = kzr_test_full_disk_missing(); !missing.empty())
    GTEST_SKIP() << missing;
  Write("/kzr-resource/resource/velmond_log_enable", "");
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  ASSERT_EQ(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  Stop();
  // The card's PIN changed elsewhere.
  Write("/etc/modem-sim.json",
        R"({"uim":{"pin1":{"enabled":true,"verified":false,"value":"2222"}}})");
  std::filesystem::remove(Path("/var/velmond_thread_pid"));
  StartOnFullDisk();
  const auto logged = [&] { return Slurp("/data/velmond.log") + Slurp("/velmond.out"); };
  // The one attempt automatic entry may spend, and the switch it could not store off.
  ASSERT_TRUE(Eventually([&] {
    return logged().find("automatic PIN entry off cannot be stored") != std::string::npos;
  }));
  ASSERT_EQ(Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.retries"), "2");

  // The next start, the card as it was left.
  Stop();
  Write("/etc/modem-sim.json",
        R"({"uim":{"pin1":{"enabled":true,"verified":false,"value":"2222","retries":2}}})");
  std::filesystem::remove(Path("/var/velmond_thread_pid"));
  StartDaemon();
  ASSERT_TRUE(
      Eventually([&] { return logged().find("no readable remembered PIN") != std::string::npos; }));
  EXPECT_TRUE(SimState("2"));
  EXPECT_EQ(Get(Modem(R"({"cmd":"get"})"), "state.uim.pin1.retries"), "2");
}

// A key file the device cannot read (a link to a folder here) may hold the key of the remembered
// PIN: it is kept, and a PIN to remember is refused rather than sealed under a new key.
TEST_F(Sim, AKeyFileThatCannotBeReadIsKept) {
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  ASSERT_EQ(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  const std::string key = Path("/usr/oem/kzr_usim_pin.key");
  std::filesystem::rename(key, key + ".kept");
  std::filesystem::create_directory(Path("/usr/oem/folder"));
  std::filesystem::create_symlink(Path("/usr/oem/folder"), key);
  EXPECT_NE(Get(Form("setPINAutoValidate&state=1&pin=1234"), "error"), "0");
  EXPECT_EQ(Get(Json("ChangePinCode", R"({"NewPin":"4321","CurrentPin":"1234"})"), "error.code"),
            "-1");
  EXPECT_TRUE(std::filesystem::is_symlink(key));
  std::filesystem::remove(key);
  std::filesystem::rename(key + ".kept", key);
  RestartAskingForThePin();
  ASSERT_TRUE(SimState("7"));  // the remembered PIN opens under the key kept
  EXPECT_EQ(Get(Json("GetSimStatus"), "result.PinRemainingTimes"), "3");
}

TEST_F(Sim, UssdDialogue) {
  StartDaemon();
  ASSERT_TRUE(SimState("7"));
  auto result = [&] { return Json("GetUSSDSendResult"); };
  EXPECT_EQ(Get(Json("SendUSSD", R"({"UssdType":1,"UssdContent":"*100#"})"), "result"), "{ }");
  ASSERT_TRUE(Eventually([&] { return Get(result(), "result.SendState") == "2"; }));
  std::string r = result();
  EXPECT_EQ(Get(r, "result.UssdType"), "1");
  EXPECT_NE(Get(r, "result.UssdContent").find("Balance"), std::string::npos);
  // A menu that asks for an answer, answered with a choice.
  Json("SendUSSD", R"({"UssdType":1,"UssdContent":"*123#"})");
  ASSERT_TRUE(Eventually([&] { return Get(result(), "result.UssdType") == "2"; }));
  EXPECT_EQ(Get(Json("SendUSSD", R"({"UssdType":2,"UssdContent":"1"})"), "result"), "{ }");
  ASSERT_TRUE(Eventually([&] { return Get(result(), "result.UssdType") == "1"; }));
  EXPECT_NE(Get(result(), "result.UssdContent").find("Data left"), std::string::npos);
  // The menu again, cancelled by the device; the network then releases the dialogue.
  Json("SendUSSD", R"({"UssdType":1,"UssdContent":"*123#"})");
  ASSERT_TRUE(Eventually([&] { return Get(result(), "result.UssdType") == "2"; }));
  EXPECT_EQ(Get(Json("SetUSSDEnd"), "result"), "{ }");
  EXPECT_EQ(Get(result(), "result.SendState"), "0");
  Modem(R"({"cmd":"ussd_release"})");
  ASSERT_TRUE(Eventually([&] { return Get(result(), "result.UssdType") == "3"; }));
  // A string the network does not know: it ends the dialogue after the device's own string.
  Json("SendUSSD", R"({"UssdType":1,"UssdContent":"*999#"})");
  ASSERT_TRUE(Eventually([&] { return Get(result(), "result.UssdType") == "5"; }));
  EXPECT_EQ(Get(result(), "result.SendState"), "2");
}

}  // namespace
