// Settings writers on a full disk: the real daemon with its settings database on a small tmpfs
// filled to the last byte (a mount namespace of its own, so nothing of the machine changes). A
// writer that cannot store answers its error and keeps running what is stored; one that answers
// success has its change after a restart.
#include <unistd.h>

#include <string>
#include <vector>

#include "web_daemon.h"

namespace {

// One settings writer: its request, and the getter member that shows the change.
struct Writer {
  const char* set;
  const char* params;
  const char* get;
  const char* member;
  const char* changed;  // the member's value once the request is in force
};

constexpr Writer kWriters[] = {
    {"SetWlanSettings",
     R"({"APList":[{"WlanAPID":0,"Ssid":"Stored","CountryCode":"US","SecurityMode":3,)"
     R"("WpaType":1,"WpaKey":"passphrase1"}]})",
     "GetWlanSettings", "result.APList.0.Ssid", "Stored"},
    {"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})", "getDMZInfo", "result.dmz_status",
     "1"},
    {"SetUpnpSettings", R"({"upnp_switch":1})", "GetUpnpSettings", "result.upnp_switch", "1"},
    {"SetWanAccess", R"({"disableWanAcess":1})", "GetWanAccess", "result.disableWanAcess", "1"},
    {"SetLanguage", R"({"Language":"fr"})", "GetCurrentLanguage", "result.Language", "fr"},
    {"SetMacFilterSettings", R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:77"]})",
     "GetMacFilterSettings", "result.filter_policy", "2"},
};

class FullDisk : public WebDaemon {
 protected:
  // The Wi-Fi restart's waits a hundred times shorter; answered once the modules are up.
  void Run() {
    StartDaemon("", {"KZR_TIME_SCALE=100"});
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  // The same daemon with its database folder on a full tmpfs: the database is copied there, then
  // a file takes every byte left.
  void RunOnFullDisk() {
    const std::string velmond = binary_;
    binary_ = "/usr/bin/unshare";
    const std::string script =
        "d=\"$KZR_ROOT/kzr-resource/resource/sqlite3\"; t=$(mktemp -d) && cp -a \"$d\"/. \"$t\" && "
        "mount -t tmpfs -o size=4m tmpfs \"$d\" && cp -a \"$t\"/. \"$d\" && rm -rf \"$t\" && "
        "{ cat /dev/zero > \"$d/fill\" 2>/dev/null; df \"$d\" | grep -q ' 100% '; } && "
        "exec \"$0\"";
    const std::string flag = getuid() == 0 ? "-m" : "-Urm";
    Start({flag, "sh", "-c", script, velmond}, {"KZR_TIME_SCALE=100"});
    binary_ = velmond;
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  std::string Member(const Writer& w) { return Get(Json(w.get), w.member); }
};

TEST_F(FullDisk, WritersThatCannotStoreAnswerAnErrorAndKeepWhatIsStored) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  SetDefault("system_config", "LanguageList", "en,fr");
  Run();
  std::vector<std::string> stored;
  for (const Writer& w : kWriters) {
    stored.push_back(Member(w));
    ASSERT_NE(stored.back(), w.changed) << w.set;
  }
  Stop();

  RunOnFullDisk();
  for (size_t i = 0; i < std::size(kWriters); i++) {
    const Writer& w = kWriters[i];
    SCOPED_TRACE(w.set);
    EXPECT_NE(Get(Json(w.set, w.params), "error.code"), "<missing>");
    EXPECT_EQ(Member(w), stored[i]);
  }
  Stop();

  // On a disk with room the same requests are answered and outlast a restart.
  Run();
  for (size_t i = 0; i < std::size(kWriters); i++) EXPECT_EQ(Member(kWriters[i]), stored[i]);
  // The Wi-Fi module refuses a change while its start-up restart runs: asked again.
  for (const Writer& w : kWriters)
    EXPECT_TRUE(Eventually([&] { return Get(Json(w.set, w.params), "error") == "<missing>"; }))
        << w.set;
  Stop();
  Run();
  for (const Writer& w : kWriters) EXPECT_EQ(Member(w), w.changed) << w.set;
}

}  // namespace
